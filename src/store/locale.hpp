#pragma once

#include <string_view>

namespace lumetra::store {

// The message-language rule: Korean only for a locale of exactly "ko" in any letter case; English
// for everything else, including the empty text and longer tags such as "ko-KR".
[[nodiscard]] bool is_english_locale(std::string_view locale);

} // namespace lumetra::store
