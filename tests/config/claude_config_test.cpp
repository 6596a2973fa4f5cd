#include "config/claude_config.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/fs.hpp"
#include "support/fault_injecting_file_system.hpp"
#include "support/scratch_environment.hpp"

namespace lumetra::config {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using provider::ModelMeta;
using testing::HasSubstr;
using testing::StartsWith;
using testing_support::EnvironmentGuard;
using testing_support::FaultInjectingFileSystem;
using testing_support::read_file;
using testing_support::ScratchFolder;
using testing_support::write_file;

constexpr std::string_view GENERIC_ENGLISH
    = "Could not update the tool settings. Check the existing configuration and try again.";
constexpr std::string_view GENERIC_KOREAN
    = "도구 설정을 변경하지 못했습니다. 기존 설정을 확인한 뒤 다시 시도해 주세요.";
constexpr std::string_view NOT_VERIFIED = "Selected Claude model is not a verified chat model";

ModelMeta model(std::string id, json fields = json::object(), bool reasoning_disabled = false)
{
    ModelMeta meta;
    meta.id = std::move(id);
    meta.catalog_fields = std::move(fields);
    meta.reasoning_disabled = reasoning_disabled;
    return meta;
}

json levels(std::vector<std::string> const& efforts)
{
    json array = json::array();
    for (auto const& effort : efforts)
        array.push_back({ { "effort", effort } });
    return array;
}

// alpha reasons with the default "high"; beta does not reason and has a blank name; gamma's name is
// not text and its levels leave "low" as the first choice.
std::vector<ModelMeta> verified_models()
{
    return {
        model("alpha",
            { { "display_name", " Alpha One " }, { "supported_reasoning_levels", levels({ "low", "medium", "high" }) },
                { "default_reasoning_level", "high" } }),
        model("beta", { { "display_name", "  " } }, true),
        model("gamma", { { "display_name", 7 }, { "supported_reasoning_levels", levels({ "low", "high" }) } }),
    };
}

json option(std::string_view label, std::string_view id)
{
    return { { "description", "via Lumetra" }, { "label", label }, { "model", id } };
}

constexpr std::string_view NEW_SETTINGS = R"({
  "env": {
    "ANTHROPIC_AUTH_TOKEN": "sk-test",
    "ANTHROPIC_BASE_URL": "https://gw.example",
    "ANTHROPIC_DEFAULT_FABLE_MODEL": "beta",
    "ANTHROPIC_DEFAULT_FABLE_MODEL_NAME": "beta",
    "ANTHROPIC_DEFAULT_HAIKU_MODEL": "beta",
    "ANTHROPIC_DEFAULT_HAIKU_MODEL_NAME": "beta",
    "ANTHROPIC_DEFAULT_OPUS_MODEL": "beta",
    "ANTHROPIC_DEFAULT_OPUS_MODEL_NAME": "beta",
    "ANTHROPIC_DEFAULT_SONNET_MODEL": "beta",
    "ANTHROPIC_DEFAULT_SONNET_MODEL_NAME": "beta",
    "ANTHROPIC_MODEL": "beta"
  },
  "modelPicker": {
    "options": [
      {
        "description": "via Lumetra",
        "label": "beta",
        "model": "beta"
      },
      {
        "description": "via Lumetra",
        "label": "Alpha One",
        "model": "alpha"
      },
      {
        "description": "via Lumetra",
        "label": "gamma",
        "model": "gamma"
      }
    ],
    "replaceBuiltInOptions": true
  },
  "modelSettings": {
    "alpha": {
      "effortLevel": "high"
    },
    "gamma": {
      "effortLevel": "low"
    }
  }
}
)";

constexpr std::string_view NEW_RECORD = R"({
  "version": 1,
  "previous": null,
  "previous_present": false,
  "generated": {
    "options": [
      {
        "description": "via Lumetra",
        "label": "beta",
        "model": "beta"
      },
      {
        "description": "via Lumetra",
        "label": "Alpha One",
        "model": "alpha"
      },
      {
        "description": "via Lumetra",
        "label": "gamma",
        "model": "gamma"
      }
    ],
    "replaceBuiltInOptions": true
  },
  "efforts": {
    "generated": {
      "alpha": "high",
      "gamma": "low"
    }
  }
})";

class ClaudeHome : public testing::Test {
protected:
    void SetUp() override { ::setenv("HOME", m_home.path().c_str(), 1); }

    fs::path settings_path() const { return m_home / ".claude/settings.json"; }
    fs::path record_path() const { return m_home / ".claude/lumetra-model-picker-state.json"; }

    // The file part of an apply, without the version probe: its notes gather in `m_notes`.
    Result<SetupResult> apply(std::string const& chosen = "beta", std::string const& key = "sk-test",
        bool english = true, std::vector<ModelMeta> const& models = verified_models())
    {
        auto picker = build_claude_model_picker(chosen, models);
        if (!picker)
            return fail(picker.error());
        store::SetupInput const input { store::Tool::Claude, "https://gw.example/v1/", key, chosen, false, {} };
        auto written = write_tool_setup(claude_writer(),
            ApplyRequest { input, models, english ? store::Language::English : store::Language::Korean });
        if (written)
            m_notes.insert(m_notes.end(), written->notes.begin(), written->notes.end());
        return written;
    }

    json settings() const { return json::parse(read_file(settings_path())); }
    ClaudePickerState record() const
    {
        auto state = parse_picker_state(read_file(record_path()));
        EXPECT_TRUE(state) << state.error();
        return state.value_or(ClaudePickerState {});
    }

    // Every file in the home folder with its bytes, so a test can show that nothing moved.
    std::map<std::string, std::string> home_files() const
    {
        std::map<std::string, std::string> files;
        for (auto const& entry : fs::recursive_directory_iterator(m_home.path())) {
            if (entry.is_regular_file())
                files[fs::relative(entry.path(), m_home.path()).string()] = read_file(entry.path());
        }
        return files;
    }

    EnvironmentGuard m_environment;
    ScratchFolder m_home;
    Notes m_notes;
};

mode_t permission_bits(fs::path const& path)
{
    struct stat info { };
    ::stat(path.c_str(), &info);
    return info.st_mode & 07777;
}

TEST(ClaudeModelPicker, ListsTheChosenModelFirstThenTheOthersByIdWithTheirLabels)
{
    std::vector<ModelMeta> const models = {
        model("c"),
        model("b", { { "display_name", "Model B" } }),
        model(" a\t", { { "display_name", "" } }),
        model("a", { { "display_name", "Second A" } }),
        model("  "),
        model("B", { { "display_name", false } }),
    };
    auto picker = build_claude_model_picker(" b ", models);
    ASSERT_TRUE(picker) << picker.error();
    EXPECT_EQ(*picker,
        (json { { "options", { option("Model B", "b"), option("B", "B"), option("a", "a"), option("c", "c") } },
            { "replaceBuiltInOptions", true } }));
}

struct PickerFailure {
    std::string_view name;
    std::string chosen;
    std::vector<ModelMeta> models;
};

class ClaudeModelPickerFailure : public testing::TestWithParam<PickerFailure> { };

TEST_P(ClaudeModelPickerFailure, RefusesAModelThatIsNotVerified)
{
    auto picker = build_claude_model_picker(GetParam().chosen, GetParam().models);
    ASSERT_FALSE(picker);
    EXPECT_EQ(picker.error(), NOT_VERIFIED);
}

INSTANTIATE_TEST_SUITE_P(Cases, ClaudeModelPickerFailure,
    testing::Values(PickerFailure { "EmptyList", "a", {} }, PickerFailure { "NotListed", "d", { model("a") } },
        PickerFailure { "BlankChoice", " ", { model("a"), model(" ") } },
        PickerFailure { "CaseMatters", "A", { model("a") } }),
    [](auto const& info) { return std::string(info.param.name); });

TEST(ClaudePickerRecord, EmptyFormHasItsExactBytesAndReadsBack)
{
    auto text = write_picker_state(ClaudePickerState {});
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(*text, R"({
  "version": 1,
  "previous": null,
  "previous_present": false,
  "generated": null,
  "efforts": {
    "generated": {}
  }
})");
    auto state = parse_picker_state(*text);
    ASSERT_TRUE(state) << state.error();
    EXPECT_EQ(*state, ClaudePickerState {});
}

TEST(ClaudePickerRecord, AcceptsMissingEffortsAndIgnoresOtherKeys)
{
    auto state = parse_picker_state(
        R"({"extra": [1], "generated": {"x": 1}, "previous_present": true, "version": 1, "previous": [2]})");
    ASSERT_TRUE(state) << state.error();
    EXPECT_TRUE(state->previous_present);
    EXPECT_EQ(state->previous, json::parse("[2]"));
    EXPECT_EQ(state->generated, json::parse(R"({"x": 1})"));
    EXPECT_EQ(state->efforts, Ownership {});
}

TEST_F(ClaudeHome, CreatesBothFilesWithTheirExactBytes)
{
    auto written = apply();
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(read_file(settings_path()), NEW_SETTINGS);
    EXPECT_EQ(read_file(record_path()), NEW_RECORD);
    EXPECT_EQ(written->config->path, settings_path().string());
    EXPECT_EQ(written->config->backup, std::nullopt);
    ASSERT_TRUE(written->env.has_value()) << "the cleanup completes when there is no .zshrc";
    EXPECT_TRUE(written->env->applied.empty());
    EXPECT_TRUE(m_notes.empty());
    EXPECT_EQ(permission_bits(settings_path()), 0600);
    EXPECT_EQ(permission_bits(record_path()), 0600);
    auto const files = home_files();
    EXPECT_EQ(files.size(), 3U); // The two files and the application's own record of what it wrote.
    EXPECT_TRUE(files.contains("Library/Application Support/lumetra-tool/written-digests.json"));
}

// A file of megabytes, printed in one piece: the same bytes as the JSON library's own printing of
// the edited settings, with one final newline.
TEST_F(ClaudeHome, LargeFileGetsThePrintedSettings)
{
    json original = { { "permissions", { { "allow", json::array() } } } };
    for (int index = 0; index < 40000; ++index)
        original["permissions"]["allow"].push_back(fmt::format("Bash(npm run \"script-{}\":*)", index));
    std::string const text = original.dump();
    ASSERT_GT(text.size(), 1'000'000U);
    write_file(settings_path(), text);
    ASSERT_TRUE(apply());

    json const written = settings();
    EXPECT_EQ(written["permissions"], original["permissions"]);
    EXPECT_EQ(written["env"]["ANTHROPIC_AUTH_TOKEN"], "sk-test");
    EXPECT_EQ(read_file(settings_path()), written.dump(2) + "\n");
}

// Files whose layout a reading could get wrong: repeated and unordered keys (an env given twice),
// escapes, numbers of every kind, an old effort of the user's.
constexpr std::string_view LAYOUT_CASES[] = {
    R"({"z": 1, "env": {"ANTHROPIC_API_KEY": "first"}, "a": [-0, -0.0, 1.5, 18446744073709551616, 1E2],
        "env": {"OTHER": "kept", "ANTHROPIC_MODEL": "old"}, "z": {"later": "\ud83d\ude00 \u00e9 \"q\" \\ \t \/"}})",
    R"x({"modelSettings": {"beta": {"effortLevel": "max"}}, "": null, "permissions": {"allow": ["Bash(x:*)"]},
        "modelPicker": {"options": []}, "theme": "dark"})x",
    "\t{ \"spaced\" :\r\n 1 , \"\\u0000\": \"nul\" }\n",
    // The JSON reader ends its input at a NUL byte.
    std::string_view("{\"before\": 1}\0{ignored", sizeof("{\"before\": 1}\0{ignored") - 1),
};

class ClaudeLayout : public ClaudeHome, public testing::WithParamInterface<std::string_view> { };

// What an apply writes is the file's values, with the members it works on as it leaves them,
// printed as nlohmann prints them: the layout of the old text leaves no trace.
TEST_P(ClaudeLayout, WritesTheValuesOfTheFileWithItsOwnMembersSet)
{
    write_file(settings_path(), GetParam());
    ASSERT_TRUE(apply());
    json const written = settings();
    json expected = json::parse(GetParam());
    for (std::string const key : { "env", "modelPicker", "modelSettings" }) {
        if (written.contains(key))
            expected[key] = written[key];
        else
            expected.erase(key);
    }
    EXPECT_EQ(read_file(settings_path()), expected.dump(2) + "\n");
    EXPECT_FALSE(written["env"].contains("ANTHROPIC_API_KEY"));
    EXPECT_EQ(written["env"]["ANTHROPIC_MODEL"], "beta");
    if (expected.contains("z")) {
        EXPECT_EQ(written["env"]["OTHER"], "kept");
    }
}

INSTANTIATE_TEST_SUITE_P(Files, ClaudeLayout, testing::ValuesIn(LAYOUT_CASES));

TEST_F(ClaudeHome, ReadsABlankFileAsAnEmptyObject)
{
    write_file(settings_path(), " \n\t\u3000\n");
    auto written = apply();
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(read_file(settings_path()), NEW_SETTINGS);
    ASSERT_TRUE(written->config->backup.has_value());
    EXPECT_EQ(*written->config->backup, (m_home / ".claude/settings.json.lumetra.bak").string());
    EXPECT_EQ(read_file(*written->config->backup), " \n\t\u3000\n");
}

TEST_F(ClaudeHome, KeepsOtherKeysAndReplacesItsOwnEnvironment)
{
    write_file(settings_path(), R"({"theme": "dark", "permissions": {"allow": ["Bash"]},
        "env": {"ANTHROPIC_API_KEY": "old", "OTHER_TOOL_TOKEN": "t", "ANTHROPIC_MODEL": "old-model",
                "ANTHROPIC_BASE_URL": "https://old.example"},
        "modelSettings": {"beta": {"effortLevel": "max"}}})");
    auto written = apply("alpha", "sk-2");
    ASSERT_TRUE(written) << written.error();
    json const after = settings();
    EXPECT_EQ(after["theme"], "dark");
    EXPECT_EQ(after["permissions"], json::parse(R"({"allow": ["Bash"]})"));
    EXPECT_FALSE(after.contains("model"));
    json const& env = after["env"];
    EXPECT_FALSE(env.contains("ANTHROPIC_API_KEY"));
    EXPECT_EQ(env["OTHER_TOOL_TOKEN"], "t");
    EXPECT_EQ(env["ANTHROPIC_BASE_URL"], "https://gw.example");
    EXPECT_EQ(env["ANTHROPIC_AUTH_TOKEN"], "sk-2");
    EXPECT_EQ(env["ANTHROPIC_MODEL"], "alpha");
    EXPECT_EQ(env["ANTHROPIC_DEFAULT_FABLE_MODEL_NAME"], "alpha");
    EXPECT_EQ(env.size(), 12U);
    EXPECT_EQ(after["modelSettings"]["beta"]["effortLevel"], "max");
    EXPECT_EQ(after["modelPicker"]["options"][0]["model"], "alpha");
    ASSERT_TRUE(written->config->backup.has_value());
    EXPECT_THAT(read_file(*written->config->backup), HasSubstr("old-model"));
}

TEST_F(ClaudeHome, TakesOutTheUsersOwnApiKeyAndKeepsEverythingElse)
{
    // The user's own layout, so the backup shows the bytes as they were.
    std::string const original = "{\n"
                                 "    \"theme\": \"dark\",\n"
                                 "    \"env\": { \"ANTHROPIC_API_KEY\": \"sk-ant-users-own\", \"MY_VAR\": \"1\",\n"
                                 "             \"ANTHROPIC_SMALL_FAST_MODEL\": \"haiku\" },\n"
                                 "    \"permissions\": { \"deny\": [\"Read(./.env)\"] },\n"
                                 "    \"hooks\": {}\n"
                                 "}";
    write_file(settings_path(), original);
    auto written = apply("beta", "sk-gateway");
    ASSERT_TRUE(written) << written.error();

    std::string const text = read_file(settings_path());
    EXPECT_FALSE(text.contains("sk-ant-users-own"));
    json after = json::parse(text);
    json& env = after["env"];
    EXPECT_FALSE(env.contains("ANTHROPIC_API_KEY"));
    EXPECT_EQ(env["ANTHROPIC_AUTH_TOKEN"], "sk-gateway");
    EXPECT_EQ(env["ANTHROPIC_BASE_URL"], "https://gw.example");
    EXPECT_EQ(after["modelPicker"]["options"][0]["model"], "beta");
    // Without what the apply writes, the file is the user's without the key.
    json const written_env = json::parse(NEW_SETTINGS)["env"];
    for (auto const& key : written_env.items())
        env.erase(key.key());
    after.erase("modelPicker");
    after.erase("modelSettings");
    json expected = json::parse(original);
    expected["env"].erase("ANTHROPIC_API_KEY");
    EXPECT_EQ(after, expected) << text;

    ASSERT_TRUE(written->config->backup.has_value());
    EXPECT_EQ(*written->config->backup, (m_home / ".claude/settings.json.lumetra.bak").string());
    EXPECT_EQ(read_file(*written->config->backup), original);

    // A second apply has nothing of the key left to take out, and keeps it out.
    auto again = apply("alpha", "sk-gateway");
    ASSERT_TRUE(again) << again.error();
    EXPECT_FALSE(settings()["env"].contains("ANTHROPIC_API_KEY"));
    EXPECT_EQ(settings()["env"]["MY_VAR"], "1");
}

TEST_F(ClaudeHome, AnEnvThatHeldOnlyTheUsersKeyHoldsTheGatewaysKeys)
{
    write_file(settings_path(), R"({"env": {"ANTHROPIC_API_KEY": "sk-ant-users-own"}})");
    auto written = apply();
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(read_file(settings_path()), NEW_SETTINGS);
}

TEST_F(ClaudeHome, KeepsTheUsersPickerOnRecordAcrossApplyEditAndReapply)
{
    json const mine = json::parse(R"({"options": [{"model": "opus"}]})");
    write_file(settings_path(), json { { "modelPicker", mine } }.dump());

    ASSERT_TRUE(apply("alpha"));
    EXPECT_EQ(record().previous, mine);
    EXPECT_TRUE(record().previous_present);
    EXPECT_EQ(record().generated, settings()["modelPicker"]);

    // The system's picker is still in place: the user's stays on record, even with another choice.
    ASSERT_TRUE(apply("gamma"));
    EXPECT_EQ(record().previous, mine);
    EXPECT_EQ(settings()["modelPicker"]["options"][0]["model"], "gamma");

    json edited = settings();
    json const second = json::parse(R"({"options": [{"model": "sonnet"}], "replaceBuiltInOptions": false})");
    edited["modelPicker"] = second;
    write_file(settings_path(), edited.dump());
    ASSERT_TRUE(apply("gamma"));
    EXPECT_EQ(record().previous, second);
    EXPECT_TRUE(record().previous_present);

    edited = settings();
    edited.erase("modelPicker");
    write_file(settings_path(), edited.dump());
    ASSERT_TRUE(apply("gamma"));
    EXPECT_EQ(record().previous, std::nullopt);
    EXPECT_FALSE(record().previous_present);
}

TEST_F(ClaudeHome, RecordsANullPickerAsPresent)
{
    write_file(settings_path(), R"({"modelPicker": null})");
    ASSERT_TRUE(apply());
    EXPECT_THAT(read_file(record_path()), HasSubstr("\"previous\": null,\n  \"previous_present\": true,"));
    EXPECT_EQ(record().previous, std::nullopt);
    EXPECT_TRUE(record().previous_present);
}

TEST_F(ClaudeHome, SecondIdenticalApplyRewritesNothing)
{
    ASSERT_TRUE(apply());
    auto const before = home_files();
    auto again = apply();
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(again->config->backup, std::nullopt);
    EXPECT_EQ(home_files(), before);
}

TEST_F(ClaudeHome, LeavesAnEffortTheUserChangedAndRecordsOnlyItsOwn)
{
    ASSERT_TRUE(apply());
    json edited = settings();
    edited["modelSettings"]["alpha"]["effortLevel"] = "low";
    write_file(settings_path(), edited.dump());

    ASSERT_TRUE(apply());
    EXPECT_EQ(settings()["modelSettings"],
        json::parse(R"({"alpha": {"effortLevel": "low"}, "gamma": {"effortLevel": "low"}})"));
    EXPECT_EQ(record().efforts.generated, json::parse(R"({"gamma": "low"})"));

    // gamma is no longer offered: its recorded level goes and does not come back.
    std::vector<ModelMeta> models = verified_models();
    models.pop_back();
    ASSERT_TRUE(apply("beta", "sk-test", true, models));
    EXPECT_EQ(settings()["modelSettings"], json::parse(R"({"alpha": {"effortLevel": "low"}})"));
    EXPECT_EQ(record().efforts.generated, json::object());
}

TEST_F(ClaudeHome, AfterAResetRecordsTheCurrentPickerAndStillUndoesOldEfforts)
{
    json const mine = json::parse(R"({"options": []})");
    write_file(settings_path(),
        json { { "modelPicker", mine }, { "modelSettings", { { "alpha", { { "effortLevel", "medium" } } } } } }.dump());
    write_file(record_path(),
        R"({"version": 1, "previous": {"old": true}, "previous_present": true, "generated": null,
            "efforts": {"generated": {"alpha": "medium"}}})");
    ASSERT_TRUE(apply());
    EXPECT_EQ(record().previous, mine);
    EXPECT_TRUE(record().previous_present);
    EXPECT_EQ(settings()["modelSettings"]["alpha"]["effortLevel"], "high");
    EXPECT_EQ(record().efforts.generated, json::parse(R"({"alpha": "high", "gamma": "low"})"));
}

TEST_F(ClaudeHome, WritesBesideALinkedSettingsFile)
{
    write_file(m_home / "dotfiles/claude.json", R"({"theme": "light"})");
    fs::create_directories(m_home / ".claude");
    fs::create_symlink("../dotfiles/claude.json", settings_path());
    auto written = apply();
    ASSERT_TRUE(written) << written.error();
    EXPECT_TRUE(fs::is_symlink(settings_path()));
    EXPECT_EQ(json::parse(read_file(m_home / "dotfiles/claude.json"))["theme"], "light");
    EXPECT_EQ(written->config->path, (m_home / "dotfiles/claude.json").string());
    EXPECT_EQ(written->config->backup, (m_home / "dotfiles/claude.json.lumetra.bak").string());
    EXPECT_TRUE(fs::exists(record_path()));
    EXPECT_FALSE(fs::exists(m_home / "dotfiles/lumetra-model-picker-state.json"));
}

TEST_F(ClaudeHome, RemovesTheLegacyExportsAfterTheFilesAreWritten)
{
    write_file(m_home / ".zshrc",
        "# >>> lumetra-tool managed block >>>\nexport ANTHROPIC_API_KEY=old\nexport ANTHROPIC_MODEL=old\n"
        "# <<< lumetra-tool managed block <<<\n");
    auto written = apply();
    ASSERT_TRUE(written) << written.error();
    ASSERT_TRUE(written->env.has_value());
    EXPECT_EQ(written->env->applied, (std::vector<std::string> { "ANTHROPIC_API_KEY", "ANTHROPIC_MODEL" }));
    EXPECT_THAT(read_file(m_home / ".zshrc"), testing::Not(HasSubstr("ANTHROPIC")));
    ASSERT_FALSE(m_notes.empty());
    EXPECT_THAT(m_notes.front(), HasSubstr("ANTHROPIC_API_KEY, ANTHROPIC_MODEL"));
}

TEST_F(ClaudeHome, AnswersInKoreanWhenAsked)
{
    write_file(settings_path(), "[]");
    testing::internal::CaptureStderr();
    auto written = apply("beta", "sk-test", false);
    std::string const errors = testing::internal::GetCapturedStderr();
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), GENERIC_KOREAN);
    EXPECT_EQ(errors, "write Claude config failed: Claude settings.json 최상위가 객체가 아닙니다\n");
}

TEST_F(ClaudeHome, FailsWithoutAHomeFolder)
{
    if (!testing_support::can_drop_to_unlisted_user())
        GTEST_SKIP() << "needs root to take on a user id without a home folder";
    EXPECT_TRUE(testing_support::run_without_home([] {
        auto const models = verified_models();
        store::SetupInput const input { store::Tool::Claude, "https://gw.example", "k", "beta", false, {} };
        auto written = write_tool_setup(claude_writer(), ApplyRequest { input, models, store::Language::English });
        auto path = claude_settings_path();
        return !written && written.error() == GENERIC_ENGLISH && !path
            && path.error() == "홈 디렉터리를 찾을 수 없습니다";
    }));
}

struct RefusedCase {
    std::string_view name;
    std::optional<std::string_view> settings;
    std::optional<std::string_view> record;
    std::string_view detail; // What standard error gets after the operation, at its start.
};

class ClaudeRefusal : public ClaudeHome, public testing::WithParamInterface<RefusedCase> { };

TEST_P(ClaudeRefusal, ReportsTheDetailAndWritesNothing)
{
    auto const& [name, settings_text, record_text, detail] = GetParam();
    if (settings_text)
        write_file(settings_path(), *settings_text);
    if (record_text)
        write_file(record_path(), *record_text);
    auto const before = home_files();

    testing::internal::CaptureStderr();
    auto written = apply();
    std::string const errors = testing::internal::GetCapturedStderr();
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), GENERIC_ENGLISH);
    EXPECT_THAT(errors, StartsWith(fmt::format("write Claude config failed: {}", detail)));
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1);
    EXPECT_EQ(home_files(), before);
}

constexpr std::string_view VALID_RECORD
    = R"({"version": 1, "previous": null, "previous_present": false, "generated": null})";

INSTANTIATE_TEST_SUITE_P(Cases, ClaudeRefusal,
    testing::Values(RefusedCase { "TopLevelArray", "[]", {}, "Claude settings.json 최상위가 객체가 아닙니다" },
        RefusedCase { "TopLevelText", "\"x\"", VALID_RECORD, "Claude settings.json 최상위가 객체가 아닙니다" },
        RefusedCase { "EnvText", R"({"env": "x"})", {}, "Claude settings.json의 env가 객체가 아닙니다" },
        RefusedCase { "EnvNull", R"({"env": null})", {}, "Claude settings.json의 env가 객체가 아닙니다" },
        RefusedCase { "Truncated", R"({"env": {)", {}, "Claude settings.json 파싱 실패: " },
        RefusedCase { "Comment", "// mine\n{}", {}, "Claude settings.json 파싱 실패: " },
        RefusedCase { "TrailingComma", R"({"a": 1,})", {}, "Claude settings.json 파싱 실패: " },
        RefusedCase { "ByteOrderMark", "\xEF\xBB\xBF{}", {}, "Claude settings.json 파싱 실패: " },
        RefusedCase { "ModelSettingsArray", R"({"modelSettings": []})", {}, "Claude modelSettings must be an object" },
        RefusedCase { "ModelSettingsEntryText", R"({"modelSettings": {"alpha": "high"}})", {},
            "Claude modelSettings entry must be an object" },
        RefusedCase { "RecordEmpty", "{}", "", "Invalid Lumetra Claude model picker ownership file" },
        RefusedCase { "RecordWithoutPresence", "{}", R"({"version": 1, "previous": null, "generated": null})",
            "Invalid Lumetra Claude model picker ownership file" },
        RefusedCase { "RecordVersionTwo", "{}",
            R"({"version": 2, "previous": null, "previous_present": false, "generated": null})",
            "Unsupported Claude model picker ownership version" },
        RefusedCase { "RecordVersionFloat", "{}", R"({"version": 1.0, "previous_present": false})",
            "Invalid Lumetra Claude model picker ownership file" },
        RefusedCase { "RecordVersionNegative", "{}", R"({"version": -1, "previous_present": false})",
            "Invalid Lumetra Claude model picker ownership file" },
        RefusedCase { "RecordVersionTooLarge", "{}", R"({"version": 4294967297, "previous_present": false})",
            "Invalid Lumetra Claude model picker ownership file" },
        RefusedCase { "RecordFieldTwice", "{}", R"({"version": 1, "previous_present": false, "version": 1})",
            "Invalid Lumetra Claude model picker ownership file" },
        RefusedCase { "RecordEffortsGeneratedTwice", "{}",
            R"({"version": 1, "previous_present": false, "efforts": {"generated": {}, "generated": {}}})",
            "Invalid Lumetra Claude model picker ownership file" },
        RefusedCase { "RecordTrailingText", "{}", R"({"version": 1, "previous_present": false} x)",
            "Invalid Lumetra Claude model picker ownership file" },
        RefusedCase { "RecordEffortsNull", "{}", R"({"version": 1, "previous_present": false, "efforts": null})",
            "Invalid Lumetra Claude model picker ownership file" },
        RefusedCase { "RecordEffortsWithoutGenerated", "{}",
            R"({"version": 1, "previous_present": false, "efforts": {}})",
            "Invalid Lumetra Claude model picker ownership file" },
        RefusedCase { "RecordEffortsGeneratedArray", "{}",
            R"({"version": 1, "previous_present": false, "efforts": {"generated": []}})",
            "Invalid Lumetra Claude model picker ownership file" },
        RefusedCase {
            "RecordArray", "{}", "[1, null, false, null]", "Invalid Lumetra Claude model picker ownership file" },
        RefusedCase { "RecordPresenceText", "{}", R"({"version": 1, "previous_present": "yes"})",
            "Invalid Lumetra Claude model picker ownership file" },
        // The record is read before the top level is checked.
        RefusedCase { "RecordBeforeTopLevel", "[]", "", "Invalid Lumetra Claude model picker ownership file" }),
    [](auto const& info) { return std::string(info.param.name); });

// A file of any size may stand where the record belongs. One over its cap is refused before it is
// read (a sparse file takes no memory here, and would take 64 MiB if it were read), by an apply and
// a reset alike, and nothing changes; one the reader takes is read through the caller's file system.
TEST_F(ClaudeHome, RecordOverItsSizeIsRefusedUnreadAndReadsGoThroughTheCallersFileSystem)
{
    write_file(settings_path(), R"({"theme": "dark"})");
    write_file(record_path(), "");
    fs::resize_file(record_path(), 64 * 1024 * 1024 + 1);
    // Names and sizes: reading the planted file to compare it would be what the reader avoids.
    auto const listing = [this] {
        std::map<std::string, std::uintmax_t> sizes;
        for (auto const& entry : fs::recursive_directory_iterator(m_home.path()))
            sizes[entry.path().string()] = entry.is_regular_file() ? entry.file_size() : 0;
        return sizes;
    };
    auto const before = listing();
    std::string const refused = fmt::format("{} 읽기 실패: File too large (os error 27)", record_path().string());

    testing::internal::CaptureStderr();
    auto const written = apply();
    std::string const errors = testing::internal::GetCapturedStderr();
    ASSERT_FALSE(written);
    EXPECT_EQ(errors, fmt::format("write Claude config failed: {}\n", refused));
    auto const reset = reset_claude_config();
    ASSERT_FALSE(reset);
    EXPECT_EQ(reset.error(), refused);
    EXPECT_EQ(listing(), before);
    EXPECT_EQ(read_file(settings_path()), R"({"theme": "dark"})");
    fs::remove(record_path());

    ASSERT_TRUE(apply());
    FaultInjectingFileSystem faulty;
    faulty.fail(FaultInjectingFileSystem::Call::OpenForReading, 1, EIO);
    auto const read = read_picker_state(record_path(), faulty);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), fmt::format("{} 읽기 실패: Input/output error (os error 5)", record_path().string()));
    EXPECT_EQ(faulty.calls(FaultInjectingFileSystem::Call::OpenForReading), 1);
    auto const again = read_picker_state(record_path(), faulty);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(**again, record());
}

// The only settings text too long to stand in the table: 1001 nested arrays.
class ClaudeDeepSettings : public ClaudeHome { };

TEST_F(ClaudeDeepSettings, RefusesNestingThatCouldExhaustTheStack)
{
    std::string const deep = std::string(1001, '[') + std::string(1001, ']');
    write_file(settings_path(), deep);
    testing::internal::CaptureStderr();
    auto written = apply();
    std::string const errors = testing::internal::GetCapturedStderr();
    ASSERT_FALSE(written);
    EXPECT_THAT(errors, HasSubstr("Claude settings.json 파싱 실패: nesting deeper than 1000 levels"));
    EXPECT_EQ(read_file(settings_path()), deep);

    std::string const allowed = std::string(999, '[') + std::string(999, ']');
    EXPECT_TRUE(parse_claude_settings(fmt::format("{{\"a\": {}}}", allowed)));
}

// The record is written first; whichever rename of the two files fails, both files and both backups
// end as they were, and the shell file is not touched.
class ClaudeFailingWrite : public ClaudeHome, public testing::WithParamInterface<int> { };

TEST_P(ClaudeFailingWrite, RestoresBothFilesAndSkipsTheCleanup)
{
    write_file(settings_path(), R"({"theme": "dark"})");
    ASSERT_TRUE(apply());
    // Without the record of its own outputs the picker record counts as the user's and its backup
    // is replaced; settings.json still shows the gateway's entries, so its backup (the user's file
    // from before) stays. Three renames.
    fs::remove(m_home / "Library/Application Support/lumetra-tool/written-digests.json");
    write_file(m_home / ".zshrc",
        "# >>> lumetra-tool managed block >>>\nexport ANTHROPIC_API_KEY=old\n# <<< lumetra-tool managed block <<<\n");
    auto const before = home_files();

    FaultInjectingFileSystem faults;
    // The faults aim at the tool files; the application's own records are tested on their own.
    faults.spare_folder(m_home / "Library");
    faults.fail(FaultInjectingFileSystem::Call::Rename, GetParam(), EIO);
    testing::internal::CaptureStderr();
    Result<SetupResult> written = fail("not run");
    {
        platform::FileSystemOverride installed(faults);
        written = apply("alpha", "sk-new");
    }
    std::string const errors = testing::internal::GetCapturedStderr();
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), GENERIC_ENGLISH);
    EXPECT_THAT(errors, StartsWith("write Claude config failed: "));
    EXPECT_THAT(errors, HasSubstr("안전한 쓰기 실패"));
    EXPECT_EQ(home_files(), before);
    EXPECT_TRUE(m_notes.empty());

    // Without the fault the same apply goes through, so the one above failed only at the rename.
    auto retried = apply("alpha", "sk-new");
    ASSERT_TRUE(retried) << retried.error();
    EXPECT_EQ(settings()["env"]["ANTHROPIC_AUTH_TOKEN"], "sk-new");
}

// Renames in order: the record's backup, the record, the settings.
INSTANTIATE_TEST_SUITE_P(Renames, ClaudeFailingWrite, testing::Values(1, 2, 3));

struct UndoCase {
    std::string_view name;
    std::string_view before; // settings.json before the apply
    bool user_edits_picker; // the user replaces the system's picker after the apply
    std::optional<std::string_view> expected_picker; // None: the key is gone after the undo.
};

class ClaudeOwnershipUndo : public ClaudeHome, public testing::WithParamInterface<UndoCase> { };

TEST_P(ClaudeOwnershipUndo, PutsBackOnlyWhatTheSystemStillOwns)
{
    auto const& [name, before, user_edits_picker, expected_picker] = GetParam();
    write_file(settings_path(), before);
    ASSERT_TRUE(apply());
    json settings_now = settings();
    if (user_edits_picker) {
        settings_now["modelPicker"] = json::parse(R"({"options": [{"model": "edited"}]})");
        settings_now["modelSettings"]["alpha"]["effortLevel"] = "medium";
    }

    ASSERT_TRUE(undo_claude_ownership(settings_now, record()));
    if (expected_picker)
        EXPECT_EQ(settings_now.at("modelPicker"), json::parse(*expected_picker));
    else
        EXPECT_FALSE(settings_now.contains("modelPicker"));
    if (user_edits_picker)
        EXPECT_EQ(settings_now["modelSettings"], json::parse(R"({"alpha": {"effortLevel": "medium"}})"));
    else
        EXPECT_FALSE(settings_now.contains("modelSettings"));
    EXPECT_EQ(settings_now["env"]["ANTHROPIC_MODEL"], "beta") << "env is the reset's own business";

    // The empty record a reset stores protects nothing any more.
    json const after = settings_now;
    ASSERT_TRUE(undo_claude_ownership(settings_now, ClaudePickerState {}));
    EXPECT_EQ(settings_now, after);
}

INSTANTIATE_TEST_SUITE_P(Cases, ClaudeOwnershipUndo,
    testing::Values(UndoCase { "NoPickerBefore", "{}", false, std::nullopt },
        UndoCase { "NullPickerBefore", R"({"modelPicker": null})", false, "null" },
        UndoCase { "UsersPickerBefore", R"({"modelPicker": {"options": []}})", false, R"({"options": []})" },
        UndoCase { "EditedAfterTheApply", R"({"modelPicker": {"options": []}})", true,
            R"({"options": [{"model": "edited"}]})" }),
    [](auto const& info) { return std::string(info.param.name); });

} // namespace
} // namespace lumetra::config
