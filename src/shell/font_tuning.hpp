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
// returns its path; nothing when every family is installed.
[[nodiscard]] Result<std::optional<std::filesystem::path>> write_font_configuration(
    std::filesystem::path const& folder);

// Points this process's future children (the web process) at that configuration, unless the user
// set one of `USER_FONT_VARIABLES`. Runs before any thread starts: it changes the environment. A
// failure costs only speed, so it is reported on standard error and the start goes on.
void tune_fonts();

} // namespace lumetra::shell
