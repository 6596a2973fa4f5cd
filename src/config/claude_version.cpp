/*
 * Decides whether the installed Claude Code is recent enough by running it with `--version` and
 * reading the first word it prints. start_claude_probe launches the program and claude_version_of
 * waits for it and judges the output, so the two can be split around other work. A failure the
 * probe reports, unreadable output or a too-old version is an error; output that is not a version
 * yields no value.
 */
#include "config/claude_version.hpp"

#include <charconv>
#include <chrono>
#include <cstdint>
#include <tuple>
#include <vector>

#include "formats/unicode.hpp"
#include "platform/subprocess.hpp"
#include "store/tool.hpp"

namespace lumetra::config {

namespace {

// A program that has not finished within this limit counts as an unknown version, not an error.
constexpr std::chrono::seconds CLAUDE_VERSION_LIMIT { 5 };

// The first word by Unicode white space, as a view into the output.
std::string_view first_word(std::string_view output)
{
    std::string_view rest = unicode::trim_start_white_space(output);
    std::size_t position = 0;
    while (position < rest.size()) {
        auto const decoded = unicode::decode_utf8(rest.substr(position));
        if (decoded.valid && unicode::is_white_space(decoded.code_point))
            break;
        position += decoded.length;
    }
    return rest.substr(0, position);
}

std::optional<std::uint64_t> version_part(std::string_view part)
{
    // One leading plus is dropped because from_chars takes no sign. The rest must be all digits
    // and fit 64 bits, so "1a", "" and an overflowing part give none.
    if (part.starts_with('+'))
        part.remove_prefix(1);
    if (part.empty())
        return std::nullopt;
    std::uint64_t value = 0;
    auto const [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
    if (error != std::errc() || end != part.data() + part.size())
        return std::nullopt;
    return value;
}

} // namespace

ClaudeVersionStatus claude_version_status(std::string_view output)
{
    std::string_view word = first_word(output);
    if (word.empty())
        return ClaudeVersionStatus::Unknown;
    while (word.starts_with('v'))
        word.remove_prefix(1);

    std::vector<std::uint64_t> parts;
    while (true) {
        auto const dot = word.find('.');
        auto const part = version_part(word.substr(0, dot));
        if (!part)
            return ClaudeVersionStatus::Unknown;
        parts.push_back(*part);
        if (dot == std::string_view::npos)
            break;
        word.remove_prefix(dot + 1);
    }
    if (parts.size() != 3)
        return ClaudeVersionStatus::Unknown;
    auto const found = std::tie(parts[0], parts[1], parts[2]);
    auto const minimum = std::make_tuple(std::uint64_t { 2 }, std::uint64_t { 1 }, std::uint64_t { 251 });
    // The parts are compared in order, so 2.2.0 is supported and 2.1.250 is too old.
    return found >= minimum ? ClaudeVersionStatus::Supported : ClaudeVersionStatus::TooOld;
}

ToolProbe start_claude_probe()
{
    return ToolProbe::start(store::Tool::Claude, { "--version" });
}

Result<std::optional<std::string>> check_claude_version()
{
    ToolProbe probe = start_claude_probe();
    return claude_version_of(probe);
}

Result<std::optional<std::string>> claude_version_of(ToolProbe& probe)
{
    if (probe.failure)
        return fail(*probe.failure);
    if (!probe.finished(CLAUDE_VERSION_LIMIT))
        return std::optional<std::string>();

    LUMETRA_TRY(size, probe.output->size());
    LUMETRA_TRY(bytes, probe.output->read_from_start(static_cast<std::size_t>(*size)));
    // Output that is not UTF-8 fails here instead of being judged as an unknown version.
    if (!unicode::is_valid_utf8(*bytes))
        return fail("stream did not contain valid UTF-8");

    switch (claude_version_status(*bytes)) {
    case ClaudeVersionStatus::TooOld:
        return fail("Claude Code 2.1.251 이상으로 업데이트하세요. / Update Claude Code to 2.1.251 or later.");
    case ClaudeVersionStatus::Unknown:
        return std::optional<std::string>();
    case ClaudeVersionStatus::Supported:
        break;
    }
    // The whole trimmed output is returned, not only the first word that was judged.
    return std::optional<std::string>(unicode::trim_white_space(*bytes));
}

} // namespace lumetra::config
