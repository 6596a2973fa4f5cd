#include "shell/font_tuning.hpp"

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <fontconfig/fontconfig.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/sha256.hpp"
#include "shell/fontconfig_handles.hpp"
#include "support/scratch_environment.hpp"

namespace lumetra::shell {
namespace {

namespace fs = std::filesystem;
using testing_support::EnvironmentGuard;
using testing_support::read_file;
using testing_support::ScratchFolder;

using fontconfig::Config;
using fontconfig::Pattern;

FcChar8 const* fc_text(std::string const& text)
{
    return fontconfig::text_of(text.c_str());
}

std::string system_file()
{
    fontconfig::Text name(FcConfigGetFilename(nullptr, nullptr));
    return name ? reinterpret_cast<char const*>(name.get()) : "";
}

// A configuration of its own, loaded from the text, as the web process loads the file.
Config load_configuration(std::string const& text)
{
    Config config(FcConfigCreate());
    EXPECT_TRUE(FcConfigParseAndLoadFromMemory(config.get(), fc_text(text), FcTrue)) << text;
    EXPECT_TRUE(FcConfigBuildFonts(config.get()));
    return config;
}

// The family of the face a lookup of `families` (in this order) gets, and how many families the
// lookup carries after the configuration's rules.
struct Lookup {
    std::string face;
    int families = 0;
};
Lookup look_up(FcConfig* config, std::vector<std::string> const& families)
{
    Pattern pattern(FcPatternCreate());
    for (auto const& family : families)
        FcPatternAddString(pattern.get(), FC_FAMILY, fc_text(family));
    FcConfigSubstitute(config, pattern.get(), FcMatchPattern);
    FcDefaultSubstitute(pattern.get());
    Lookup lookup;
    FcChar8* name = nullptr;
    while (FcPatternGetString(pattern.get(), FC_FAMILY, lookup.families, &name) == FcResultMatch)
        ++lookup.families;
    FcResult result = FcResultNoMatch;
    Pattern match(FcFontMatch(config, pattern.get(), &result));
    if (match && FcPatternGetString(match.get(), FC_FAMILY, 0, &name) == FcResultMatch)
        lookup.face = reinterpret_cast<char const*>(name);
    return lookup;
}

TEST(FontConfiguration, BindsEachAbsentFamilyToTheTargetAloneAndLeavesOthersAsTheSystemHasThem)
{
    Config system(FcInitLoadConfigAndFonts());
    auto const target = look_up(system.get(), { "sans-serif" }).face;
    ASSERT_FALSE(target.empty());
    std::vector<std::string> const families { "Pretendard", "Segoe UI", "A&B <\"odd\">" };
    Config config = load_configuration(font_configuration(system_file(), families, target));

    for (auto const& family : families) {
        // Before: the family, then every alias that the system adds, each one tested in turn.
        EXPECT_GT(look_up(system.get(), { family }).families, 10) << family;
        auto const bound = look_up(config.get(), { family });
        EXPECT_EQ(bound.face, target) << family;
        EXPECT_EQ(bound.families, 1) << family;
    }
    // A family that is not bound, and a bound one that a lookup names only second, stay as they were.
    for (std::vector<std::string> const& lookup :
        { std::vector<std::string> { "monospace" }, std::vector<std::string> { "serif", "Pretendard" } }) {
        auto const before = look_up(system.get(), lookup);
        auto const after = look_up(config.get(), lookup);
        EXPECT_EQ(after.face, before.face) << lookup[0];
        EXPECT_EQ(after.families, before.families) << lookup[0];
    }
}

TEST(FontConfiguration, NamesTheStylesheetsFamiliesInItsOrder)
{
    auto const stylesheet = read_file(fs::path(LUMETRA_SOURCE_DIR) / "frontend" / "styles" / "app.css");
    std::smatch stack;
    ASSERT_TRUE(std::regex_search(stylesheet, stack, std::regex(R"(:root\s*\{[^}]*?font-family:\s*([^;]+);)")));
    std::vector<std::string> named;
    std::string const list = stack[1];
    std::regex const item(R"re(\s*"?([^",]+?)"?\s*(,|$))re");
    for (auto it = std::sregex_iterator(list.begin(), list.end(), item); it != std::sregex_iterator(); ++it)
        named.push_back((*it)[1]);
    ASSERT_FALSE(named.empty());
    EXPECT_EQ(named.back(), "sans-serif");
    named.pop_back();
    EXPECT_THAT(named, testing::ElementsAreArray(STYLESHEET_FAMILIES));
}

TEST(ResolveGenericFamily, FollowsTheLanguage)
{
    auto const korean = resolve_generic_family("sans-serif", "ko");
    auto const english = resolve_generic_family("sans-serif", "en");
    ASSERT_TRUE(korean) << korean.error();
    ASSERT_TRUE(english) << english.error();
    EXPECT_NE(*korean, *english);

    // The Korean face has Hangul (the Korean fonts come with the project's packages).
    Pattern pattern(FcPatternCreate());
    FcPatternAddString(pattern.get(), FC_FAMILY, fc_text(*korean));
    FcConfigSubstitute(nullptr, pattern.get(), FcMatchPattern);
    FcDefaultSubstitute(pattern.get());
    FcResult result = FcResultNoMatch;
    Pattern face(FcFontMatch(nullptr, pattern.get(), &result));
    FcCharSet* characters = nullptr;
    ASSERT_EQ(FcPatternGetCharSet(face.get(), FC_CHARSET, 0, &characters), FcResultMatch);
    EXPECT_TRUE(FcCharSetHasChar(characters, U'한'));
}

TEST(WriteFontConfiguration, WritesOneFileNamedByItsContentAndKeepsItForTheNextStart)
{
    ScratchFolder scratch;
    fs::path const folder = scratch.path() / "cache" / "lumetra-tool";
    auto const first = write_font_configuration(folder);
    ASSERT_TRUE(first) << first.error();
    // None of the stylesheet's first families is installed here.
    ASSERT_TRUE(*first);
    fs::path const path = **first;
    EXPECT_EQ(path.parent_path(), folder);
    EXPECT_THAT(path.filename().string(), testing::MatchesRegex(R"(fonts-[0-9a-f]{16}\.conf)"));

    auto const target = resolve_generic_family("sans-serif");
    ASSERT_TRUE(target) << target.error();
    std::vector<std::string> const absent(STYLESHEET_FAMILIES.begin(), STYLESHEET_FAMILIES.end());
    EXPECT_EQ(read_file(path), font_configuration(system_file(), absent, *target));
    // The name earlier versions gave the same content, so the file they wrote is found again.
    EXPECT_EQ(path.filename().string(), "fonts-" + platform::sha256_hex(read_file(path)).substr(0, 16) + ".conf");
    struct stat before { };
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    EXPECT_EQ(before.st_mode & 0777, 0600u);

    auto const second = write_font_configuration(folder);
    ASSERT_TRUE(second) << second.error();
    ASSERT_TRUE(*second);
    EXPECT_EQ(**second, path);
    struct stat after { };
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}

TEST(WriteFontConfiguration, ReportsAFolderItCannotCreate)
{
    ScratchFolder scratch;
    fs::path const blocker = scratch.path() / "file";
    testing_support::write_file(blocker, "x");
    auto const written = write_font_configuration(blocker / "lumetra-tool");
    ASSERT_FALSE(written);
    EXPECT_THAT(written.error(), testing::HasSubstr(blocker.string()));
}

TEST(TuneFonts, LeavesAConfigurationTheUserChoseAlone)
{
    for (auto const* variable : USER_FONT_VARIABLES) {
        EnvironmentGuard environment;
        for (auto const* other : USER_FONT_VARIABLES)
            ::unsetenv(other);
        ::setenv(variable, "/users/own/choice", 1);
        tune_fonts();
        char const* file = std::getenv(FONT_FILE_VARIABLE);
        if (std::string_view(variable) == FONT_FILE_VARIABLE)
            EXPECT_STREQ(file, "/users/own/choice");
        else
            EXPECT_EQ(file, nullptr) << variable;
    }
}

} // namespace
} // namespace lumetra::shell
