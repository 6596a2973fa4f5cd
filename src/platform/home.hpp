#pragma once

#include <filesystem>
#include <optional>

namespace lumetra::platform {

// The user's home folder: `HOME` when it is set and not empty, else the current user's entry in the
// user database when that is not empty. Read again on every call, so tests may move `HOME`.
[[nodiscard]] std::optional<std::filesystem::path> home_dir();

} // namespace lumetra::platform
