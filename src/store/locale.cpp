#include "store/locale.hpp"

namespace lumetra::store {

Language language_of_locale(std::string_view locale)
{
    // ASCII folding only: a locale with a non-ASCII letter must never read as Korean.
    auto const folded = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    bool const korean = locale.size() == 2 && folded(locale[0]) == 'k' && folded(locale[1]) == 'o';
    return korean ? Language::Korean : Language::English;
}

} // namespace lumetra::store
