#pragma once

#include <filesystem>

#include "result.hpp"

namespace lumetra::platform {

// The user's home folder: `HOME` when it is set and not empty, else the current user's entry in the
// user database when that is not empty. Read again on every call, so tests may move `HOME`. Without
// either the failure is "홈 디렉터리를 찾을 수 없습니다", the text the user is shown.
[[nodiscard]] Result<std::filesystem::path> home_dir();

} // namespace lumetra::platform
