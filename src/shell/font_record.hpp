#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "result.hpp"

// What decided the page's font configuration at one start, remembered for the next: the answer
// (which file FONTCONFIG_FILE names) depends only on fontconfig's version, a few environment
// variables, its configuration files and its font folders. A start whose inputs all look as they did
// takes the answer at once instead of loading fontconfig's configuration on the main thread first.
namespace lumetra::shell {

// The variables that fontconfig reads while it loads its configuration and picks the language of a
// lookup (the user's own FONTCONFIG_* variables end the tuning before any of this).
inline constexpr std::array<char const*, 10> FONT_ENVIRONMENT_VARIABLES = { "FC_LANG", "LC_ALL", "LC_CTYPE", "LANG",
    "LANGUAGE", "HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_DIRS" };

// One file or folder as the system describes it. A change of content, a file put in a folder or
// taken out of it, and a file replaced by another all change the change time at least, and neither
// an extraction nor `touch` can set that one back.
struct FileStamp {
    std::string path;
    bool exists = false;
    std::int64_t modified_ns = 0;
    std::int64_t changed_ns = 0;
    std::uint64_t size = 0;
    std::uint64_t inode = 0;

    bool operator==(FileStamp const&) const = default;
};

struct FontRecord {
    int fontconfig_version = 0;
    // Each variable of FONT_ENVIRONMENT_VARIABLES with its value, nothing when it is not set.
    std::vector<std::pair<std::string, std::optional<std::string>>> environment;
    std::vector<FileStamp> files;
    // The file the web process is pointed at; nothing when every family of the page is installed.
    std::optional<std::string> configuration;

    bool operator==(FontRecord const&) const = default;
};

// The record's own size limit: a few hundred stamps of a few hundred bytes each.
inline constexpr std::size_t FONT_RECORD_MAX_BYTES = 1 << 20;

[[nodiscard]] FileStamp stamp_file(std::string path);
[[nodiscard]] std::vector<std::pair<std::string, std::optional<std::string>>> font_environment();

[[nodiscard]] std::string print_font_record(FontRecord const& record);
// The strict reader: the version, every field and its type; anything else is refused.
[[nodiscard]] Result<FontRecord> parse_font_record(std::string_view text);

// Whether the record still describes this start: the same fontconfig version, the same variables, and
// every file and folder it names as it was.
[[nodiscard]] bool record_holds(FontRecord const& record, int fontconfig_version);

} // namespace lumetra::shell
