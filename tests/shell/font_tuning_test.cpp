/*
 * Tests the font tuning that writes a fontconfig file binding the stylesheet's first families to
 * the system's sans-serif face, keeps a record of what decided that file, and points the process
 * at it through the environment. The helpers load generated text into a private FcConfig and run a
 * lookup through substitution and matching the way a client would, counting the families the
 * pattern carries afterwards. Tests that touch files use FontHome, which aims the XDG data and
 * config homes at empty scratch folders, so the record's file stamps name only scratch paths. The
 * parameterised suite writes once, changes one input, and expects the remembered answer to be
 * gone.
 */
#include "shell/font_tuning.hpp"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <fontconfig/fontconfig.h>
#include <glib.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/sha256.hpp"
#include "shell/font_record.hpp"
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

// Lets std::string values go straight into fontconfig calls that take FcChar8 text.
FcChar8 const* fc_text(std::string const& text)
{
    return fontconfig::text_of(text.c_str());
}

// With null arguments FcConfigGetFilename gives the path of fontconfig's default configuration
// file; the text is copied into a std::string before the handle goes, and an empty string stands
// for no file.
std::string system_file()
{
    fontconfig::Text name(FcConfigGetFilename(nullptr, nullptr));
    return name ? reinterpret_cast<char const*>(name.get()) : "";
}

// A configuration of its own, loaded from the text, as the web process loads the file.
Config load_configuration(std::string const& text)
{
    // EXPECT rather than ASSERT because the function returns a value. BuildFonts scans the font
    // folders the loaded text names; generated text includes the system file, so the system's
    // fonts are found through it.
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
// Runs the client-side sequence: add the families in order, apply the configuration's pattern
// rules, fill defaults, count the families by index, then match. On the system configuration an
// unknown family gets many alias families appended (the test expects more than ten); under a
// configuration that binds it, only the one family is left.
Lookup look_up(FcConfig* config, std::vector<std::string> const& families)
{
    Pattern pattern(FcPatternCreate());
    for (auto const& family : families)
        FcPatternAddString(pattern.get(), FC_FAMILY, fc_text(family));
    // Substitution has to come before the count and the match; without it the count would just be
    // the number of families passed in.
    FcConfigSubstitute(config, pattern.get(), FcMatchPattern);
    FcDefaultSubstitute(pattern.get());
    Lookup lookup;
    FcChar8* name = nullptr;
    // Index lookups succeed for 0, 1, 2, … until the first missing index, so the loop ends with
    // the number of values; name is only scratch here.
    while (FcPatternGetString(pattern.get(), FC_FAMILY, lookup.families, &name) == FcResultMatch)
        ++lookup.families;
    FcResult result = FcResultNoMatch;
    Pattern match(FcFontMatch(config, pattern.get(), &result));
    // FcFontMatch can give null, and then face stays empty.
    if (match && FcPatternGetString(match.get(), FC_FAMILY, 0, &name) == FcResultMatch)
        lookup.face = reinterpret_cast<char const*>(name);
    return lookup;
}

// The target is whatever the system itself picks for sans-serif. The third family holds an
// ampersand, angle brackets and quotes, which must be escaped in the XML text; otherwise the parse
// in load_configuration fails.
TEST(FontConfiguration, BindsEachAbsentFamilyToTheTargetAloneAndLeavesOthersAsTheSystemHasThem)
{
    Config system(FcInitLoadConfigAndFonts());
    auto const target = look_up(system.get(), { "sans-serif" }).face;
    // An empty target would make every bound lookup below compare against an empty face, so the
    // test stops here.
    ASSERT_FALSE(target.empty());
    std::vector<std::string> const families { "Pretendard", "Segoe UI", "A&B <\"odd\">" };
    Config config = load_configuration(font_configuration(system_file(), families, target));

    for (auto const& family : families) {
        // Before: the family, then every alias that the system adds, each one tested in turn.
        EXPECT_GT(look_up(system.get(), { family }).families, 10) << family;
        // Exactly one family after substitution means the rules dropped every alias, leaving
        // fallback no other family to reach.
        auto const bound = look_up(config.get(), { family });
        EXPECT_EQ(bound.face, target) << family;
        EXPECT_EQ(bound.families, 1) << family;
    }
    // A family that is not bound, and a bound one that a lookup names only second, stay as they were.
    for (std::vector<std::string> const& lookup :
        { std::vector<std::string> { "monospace" }, std::vector<std::string> { "serif", "Pretendard" } }) {
        // The second lookup names a bound family only after serif, so the binding applies only
        // when the family comes first.
        auto const before = look_up(system.get(), lookup);
        auto const after = look_up(config.get(), lookup);
        EXPECT_EQ(after.face, before.face) << lookup[0];
        EXPECT_EQ(after.families, before.families) << lookup[0];
    }
}

// Keeps STYLESHEET_FAMILIES in step with the stylesheet: the :root font-family stack, without its
// final generic sans-serif, must equal the constant in the same order.
TEST(FontConfiguration, NamesTheStylesheetsFamiliesInItsOrder)
{
    auto const stylesheet = read_file(fs::path(LUMETRA_SOURCE_DIR) / "frontend" / "styles" / "app.css");
    std::smatch stack;
    // The lazy [^}]*? keeps the search inside the :root block and stops at its first font-family
    // declaration; group 1 holds the value up to the semicolon.
    ASSERT_TRUE(std::regex_search(stylesheet, stack, std::regex(R"(:root\s*\{[^}]*?font-family:\s*([^;]+);)")));
    std::vector<std::string> named;
    std::string const list = stack[1];
    // Each item is optional space, an optional quote, the shortest run without quotes or commas,
    // an optional quote, then a comma or the end. For "A B", sans-serif the items are A B and
    // sans-serif.
    std::regex const item(R"re(\s*"?([^",]+?)"?\s*(,|$))re");
    for (auto it = std::sregex_iterator(list.begin(), list.end(), item); it != std::sregex_iterator(); ++it)
        named.push_back((*it)[1]);
    ASSERT_FALSE(named.empty());
    EXPECT_EQ(named.back(), "sans-serif");
    named.pop_back();
    EXPECT_THAT(named, testing::ElementsAreArray(STYLESHEET_FAMILIES));
}

// The generic family resolves to a different face for Korean than for English, and the Korean face
// must really cover Hangul, checked against the default configuration.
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
    // A null configuration means fontconfig's current default one, so this is the system's own
    // answer for the resolved family.
    FcConfigSubstitute(nullptr, pattern.get(), FcMatchPattern);
    FcDefaultSubstitute(pattern.get());
    FcResult result = FcResultNoMatch;
    Pattern face(FcFontMatch(nullptr, pattern.get(), &result));
    FcCharSet* characters = nullptr;
    // The character set belongs to the face pattern and is used only while face lives.
    ASSERT_EQ(FcPatternGetCharSet(face.get(), FC_CHARSET, 0, &characters), FcResultMatch);
    EXPECT_TRUE(FcCharSetHasChar(characters, U'한'));
}

// The result has two layers: the outer one carries an error, the inner one a path. The name is
// "fonts-" and 16 lowercase hex characters, the first 16 of the content's SHA-256, so equal
// content always gets the same name.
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
    // The content is exactly what font_configuration gives for every stylesheet family and the
    // current sans-serif target.
    EXPECT_EQ(read_file(path), font_configuration(system_file(), absent, *target));
    // The name earlier versions gave the same content, so the file they wrote is found again.
    EXPECT_EQ(path.filename().string(), "fonts-" + platform::sha256_hex(read_file(path)).substr(0, 16) + ".conf");
    struct stat before { };
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    // Only the owner may read or write the written file.
    EXPECT_EQ(before.st_mode & 0777, 0600u);

    // A second call returns the same path, and the unchanged inode shows the file was kept rather
    // than written again and renamed into place.
    auto const second = write_font_configuration(folder);
    ASSERT_TRUE(second) << second.error();
    ASSERT_TRUE(*second);
    EXPECT_EQ(**second, path);
    struct stat after { };
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    // The one configuration and the record of what decided it.
    std::vector<std::string> names;
    // The folder holds exactly two entries, the configuration and the record; a leftover temporary
    // file would fail this.
    for (auto const& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    EXPECT_THAT(names, testing::UnorderedElementsAre(path.filename().string(), std::string(RECORD_NAME)));
}

// A regular file stands where a parent folder must go, so creating the folder under it fails, and
// the error has to name that path.
TEST(WriteFontConfiguration, ReportsAFolderItCannotCreate)
{
    ScratchFolder scratch;
    fs::path const blocker = scratch.path() / "file";
    testing_support::write_file(blocker, "x");
    auto const written = write_font_configuration(blocker / "lumetra-tool");
    ASSERT_FALSE(written);
    EXPECT_THAT(written.error(), testing::HasSubstr(blocker.string()));
}

// Each user variable on its own, with the others cleared, makes tune_fonts step aside; the font
// file variable keeps the user's value when that is the one set, and stays unset otherwise. The
// path need not exist.
TEST(TuneFonts, LeavesAConfigurationTheUserChoseAlone)
{
    for (auto const* variable : USER_FONT_VARIABLES) {
        EnvironmentGuard environment;
        for (auto const* other : USER_FONT_VARIABLES)
            ::unsetenv(other);
        ::setenv(variable, "/users/own/choice", 1);
        EXPECT_EQ(tune_fonts(), FontCheck::None) << variable;
        char const* file = std::getenv(FONT_FILE_VARIABLE);
        if (std::string_view(variable) == FONT_FILE_VARIABLE)
            EXPECT_STREQ(file, "/users/own/choice");
        else
            EXPECT_EQ(file, nullptr) << variable;
    }
}

// A user's own folders for fontconfig, empty, so that a test can put something there.
struct FontHome {
    ScratchFolder scratch;
    EnvironmentGuard environment;
    fs::path folder = scratch.path() / "cache" / "lumetra-tool";

    // The data and config folders are named but not created, so a test can make them later and the
    // record notices.
    FontHome()
    {
        ::setenv("XDG_DATA_HOME", (scratch.path() / "data").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (scratch.path() / "config").c_str(), 1);
    }
};

// Before any write there is no record, so nothing is remembered; after the write, the remembered
// path equals the written one.
TEST(RememberedFontConfiguration, GivesTheWrittenAnswerWhileNothingChanged)
{
    FontHome home;
    EXPECT_EQ(remembered_font_configuration(home.folder), std::nullopt);
    auto const written = write_font_configuration(home.folder);
    ASSERT_TRUE(written) << written.error();
    auto const remembered = remembered_font_configuration(home.folder);
    ASSERT_TRUE(remembered);
    EXPECT_EQ(*remembered, *written);

    // The record names what fontconfig read: its own file and the user's places that do not exist.
    auto const record = parse_font_record(read_file(home.folder / RECORD_NAME));
    ASSERT_TRUE(record) << record.error();
    // Looks for a stamp whose path equals the argument, using FileStamp::path as the projection.
    auto const named = [&](std::string const& path) {
        return std::ranges::find(record->files, path, &FileStamp::path) != record->files.end();
    };
    EXPECT_TRUE(named(system_file()));
    // The user font folder under XDG_DATA_HOME and the user configuration under XDG_CONFIG_HOME
    // are stamped even though neither exists, so their later creation can be seen.
    EXPECT_TRUE(named((home.scratch.path() / "data" / "fonts").string()));
    EXPECT_TRUE(named((home.scratch.path() / "config" / "fontconfig" / "fonts.conf").string()));
}

// name becomes the instance's test name; change gets the home and the written configuration's
// path.
struct ChangeCase {
    std::string_view name;
    std::function<void(FontHome&, fs::path const& configuration)> change;
};

class RememberedFontConfigurationAfter : public testing::TestWithParam<ChangeCase> { };

TEST_P(RememberedFontConfigurationAfter, FindsTheAnswerAgain)
{
    FontHome home;
    auto const written = write_font_configuration(home.folder);
    ASSERT_TRUE(written) << written.error();
    ASSERT_TRUE(*written);
    // The record must be valid before the change, so the nullopt afterwards can only come from the
    // change.
    ASSERT_TRUE(remembered_font_configuration(home.folder));
    GetParam().change(home, **written);
    EXPECT_EQ(remembered_font_configuration(home.folder), std::nullopt);
}

// Replaces the first occurrence as plain text and rewrites the record; the ASSERT fails the test
// when the text is not found, for example if the record's printed form changes.
void replace_in_record(fs::path const& folder, std::string const& from, std::string const& to)
{
    std::string text = read_file(folder / RECORD_NAME);
    auto const at = text.find(from);
    ASSERT_NE(at, std::string::npos) << text;
    text.replace(at, from.size(), to);
    testing_support::write_file(folder / RECORD_NAME, text);
}

// Each case changes one thing the record depends on: the language variables, a user font folder or
// user configuration appearing, the configuration edited or removed, a record that points outside
// the folder, another record version, or a cut record.
INSTANTIATE_TEST_SUITE_P(Changes, RememberedFontConfigurationAfter,
    testing::Values(
        ChangeCase { "AnotherLanguage", [](FontHome&, fs::path const&) { ::setenv("LANG", "ko_KR.UTF-8", 1); } },
        ChangeCase { "LanguageNamed", [](FontHome&, fs::path const&) { ::setenv("FC_LANG", "ko", 1); } },
        ChangeCase { "UserFontFolderCreated",
            [](FontHome& home, fs::path const&) { fs::create_directories(home.scratch.path() / "data" / "fonts"); } },
        ChangeCase { "UserConfigurationCreated",
            [](FontHome& home, fs::path const&) {
                testing_support::write_file(
                    home.scratch.path() / "config" / "fontconfig" / "fonts.conf", "<fontconfig/>");
            } },
        ChangeCase { "ConfigurationEdited",
            [](FontHome&, fs::path const& configuration) {
                testing_support::write_file(configuration, "<fontconfig/>");
            } },
        ChangeCase {
            "ConfigurationRemoved", [](FontHome&, fs::path const& configuration) { fs::remove(configuration); } },
        ChangeCase { "ConfigurationOutsideTheFolder",
            [](FontHome& home, fs::path const& configuration) {
                // A copy with the same name and the same bytes, outside the cache folder: the
                // remembered answer must still be refused, so the file's place counts, not just
                // its content.
                fs::path const outside = home.scratch.path() / configuration.filename();
                fs::copy_file(configuration, outside);
                // The quotes are part of the search text, so only the exact JSON string for the
                // path is replaced.
                replace_in_record(home.folder, "\"" + configuration.string() + "\"", "\"" + outside.string() + "\"");
            } },
        ChangeCase { "OtherVersion",
            [](FontHome& home, fs::path const&) { replace_in_record(home.folder, "\"version\":1", "\"version\":2"); } },
        ChangeCase { "RecordCut",
            [](FontHome& home, fs::path const&) {
                // Half the bytes leaves the JSON unterminated.
                std::string const text = read_file(home.folder / RECORD_NAME);
                testing_support::write_file(home.folder / RECORD_NAME, text.substr(0, text.size() / 2));
            } }),
    [](auto const& info) { return std::string(info.param.name); });

TEST(FontRecord, ReadsBackWhatItPrints)
{
    FontRecord record;
    record.fontconfig_version = 21400;
    record.environment = { { "LANG", "ko_KR.UTF-8" }, { "FC_LANG", std::nullopt } };
    // The second stamp gives only a path and keeps every other member at its default.
    record.files = { FileStamp { "/etc/fonts/fonts.conf", true, 1, 2, 3, 4 }, FileStamp { "/home/u/.fonts" } };
    record.configuration = "/home/u/.cache/lumetra-tool/fonts-0123456789abcdef.conf";
    auto const read = parse_font_record(print_font_record(record));
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, record);
    // A record without a configuration must round-trip as well.
    record.configuration.reset();
    EXPECT_EQ(parse_font_record(print_font_record(record)), record);
}

// The first text is the smallest record that parses. Each text after it breaks one rule: cut, a
// key missing, an extra key, a number as text, a short environment pair, a short file entry, a
// stamp field as text, a number for the configuration, or one byte past FONT_RECORD_MAX_BYTES.
TEST(FontRecord, RefusesARecordThatIsNotWhole)
{
    std::string const valid
        = R"({"version":1,"fontconfig":1,"environment":[["LANG",null]],"files":[["/a",1,2,3,4]],"configuration":null})";
    ASSERT_TRUE(parse_font_record(valid));
    for (std::string const& text : {
             std::string("{"),
             std::string(R"({"version":1,"fontconfig":1,"environment":[],"files":[]})"),
             std::string(R"({"version":1,"fontconfig":1,"environment":[],"files":[],"configuration":null,"more":1})"),
             std::string(R"({"version":"1","fontconfig":1,"environment":[],"files":[],"configuration":null})"),
             std::string(R"({"version":1,"fontconfig":1,"environment":[["LANG"]],"files":[],"configuration":null})"),
             std::string(R"({"version":1,"fontconfig":1,"environment":[],"files":[["/a",1,2]],"configuration":null})"),
             std::string(
                 R"({"version":1,"fontconfig":1,"environment":[],"files":[["/a",1,2,3,"4"]],"configuration":null})"),
             std::string(R"({"version":1,"fontconfig":1,"environment":[],"files":[],"configuration":7})"),
             std::string(FONT_RECORD_MAX_BYTES + 1, ' '),
         })
        EXPECT_FALSE(parse_font_record(text)) << text.substr(0, 120);
}

// The first check, with the path that was just written, has to confirm it.
TEST(CheckFontConfiguration, ConfirmsTheRightAnswerAndReplacesAWrongOne)
{
    FontHome home;
    auto const written = write_font_configuration(home.folder);
    ASSERT_TRUE(written) << written.error();
    auto const confirmed = check_font_configuration(home.folder, *written);
    ASSERT_TRUE(confirmed) << confirmed.error();
    EXPECT_EQ(*confirmed, FontCheckOutcome::Confirmed);

    // A record that points at another file (as if the page's target face had changed since): the
    // check says so and puts the right answer back for the next start.
    fs::path const stale = home.folder / "fonts-0000000000000000.conf";
    testing_support::write_file(stale, "<fontconfig/>");
    ::chmod(stale.c_str(), 0600);
    fs::remove(home.folder / RECORD_NAME);
    // The check is told the stale file is in use, so it reports Replaced and writes the record
    // again, which then gives the right path.
    auto const replaced = check_font_configuration(home.folder, stale);
    ASSERT_TRUE(replaced) << replaced.error();
    EXPECT_EQ(*replaced, FontCheckOutcome::Replaced);
    EXPECT_EQ(remembered_font_configuration(home.folder), *written);
}

TEST(TuneFonts, TakesTheRememberedAnswerAndLeavesTheCheckDue)
{
    FontHome home;
    // With any user variable set, tune_fonts would leave the environment alone.
    for (auto const* variable : USER_FONT_VARIABLES)
        ::unsetenv(variable);
    // The process's cache folder is fixed at its first lookup, so the test writes the record there.
    fs::path const folder = fs::path(g_get_user_cache_dir()) / "lumetra-tool";
    auto const written = write_font_configuration(folder);
    ASSERT_TRUE(written) << written.error();
    ASSERT_TRUE(*written);
    // A valid record lets tune_fonts take the remembered path without working it out, and the Due
    // answer leaves the confirming check to a later step.
    EXPECT_EQ(tune_fonts(), FontCheck::Due);
    EXPECT_STREQ(std::getenv(FONT_FILE_VARIABLE), (*written)->c_str());

    // With the record gone it finds the answer itself, and the check is not due.
    fs::remove(folder / RECORD_NAME);
    ::unsetenv(FONT_FILE_VARIABLE);
    // Without a record it works the answer out itself, sets the same path, writes the record
    // again, and reports nothing due.
    EXPECT_EQ(tune_fonts(), FontCheck::None);
    EXPECT_STREQ(std::getenv(FONT_FILE_VARIABLE), (*written)->c_str());
    EXPECT_TRUE(fs::exists(folder / RECORD_NAME));
}

} // namespace
} // namespace lumetra::shell
