#pragma once

#include <string>
#include <string_view>

namespace lumetra::store {

// The language of the texts the user is shown.
enum class Language { English, Korean };

// The message-language rule: Korean only for a locale of exactly "ko" in any letter case; English
// for everything else, including the empty text and longer tags such as "ko-KR".
[[nodiscard]] Language language_of_locale(std::string_view locale);

// A text the user is shown, in both languages. A text with values in it is built from the two
// formatted strings and chosen in the same expression, so the views never outlive them.
struct Text {
    std::string_view english;
    std::string_view korean;

    [[nodiscard]] std::string in(Language language) const
    {
        return std::string(language == Language::English ? english : korean);
    }
};

} // namespace lumetra::store
