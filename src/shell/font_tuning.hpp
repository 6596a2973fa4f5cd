#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "result.hpp"

namespace lumetra::shell {

// The families that the page's stylesheet names before its generic `sans-serif`. Where one is not
// installed, WebKit asks fontconfig for it at every size and weight the page uses, and each of those
// lookups tests every alias of sans-serif (about a hundred) one by one before it gives up and tries
// the next family: thousands of matches before the first frame, against a few hundred for a page
// that names sans-serif alone. The page ends on sans-serif anyway, so each absent family is bound to
// the face that sans-serif gives in the user's language, and the first lookup already finds it.
inline constexpr std::array<std::string_view, 4> STYLESHEET_FAMILIES
    = { "Pretendard", "-apple-system", "Segoe UI", "Malgun Gothic" };

// Where the user points fontconfig at a configuration of their own, theirs is left alone.
inline constexpr std::array<char const*, 3> USER_FONT_VARIABLES
    = { "FONTCONFIG_FILE", "FONTCONFIG_PATH", "FONTCONFIG_SYSROOT" };

inline constexpr char const* FONT_FILE_VARIABLE = "FONTCONFIG_FILE";

// The record of the last answer, beside the configuration files (see font_record.hpp).
inline constexpr std::string_view RECORD_NAME = "fonts.record";

// Whether the start took a remembered answer, which is checked once the window is up.
enum class FontCheck { None, Due };

enum class FontCheckOutcome {
    Confirmed, // The answer the start took is the one fontconfig gives.
    Replaced, // It was not: the files now hold the right one, for the next start.
};

// A fontconfig file that loads `system_file` (the configuration fontconfig reads by default, with
// the user's own files that it includes) and then replaces each of `families`, when a lookup asks for
// it first, by `target` alone.
[[nodiscard]] std::string font_configuration(
    std::string_view system_file, std::span<std::string const> families, std::string_view target);

// The family that fontconfig's current configuration gives for `generic` in `language`, or in the
// language the environment names when there is none (as the web process will see it).
[[nodiscard]] Result<std::string> resolve_generic_family(
    std::string_view generic, std::optional<std::string_view> language = std::nullopt);

// Writes the configuration that binds the absent stylesheet families into `folder` (named after its
// content, so that starts in other languages or a second window never overwrite a file in use) and
// returns its path; nothing when every family is installed. Also writes the record of what decided
// it, `RECORD_NAME` in the same folder.
[[nodiscard]] Result<std::optional<std::filesystem::path>> write_font_configuration(
    std::filesystem::path const& folder);

// The answer the record in `folder` remembers, when everything that decided it is as it was: the
// configuration's path, or an empty one when no family needed binding. Nothing when there is no
// record, it is not whole, or anything it names has changed.
[[nodiscard]] std::optional<std::optional<std::filesystem::path>> remembered_font_configuration(
    std::filesystem::path const& folder);

// Finds the answer afresh, from a fontconfig configuration of its own, writes it and its record into
// `folder` where they differ, and tells whether `chosen` (the file the start took) was that answer.
[[nodiscard]] Result<FontCheckOutcome> check_font_configuration(
    std::filesystem::path const& folder, std::optional<std::filesystem::path> const& chosen);

// Points this process's future children (the web process) at that configuration, unless the user
// set one of `USER_FONT_VARIABLES`. Runs before any thread starts: it changes the environment. When
// the record still holds, the answer is taken from it without loading fontconfig's configuration,
// which would hold up the main thread for tens of milliseconds (hundreds on a busy machine), and the
// result says that `check_fonts` is due. A failure costs only speed, so it is reported on standard
// error and the start goes on.
[[nodiscard]] FontCheck tune_fonts();

// `check_font_configuration` for the user's folder and the file this process's environment names.
// It loads a whole configuration, so it runs on a worker thread once the page is up; it never
// changes the environment. A failure is reported on standard error.
void check_fonts();

} // namespace lumetra::shell
