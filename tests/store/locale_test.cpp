/*
 * Checks that language_of_locale answers something other than English only for the two letters k
 * and o in any case; empty text, one or three letters, a region suffix, surrounding spaces and a
 * non-ASCII byte sequence all give English.
 */
#include "store/locale.hpp"

#include <gtest/gtest.h>

namespace {

struct LocaleCase {
    std::string_view locale;
    // Whether English is the expected answer for locale.
    bool english;
};

class EnglishLocale : public testing::TestWithParam<LocaleCase> { };

TEST_P(EnglishLocale, KoreanOnlyForTwoLetterKoInAnyCase)
{
    auto const& [locale, english] = GetParam();
    EXPECT_EQ(lumetra::store::language_of_locale(locale) == lumetra::store::Language::English, english)
        << '"' << locale << '"';
}

// Each of the four case mixes of ko must give the other answer; the rest are close misses.
INSTANTIATE_TEST_SUITE_P(Cases, EnglishLocale,
    testing::Values(LocaleCase { "ko", false }, LocaleCase { "KO", false }, LocaleCase { "Ko", false },
        LocaleCase { "kO", false }, LocaleCase { "en", true }, LocaleCase { "", true }, LocaleCase { "k", true },
        LocaleCase { "ko-KR", true }, LocaleCase { "kor", true }, LocaleCase { "ko ", true },
        LocaleCase { " ko", true }, LocaleCase { "\xEF\xBD\x8B\xEF\xBD\x8F", true }));

} // namespace
