#pragma once

// The texts that the crash test's child writes: each one names its file and generation in its first
// line and can be rebuilt from them, so a reader can tell a whole text from a torn one.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

namespace lumetra::crash_test {

inline constexpr int FILE_COUNT = 3;

inline std::uint64_t mix(std::uint64_t& state)
{
    state += 0x9E3779B97F4A7C15ULL;
    std::uint64_t value = state;
    value = (value ^ (value >> 30)) * 0xBF58476D1CE4E5B9ULL;
    value = (value ^ (value >> 27)) * 0x94D049BB133111EBULL;
    return value ^ (value >> 31);
}

// Between 16 KiB and about 208 KiB, so that a kill often lands inside a write or a sync. The letters
// are written into a buffer sized once: the test code is built without optimisation, and a call per
// character made these texts most of the crash test's processor time.
inline std::string crash_text(int file, std::uint64_t generation)
{
    std::string text = "generation " + std::to_string(generation) + " file " + std::to_string(file) + "\n";
    std::uint64_t state = generation * 1000003ULL + static_cast<std::uint64_t>(file);
    std::size_t const size = 16384 + static_cast<std::size_t>(mix(state) % 7) * 32768;
    std::size_t length = text.size();
    // Each round adds 8 letters and perhaps a line end, so the last one ends below size + 9.
    text.resize(std::max(length, size + 9));
    char* const out = text.data();
    while (length < size) {
        std::uint64_t const value = mix(state);
        for (int index = 0; index < 8; ++index)
            out[length++] = static_cast<char>('a' + ((value >> (index * 8)) & 0xFF) % 26);
        if (length % 64 < 8)
            out[length++] = '\n';
    }
    text.resize(length);
    text += "end\n";
    return text;
}

inline std::optional<std::uint64_t> crash_generation(std::string const& text, int file)
{
    unsigned long long generation = 0;
    int named = -1;
    if (std::sscanf(text.c_str(), "generation %llu file %d\n", &generation, &named) != 2 || named != file)
        return std::nullopt;
    return generation;
}

// Whole when it is exactly the text of the generation it names.
inline bool is_whole_crash_text(std::string const& text, int file)
{
    auto const generation = crash_generation(text, file);
    return generation && text == crash_text(file, *generation);
}

} // namespace lumetra::crash_test
