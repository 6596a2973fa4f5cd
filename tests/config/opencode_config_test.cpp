/*
 * Tests the OpenCode setup step: `write_opencode_config` (through the fixture's `apply`),
 * `opencode_config_path` and `reset_opencode_config`, each run with HOME pointing at a scratch
 * folder. A new or blank file gets exact, fixed bytes. A file that already holds JSON or JSONC is
 * read as values and written back as nlohmann's `dump(2)` plus one newline, with the old text kept
 * beside it as a `.lumetra.bak` file. Other tests pin which candidate file the two environment
 * variables and the existing entries select, which inputs are refused and with what message, and
 * how a reset cleans both files of a folder.
 */
#include "config/opencode_config.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "formats/json5.hpp"
#include "support/scratch_environment.hpp"

namespace lumetra::config::opencode_config_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::HasSubstr;
using testing::MatchesRegex;
using testing_support::EnvironmentGuard;
using testing_support::read_file;
using testing_support::ScratchFolder;
using testing_support::write_file;

// The exact bytes for a folder with no file: keys appear in sorted order as `dump(2)` prints them,
// with `$schema` first and one final newline.
constexpr std::string_view NEW_FILE = R"({
  "$schema": "https://opencode.ai/config.json",
  "model": "lumetra/gpt-x",
  "provider": {
    "lumetra": {
      "models": {
        "gpt-x": {
          "name": "gpt-x"
        }
      },
      "name": "lumetra",
      "npm": "@ai-sdk/openai-compatible",
      "options": {
        "apiKey": "sk-test",
        "baseURL": "https://gw.example/v1"
      }
    }
  }
}
)";

// The provider entry `apply` writes for the fixture's input; tests compare whole objects against
// it, so whatever stood under provider.lumetra before must equal this afterwards.
json lumetra_entry()
{
    return json::parse(R"({
        "models": {"gpt-x": {"name": "gpt-x"}},
        "name": "lumetra",
        "npm": "@ai-sdk/openai-compatible",
        "options": {"apiKey": "sk-test", "baseURL": "https://gw.example/v1"}
    })");
}

class OpenCodeHome : public testing::Test {
protected:
    // Clearing both variables makes ~/.config/opencode the only candidate folder unless a test
    // sets them again before calling `apply` or `opencode_config_path`.
    void SetUp() override
    {
        ::setenv("HOME", m_home.path().c_str(), 1);
        ::unsetenv("OPENCODE_CONFIG");
        ::unsetenv("OPENCODE_CONFIG_DIR");
    }

    fs::path default_folder() const { return m_home / ".config/opencode"; }

    // The apply step alone: its failures are the detail texts.
    static Result<ConfigWriteResult> apply(std::string_view key = "sk-test")
    {
        // Only the key can vary, so a test can tell an identical second apply from one that really
        // changes the file.
        store::SetupInput const input { store::Tool::OpenCode, "https://gw.example/v1", std::string(key), "gpt-x",
            false, {} };
        // `LUMETRA_TRY` returns the step's own error unchanged; a success without a config result
        // is turned into a failure of its own.
        LUMETRA_TRY(written, write_opencode_config(ApplyRequest { input, {}, store::Language::English }));
        if (!written->config)
            return fail("the OpenCode step left out its file");
        return std::move(*written->config);
    }

    EnvironmentGuard m_environment;
    ScratchFolder m_home;
};

TEST_F(OpenCodeHome, CreatesANewFileWithTheSchemaAndNoBackup)
{
    auto written = apply();
    ASSERT_TRUE(written) << written.error();
    fs::path const file = default_folder() / "opencode.json";
    EXPECT_EQ(written->path, file.string());
    EXPECT_EQ(written->backup, std::nullopt);
    EXPECT_EQ(read_file(file), NEW_FILE);
    struct stat info { };
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    // The file is created owner-only, since it holds the API key.
    EXPECT_EQ(info.st_mode & 07777, 0600);
    // Exactly one entry: no backup for a file that did not exist, and no temporary file left
    // behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(default_folder()), fs::directory_iterator()), 1);
}

TEST_F(OpenCodeHome, GivesABlankFileTheSchemaAndKeepsItsBackup)
{
    // Whitespace alone counts as an empty file: it gets the same bytes as a new one, keeps its
    // .jsonc name, and is still backed up.
    write_file(default_folder() / "opencode.jsonc", "\n  \t\n");
    auto written = apply();
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(read_file(default_folder() / "opencode.jsonc"), NEW_FILE);
    EXPECT_EQ(written->backup, (default_folder() / "opencode.jsonc.lumetra.bak").string());
    EXPECT_EQ(read_file(default_folder() / "opencode.jsonc.lumetra.bak"), "\n  \t\n");
}

TEST_F(OpenCodeHome, ReadsJsoncAndKeepsEverythingElse)
{
    // Exercises JSONC forms the reader must accept: line and block comments, unquoted keys, single
    // quotes and trailing commas.
    std::string const original = R"(// my OpenCode settings
{
  /* providers I use */
  provider: {
    anthropic: { options: { apiKey: 'mine', }, },
    lumetra: { name: "old", extra: true, options: { baseURL: "https://old.example/v1" } },
  },
  "small_model": "anthropic/haiku",
  "plugin": ["a", "b",],
  model: "anthropic/sonnet",
}
)";
    write_file(default_folder() / "opencode.jsonc", original);
    auto written = apply();
    ASSERT_TRUE(written) << written.error();

    std::string const text = read_file(default_folder() / "opencode.jsonc");
    // Comments do not survive, because the file is rebuilt from its values.
    EXPECT_FALSE(text.contains("my OpenCode settings"));
    EXPECT_FALSE(text.contains("providers I use"));
    EXPECT_TRUE(text.ends_with("}\n"));
    json const config = json::parse(text);
    json expected = json::parse(R"({
        "model": "lumetra/gpt-x",
        "plugin": ["a", "b"],
        "provider": {"anthropic": {"options": {"apiKey": "mine"}}},
        "small_model": "anthropic/haiku"
    })");
    // The old lumetra entry had "extra" and a different name; its expected value is the fresh
    // entry, so nothing of it is merged.
    expected["provider"]["lumetra"] = lumetra_entry();
    EXPECT_EQ(config, expected) << text;
    EXPECT_EQ(config["provider"]["lumetra"], lumetra_entry()) << "an earlier entry is replaced whole";
    // `$schema` is only added to a new or blank file, never to one that already held settings.
    EXPECT_FALSE(config.contains("$schema"));
    EXPECT_EQ(config.dump(2) + "\n", text);
    EXPECT_EQ(read_file(default_folder() / "opencode.jsonc.lumetra.bak"), original);
}

// A file of megabytes, printed in one piece: the same bytes as the JSON library's own printing of
// the edited document, with one final newline.
TEST_F(OpenCodeHome, LargeFileGetsThePrintedDocument)
{
    // 20000 providers with quotes, tabs and a non-ASCII letter push the text past a megabyte, with
    // escapes throughout.
    json original = { { "theme", "dark" }, { "provider", json::object() } };
    for (int index = 0; index < 20000; ++index)
        original["provider"][fmt::format("p{}", index)]
            = { { "name", fmt::format("Provider \"{}\"\t\u00e9", index) }, { "options", { { "timeout", index } } } };
    std::string const text = original.dump();
    ASSERT_GT(text.size(), 1'000'000U);
    write_file(default_folder() / "opencode.json", text);
    ASSERT_TRUE(apply());

    json expected = original;
    expected["provider"]["lumetra"] = lumetra_entry();
    expected["model"] = "lumetra/gpt-x";
    // The input was compact `dump()` output, yet the written file is the indented `dump(2)` form.
    EXPECT_EQ(read_file(default_folder() / "opencode.json"), expected.dump(2) + "\n");
    EXPECT_EQ(read_file(default_folder() / "opencode.json.lumetra.bak"), text);
}

// Files whose layout a reading could get wrong: comments, repeated and unordered keys, escapes,
// numbers of every kind, a provider given twice, an old entry of ours to replace.
constexpr std::string_view LAYOUT_CASES[] = {
    R"(// settings
{theme: 'dark', /* inline */ provider: {b: {name: "B"}, a: {name: 'A', n: [-0, 1.5, 0x10, 1e400, NaN]},},
 model: "old", provider: {z: {}, lumetra: {old: true}, "\u0061": "escaped"},})",
    R"({"z": 1, "a": 2, "z": {"later": "\ud83d\ude00 \u00e9 \"q\" \\ \t"}, "": null, "small_model": "x/y"})",
    R"({"provider": {}, "keybinds": {"leader": "ctrl+x"}, "n": [18446744073709551616, -9223372036854775809, 0.1]})",
};

class OpenCodeLayout : public OpenCodeHome, public testing::WithParamInterface<std::string_view> { };

// What an apply writes is the file's values with the two entries set, printed as nlohmann prints
// them: the layout of the old text leaves no trace.
TEST_P(OpenCodeLayout, WritesTheValuesOfTheFileWithTheEntriesSet)
{
    write_file(default_folder() / "opencode.json", GetParam());
    ASSERT_TRUE(apply());
    // The expected document comes from `json5::parse` of the same text. So for repeated keys, a
    // duplicated provider object, NaN, hex and out-of-range numbers, the writer must end up with
    // whatever values that parser produces.
    auto expected = json5::parse(GetParam());
    ASSERT_TRUE(expected) << expected.error();
    (*expected)["provider"]["lumetra"] = lumetra_entry();
    (*expected)["model"] = "lumetra/gpt-x";
    EXPECT_EQ(read_file(default_folder() / "opencode.json"), expected->dump(2) + "\n");
}

INSTANTIATE_TEST_SUITE_P(Files, OpenCodeLayout, testing::ValuesIn(LAYOUT_CASES));

TEST_F(OpenCodeHome, KeepsAnExistingSchemaValue)
{
    // A schema value the user chose is not overwritten.
    write_file(default_folder() / "opencode.json", R"({"$schema": "https://example.test/mine.json"})");
    ASSERT_TRUE(apply());
    EXPECT_EQ(json::parse(read_file(default_folder() / "opencode.json"))["$schema"], "https://example.test/mine.json");
}

TEST_F(OpenCodeHome, SecondIdenticalApplyWritesNothing)
{
    write_file(default_folder() / "opencode.json", R"({"theme": "dark"})");
    auto first = apply();
    ASSERT_TRUE(first) << first.error();
    ASSERT_TRUE(first->backup.has_value());
    fs::path const file = default_folder() / "opencode.json";
    ::chmod(file.c_str(), 0644);
    struct stat before { };
    ASSERT_EQ(::stat(file.c_str(), &before), 0);
    // Marks the backup so that a rewrite of it would show.
    write_file(*first->backup, "marker");

    // Same key, same input: no new backup is made, the inode stays the same (so the file is not
    // swapped for a new one), yet the mode is back to 0600.
    auto second = apply();
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(second->path, file.string());
    EXPECT_EQ(second->backup, std::nullopt);
    struct stat after { };
    ASSERT_EQ(::stat(file.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "the file was not replaced";
    EXPECT_EQ(after.st_mode & 07777, 0600);
    EXPECT_EQ(read_file(*first->backup), "marker");

    // A changed key writes again and reports the same backup path as the first apply.
    auto third = apply("sk-other");
    ASSERT_TRUE(third);
    EXPECT_EQ(third->backup, first->backup);
}

struct ChoiceCase {
    std::string_view name;
    std::vector<std::string_view> existing; // Relative to the home folder.
    // `std::nullopt` leaves the variable unset, while an empty string sets it to "".
    std::optional<std::string_view> config; // OPENCODE_CONFIG, relative to the home folder unless empty.
    std::optional<std::string_view> folder; // OPENCODE_CONFIG_DIR, likewise.
    std::string_view expected;
};

class OpenCodeFileChoice : public OpenCodeHome, public testing::WithParamInterface<ChoiceCase> { };

TEST_P(OpenCodeFileChoice, FindsTheFileAndWritesIt)
{
    auto const& [name, existing, config, folder, expected] = GetParam();
    // Suffix markers in `existing`: "@" makes a folder of that name, "~" makes a dangling symbolic
    // link named without the "~"; anything else is a file holding "{}".
    for (auto const file : existing) {
        if (file.ends_with("@"))
            fs::create_directories((m_home / file.substr(0, file.size() - 1)));
        else if (file.ends_with("~")) {
            fs::create_directories((m_home / file).parent_path());
            fs::create_symlink("missing-target.json", m_home / file.substr(0, file.size() - 1));
        } else
            write_file(m_home / file, "{}");
    }
    auto const variable = [this](char const* key, std::optional<std::string_view> value) {
        if (value)
            ::setenv(key, value->empty() ? "" : (m_home / *value).c_str(), 1);
    };
    variable("OPENCODE_CONFIG", config);
    variable("OPENCODE_CONFIG_DIR", folder);

    auto path = opencode_config_path();
    ASSERT_TRUE(path) << path.error();
    EXPECT_EQ(*path, m_home / expected);
    auto const kind = fs::symlink_status(*path).type();
    // A folder or link can still be chosen as the path, but writing is not tried there.
    if (kind == fs::file_type::directory || kind == fs::file_type::symlink)
        return; // Chosen all the same; writing there is the safe-write layer's refusal.
    auto written = apply();
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(written->path, (m_home / expected).string());
    EXPECT_EQ(json::parse(read_file(m_home / expected))["model"], "lumetra/gpt-x");
}

// The cases pin this order. A non-empty OPENCODE_CONFIG_DIR wins, even when the folder is missing
// or empty. Next comes a non-empty OPENCODE_CONFIG, and last the default folder. Inside a folder,
// opencode.jsonc is taken if anything exists at that name, otherwise opencode.json. For example,
// ChosenFolderJsonOnly ignores a .jsonc that sits in the default folder.
INSTANTIATE_TEST_SUITE_P(Cases, OpenCodeFileChoice,
    testing::Values(ChoiceCase { "NothingAnywhere", {}, {}, {}, ".config/opencode/opencode.json" },
        ChoiceCase { "DefaultFolderPrefersJsonc",
            { ".config/opencode/opencode.json", ".config/opencode/opencode.jsonc" }, {}, {},
            ".config/opencode/opencode.jsonc" },
        ChoiceCase {
            "DefaultFolderJsonOnly", { ".config/opencode/opencode.json" }, {}, {}, ".config/opencode/opencode.json" },
        ChoiceCase {
            "ChosenFolderPrefersJsonc", { "oc/opencode.json", "oc/opencode.jsonc" }, {}, "oc", "oc/opencode.jsonc" },
        ChoiceCase { "ChosenFolderJsonOnly", { "oc/opencode.json", ".config/opencode/opencode.jsonc" }, {}, "oc",
            "oc/opencode.json" },
        ChoiceCase { "ChosenFolderJsoncOnly", { "oc/opencode.jsonc", ".config/opencode/opencode.json" }, {}, "oc",
            "oc/opencode.jsonc" },
        ChoiceCase {
            "ChosenFolderEmpty", { ".config/opencode/opencode.jsonc" }, {}, "new/folder", "new/folder/opencode.json" },
        ChoiceCase { "EmptyVariablesAreUnset", { ".config/opencode/opencode.jsonc" }, "", "",
            ".config/opencode/opencode.jsonc" },
        ChoiceCase { "ChosenFolderWinsOverNamedFile", { "named/my.json", "oc/opencode.json" }, "named/my.json", "oc",
            "oc/opencode.json" },
        ChoiceCase { "EmptyChosenFolderWinsOverNamedFile", { "named/my.json", "oc@" }, "named/my.json", "oc",
            "oc/opencode.json" },
        ChoiceCase { "MissingChosenFolderWinsOverNamedFile", { "named/my.json" }, "named/my.json", "missing/oc",
            "missing/oc/opencode.json" },
        ChoiceCase { "NamedFileWinsOverTheDefaultFolder", { ".config/opencode/opencode.jsonc", "named/my.json" },
            "named/my.json", {}, "named/my.json" },
        ChoiceCase {
            "MissingNamedFile", { ".config/opencode/opencode.jsonc" }, "named/new.json", {}, "named/new.json" },
        ChoiceCase {
            "EmptyFolderVariableLeavesTheNamedFile", { "oc/opencode.json" }, "named/my.json", "", "named/my.json" },
        ChoiceCase { "AnythingCountsAsExisting", { ".config/opencode/opencode.jsonc@" }, {}, {},
            ".config/opencode/opencode.jsonc" },
        ChoiceCase { "DanglingLinkCountsAsExisting", { ".config/opencode/opencode.jsonc~" }, {}, {},
            ".config/opencode/opencode.jsonc" }),
    [](auto const& info) { return std::string(info.param.name); });

struct RefusedCase {
    std::string_view name;
    std::string_view content;
    // The inner message is matched as a regular expression, so parse errors need only show a
    // line:column position.
    std::string_view inner; // The message after "{path} 변환 실패: ", as a regular expression.
};

class OpenCodeRefusal : public OpenCodeHome, public testing::WithParamInterface<RefusedCase> { };

TEST_P(OpenCodeRefusal, FailsAndLeavesTheFileAlone)
{
    fs::path const file = default_folder() / "opencode.json";
    write_file(file, GetParam().content);
    auto written = apply();
    ASSERT_FALSE(written);
    EXPECT_THAT(written.error(), MatchesRegex(fmt::format("{} 변환 실패: {}", file.string(), GetParam().inner)));
    EXPECT_EQ(read_file(file), GetParam().content);
    // A refused file also leaves no backup and no temporary file in the folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(default_folder()), fs::directory_iterator()), 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, OpenCodeRefusal,
    testing::Values(RefusedCase { "OnlyAComment", "// nothing yet\n", "[0-9]+:[0-9]+: .*" },
        RefusedCase { "Unterminated", "{\"provider\": {", "1:[0-9]+: .*" },
        RefusedCase { "TopLevelArray", "[]", "opencode.json 최상위가 객체가 아닙니다" },
        RefusedCase { "ProviderText", R"({"provider": "lumetra"})", "provider가 객체가 아닙니다" },
        RefusedCase { "ProviderNull", R"({"provider": null})", "provider가 객체가 아닙니다" }),
    [](auto const& info) { return std::string(info.param.name); });

TEST_F(OpenCodeHome, JsoncFileNameInTheMessagesStaysOpencodeJson)
{
    fs::path const file = default_folder() / "opencode.jsonc";
    write_file(file, "[1]");
    auto written = apply();
    ASSERT_FALSE(written);
    // The message names opencode.json even when the file read was the .jsonc.
    EXPECT_EQ(written.error(), fmt::format("{} 변환 실패: opencode.json 최상위가 객체가 아닙니다", file.string()));
}

TEST_F(OpenCodeHome, FailsWithoutAHomeFolderEvenWhenTheFileIsNamed)
{
    if (!testing_support::can_drop_to_unlisted_user())
        GTEST_SKIP() << "needs root to take on a user id without a home folder";
    ::setenv("OPENCODE_CONFIG", (m_home / "named.json").c_str(), 1);
    // `run_without_home` runs the lambda as a user with no home folder. Even with OPENCODE_CONFIG
    // naming a file, `apply` must fail with the home message and must not create that file.
    EXPECT_TRUE(testing_support::run_without_home([] {
        auto written = apply();
        return !written && written.error() == "홈 디렉터리를 찾을 수 없습니다";
    }));
    EXPECT_FALSE(fs::exists(m_home / "named.json"));
}

TEST_F(OpenCodeHome, ReportsACandidateThatCannotBeExamined)
{
    fs::create_directories(default_folder());
    ::chmod(default_folder().c_str(), 0);
    // After `chmod 0`, a successful `access` means the process passes every permission check, so a
    // folder with no permissions cannot block it.
    if (::access(default_folder().c_str(), R_OK) == 0) {
        // Root passes every permission check, so an unreadable folder is made another way: a file
        // where a folder should be.
        ::chmod(default_folder().c_str(), 0755);
        fs::remove(default_folder());
        // A regular file at the folder's place makes examining the candidates inside it fail,
        // which is the same outcome as an unreadable folder.
        write_file(default_folder(), "not a folder");
    }
    auto path = opencode_config_path();
    ASSERT_FALSE(path);
    // The error names opencode.jsonc, because that candidate is examined first.
    EXPECT_THAT(path.error(), HasSubstr("opencode.jsonc 경로 정보 확인 실패: "));
}

// A home written under the older order: the provider, its model and the key went to opencode.json
// even beside an opencode.jsonc. The reset cleans both; what the user has in either stays.
TEST_F(OpenCodeHome, ResetAlsoCleansTheOtherFileOfTheFolder)
{
    std::string const users_jsonc = "// mine\n{ theme: 'dark', }\n";
    write_file(default_folder() / "opencode.jsonc", users_jsonc);
    json older = json::parse(R"({"model": "lumetra/gpt-x", "small_model": "local/s", "plugin": ["p"]})");
    older["provider"] = json { { "lumetra", lumetra_entry() }, { "local", { { "name", "L" } } } };
    write_file(default_folder() / "opencode.json", older.dump(2));
    // With both files present, `apply` writes the .jsonc, so its backup holds the user's text.
    ASSERT_TRUE(apply());

    auto reset = reset_opencode_config();
    ASSERT_TRUE(reset) << reset.error();
    std::string const other = read_file(default_folder() / "opencode.json");
    EXPECT_THAT(other, testing::Not(testing::HasSubstr("sk-test")));
    // The reset removes the provider entry and the model from opencode.json, while the user's
    // small_model, plugin and other provider stay.
    EXPECT_EQ(json::parse(other),
        json::parse(R"({"small_model": "local/s", "plugin": ["p"], "provider": {"local": {"name": "L"}}})"));
    EXPECT_THAT(read_file(default_folder() / "opencode.jsonc"), testing::Not(testing::HasSubstr("sk-test")));
    // The reset leaves the backup made by `apply` as the user's original text.
    EXPECT_EQ(read_file(default_folder() / "opencode.jsonc.lumetra.bak"), users_jsonc);

    // A second reset finds nothing of the application's in either file and changes neither.
    std::string const chosen = read_file(default_folder() / "opencode.jsonc");
    // A second reset must leave both files byte for byte as the first reset left them.
    ASSERT_TRUE(reset_opencode_config());
    EXPECT_EQ(read_file(default_folder() / "opencode.json"), other);
    EXPECT_EQ(read_file(default_folder() / "opencode.jsonc"), chosen);
}

} // namespace
} // namespace lumetra::config::opencode_config_test
