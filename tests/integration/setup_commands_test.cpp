// apply_setup and restore_setup end to end: the page's calls through the dispatcher, a local
// provider, a temporary home with fake tool programs and the in-memory keychain.

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "config/codex_config.hpp"
#include "formats/toml/toml.hpp"
#include "integration/setup_fixture.hpp"
#include "store/settings.hpp"

namespace lumetra {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;
using testing::HasSubstr;
using testing_support::read_file;
using testing_support::SetupHome;
using testing_support::write_file;

constexpr char const* GENERIC_ENGLISH
    = "Could not update the tool settings. Check the existing configuration and try again.";
constexpr char const* EFFORT_NOTE = "Per-model effort defaults are configured. Existing user choices are preserved; "
                                    "use /effort to change them.";
constexpr char const* CLAUDE_RESTART
    = "Restart Claude Code and choose a model with /model. Default and the current session model remain; "
      "availableModels and organization policies may hide some models.";
constexpr char const* VERSION_NOTE
    = "Could not determine the Claude Code version. The model picker requires 2.1.251 or later.";
constexpr char const* NOT_SAVED_NOTE
    = "The entered values were not saved because legacy environment cleanup did not complete.";
constexpr char const* SAVE_FAILED_NOTE
    = "Settings were applied, but the entered values could not be saved. Apply the settings again.";
constexpr char const* CLEANUP_FAILED_NOTE = "Could not clean up legacy environment variables.";
constexpr char const* OPENCODE_RESTART = "Restart OpenCode to use the selected Lumetra model.";
constexpr char const* OPENCODE_RESET = "Reset the OpenCode model selection and removed the Lumetra provider. Other "
                                       "provider definitions and plugin settings are unchanged.";
constexpr char const* CLAUDE_RESET = "Reset Claude provider, model, and environment-variable overrides. Restart "
                                     "Claude Code to use the official login and default models.";
constexpr char const* CODEX_RESTART = "Restart Codex CLI to use the Lumetra provider.";
constexpr char const* CODEX_RESET = "Reset the active Lumetra provider selection in Codex. The Lumetra provider "
                                    "definition and model setting were preserved. Restart Codex CLI to use the "
                                    "official OAuth login.";
constexpr char const* BROKEN_ZSHRC = "# >>> lumetra-tool managed block >>>\nexport ANTHROPIC_MODEL=old\n";

std::vector<std::string> keys_of(ordered_json const& object)
{
    std::vector<std::string> keys;
    for (auto const& item : object.items())
        keys.push_back(item.key());
    return keys;
}

class SetupCommands : public testing::Test {
protected:
    SetupHome m_home;
};

TEST_F(SetupCommands, OpenCodeApplyAnswersWritesAndSavesTheInputsAsReceived)
{
    auto const answer = m_home.apply(m_home.input("opencode", " alpha\t"));
    ASSERT_TRUE(answer) << "no answer";
    ASSERT_TRUE(answer->ok) << answer->payload;
    fs::path const config = m_home.path(".config/opencode/opencode.json");
    EXPECT_EQ(answer->payload,
        fmt::format(R"({{"env":null,"config":{{"path":"{}","backup":null}},"catalog":null,"claudeModelCount":null,)"
                    R"("notes":["{}"]}})",
            config.string(), OPENCODE_RESTART));

    auto const written = json::parse(read_file(config));
    EXPECT_EQ(written["model"], "lumetra/ alpha\t") << "the blocking work gets the model as received";
    EXPECT_EQ(written["provider"]["lumetra"]["options"]["baseURL"], m_home.server().origin() + "/v1");

    EXPECT_EQ(m_home.saved_key(), "sk-live");
    auto const settings = store::load_settings();
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->tool, "opencode");
    EXPECT_EQ(settings->endpoint, m_home.server().origin() + "/v1/");
    EXPECT_EQ(settings->model, " alpha\t");
    EXPECT_EQ(settings->models, (std::map<std::string, std::string> { { "opencode", " alpha\t" } }));
    EXPECT_FALSE(settings->requires_openai_auth);

    auto const requests = m_home.server().requests();
    ASSERT_EQ(requests.size(), 2U);
    EXPECT_EQ(requests[0].path, "/v1/models");
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer sk-live");
    EXPECT_EQ(requests[1].path, "/v1/model/info");
}

TEST_F(SetupCommands, SaveKeepsTheMcpInputsAndOtherToolsModels)
{
    write_file(m_home.settings_file(),
        R"({"tool":"claude","endpoint":"https://old","model":"m","models":{"claude":"m"},"requiresOpenaiAuth":true,)"
        R"("mcpTool":"codex","mcpEndpoint":"https://mcp.example"})");
    auto const answer = m_home.apply(m_home.input("opencode", "beta"));
    ASSERT_TRUE(answer && answer->ok) << (answer ? answer->payload : "no answer");
    auto const settings = store::load_settings();
    ASSERT_TRUE(settings);
    EXPECT_EQ(*settings,
        (store::AppSettings { "opencode", m_home.server().origin() + "/v1/", "beta",
            { { "claude", "m" }, { "opencode", "beta" } }, false, "codex", "https://mcp.example" }));
}

TEST_F(SetupCommands, ASettingsFileThatIsADanglingLinkGetsItsTargetMade)
{
    fs::create_directories(m_home.settings_file().parent_path());
    fs::create_directories(m_home.path("synced"));
    fs::create_symlink(m_home.path("synced/settings.json"), m_home.settings_file());
    auto const answer = m_home.apply(m_home.input("opencode", "beta"));
    ASSERT_TRUE(answer && answer->ok) << (answer ? answer->payload : "no answer");
    EXPECT_EQ(json::parse(answer->payload)["notes"], (json { OPENCODE_RESTART }));
    EXPECT_TRUE(fs::is_symlink(m_home.settings_file()));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(m_home.path("synced/settings.json"))));
    auto const settings = store::load_settings();
    ASSERT_TRUE(settings) << settings.error();
    EXPECT_EQ(settings->tool, "opencode");
    EXPECT_EQ(settings->model, "beta");
    EXPECT_EQ(settings->models, (std::map<std::string, std::string> { { "opencode", "beta" } }));
}

TEST_F(SetupCommands, SettingsStoreFailureKeepsTheKeyAndAddsTheNote)
{
    // A file where the settings folder belongs: the store cannot write, the apply still succeeds.
    write_file(m_home.path("Library/Application Support/lumetra-tool"), "not a folder");
    testing::internal::CaptureStderr();
    auto const answer = m_home.apply(m_home.input("opencode"));
    std::string const printed = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(answer && answer->ok) << (answer ? answer->payload : "no answer");
    EXPECT_EQ(json::parse(answer->payload)["notes"], (json { SAVE_FAILED_NOTE, OPENCODE_RESTART }));
    EXPECT_THAT(printed, testing::StartsWith("persist setup input failed: "));
    EXPECT_EQ(m_home.saved_key(), "sk-live") << "the key is stored before the settings file is tried";
    EXPECT_TRUE(fs::exists(m_home.path(".config/opencode/opencode.json")));
}

TEST_F(SetupCommands, ClaudeApplyAnswersTheModelCountAndWritesTheProvider)
{
    m_home.install_claude();
    auto const answer = m_home.apply(m_home.input("claude", "beta"));
    ASSERT_TRUE(answer) << "no answer";
    ASSERT_TRUE(answer->ok) << answer->payload;
    auto const parsed = ordered_json::parse(answer->payload);
    EXPECT_EQ(keys_of(parsed), (std::vector<std::string> { "env", "config", "catalog", "claudeModelCount", "notes" }));
    EXPECT_TRUE(parsed["env"].is_null()) << "the cleanup's outcome is only used for the save rule";
    EXPECT_TRUE(parsed["catalog"].is_null());
    EXPECT_EQ(parsed["claudeModelCount"], 2);
    EXPECT_EQ(parsed["config"],
        (ordered_json { { "path", m_home.path(".claude/settings.json").string() }, { "backup", nullptr } }));
    EXPECT_EQ(parsed["notes"], (ordered_json { EFFORT_NOTE, CLAUDE_RESTART }));

    auto const settings = json::parse(read_file(m_home.path(".claude/settings.json")));
    EXPECT_EQ(settings["env"]["ANTHROPIC_BASE_URL"], m_home.server().origin());
    EXPECT_EQ(settings["env"]["ANTHROPIC_AUTH_TOKEN"], "sk-live");
    EXPECT_EQ(settings["env"]["ANTHROPIC_MODEL"], "beta");
    EXPECT_EQ(settings["modelPicker"]["options"].size(), 2U);
    EXPECT_TRUE(fs::exists(m_home.path(".claude/lumetra-model-picker-state.json")));
    EXPECT_EQ(m_home.saved_key(), "sk-live");
    EXPECT_EQ(store::load_settings()->models.at("claude"), "beta");
}

// What the fake `claude` prints (or does), the shell file, the keychain, and what follows.
struct ClaudeNotesCase {
    std::string name;
    std::optional<std::string> program; // body of the fake program; none: no program at all
    std::optional<std::string> zshrc;
    bool keychain_fails = false;
    std::vector<std::string> notes;
    bool saved = true;
};

class ClaudeApplyNotes : public SetupCommands, public testing::WithParamInterface<ClaudeNotesCase> { };

TEST_P(ClaudeApplyNotes, ComeInTheirFixedOrderAndDecideTheSave)
{
    auto const& param = GetParam();
    if (param.program)
        m_home.install_program("claude", *param.program);
    if (param.zshrc)
        write_file(m_home.path(".zshrc"), *param.zshrc);
    if (param.keychain_fails)
        m_home.keychain().fail_with("keychain locked");

    testing::internal::CaptureStderr();
    auto const answer = m_home.apply(m_home.input("claude"));
    std::string const printed = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(answer) << "no answer";
    ASSERT_TRUE(answer->ok) << answer->payload;
    auto const parsed = json::parse(answer->payload);
    EXPECT_EQ(parsed["notes"], json(param.notes));
    EXPECT_TRUE(parsed["env"].is_null());
    EXPECT_TRUE(fs::exists(m_home.path(".claude/settings.json")));

    m_home.keychain().stop_failing();
    EXPECT_EQ(m_home.saved_key().has_value(), param.saved);
    EXPECT_EQ(fs::exists(m_home.settings_file()), param.saved);
    if (param.keychain_fails) {
        EXPECT_THAT(printed, HasSubstr("persist setup input failed: keychain locked\n"));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ClaudeApplyNotes,
    testing::Values(ClaudeNotesCase { "supported", "echo '2.1.251'", {}, false, { EFFORT_NOTE, CLAUDE_RESTART } },
        ClaudeNotesCase {
            "leading_v_and_more_words", "echo 'v2.1.251 (Claude Code)'", {}, false, { EFFORT_NOTE, CLAUDE_RESTART } },
        ClaudeNotesCase { "several_leading_vs", "echo vv3.0.0", {}, false, { EFFORT_NOTE, CLAUDE_RESTART } },
        ClaudeNotesCase {
            "name_before_version", "echo 'claude 2.1.300'", {}, false, { VERSION_NOTE, EFFORT_NOTE, CLAUDE_RESTART } },
        ClaudeNotesCase { "two_parts", "echo '2.1'", {}, false, { VERSION_NOTE, EFFORT_NOTE, CLAUDE_RESTART } },
        ClaudeNotesCase {
            "failing_program", "echo 2.1.300; exit 3", {}, false, { VERSION_NOTE, EFFORT_NOTE, CLAUDE_RESTART } },
        ClaudeNotesCase { "no_program", std::nullopt, {}, false, { VERSION_NOTE, EFFORT_NOTE, CLAUDE_RESTART } },
        ClaudeNotesCase { "cleanup_fails", "echo 2.1.300", BROKEN_ZSHRC, false,
            { EFFORT_NOTE, CLEANUP_FAILED_NOTE, NOT_SAVED_NOTE, CLAUDE_RESTART }, false },
        ClaudeNotesCase {
            "keychain_refuses", "echo 2.1.300", {}, true, { EFFORT_NOTE, SAVE_FAILED_NOTE, CLAUDE_RESTART }, false }),
    [](auto const& info) { return info.param.name; });

TEST_F(SetupCommands, ClaudeThatRunsTooLongIsKilledAndTheApplyGoesOn)
{
    m_home.install_program("claude", "exec /bin/sleep 30");
    auto const started = std::chrono::steady_clock::now();
    auto const answer = m_home.apply(m_home.input("claude"));
    ASSERT_TRUE(answer && answer->ok) << (answer ? answer->payload : "no answer");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
    EXPECT_EQ(json::parse(answer->payload)["notes"], (json { VERSION_NOTE, EFFORT_NOTE, CLAUDE_RESTART }));
}

TEST_F(SetupCommands, KoreanNotesWhenTheLocaleIsKo)
{
    write_file(m_home.path(".zshrc"), BROKEN_ZSHRC);
    auto const answer = m_home.apply(m_home.input("claude"), "kO");
    ASSERT_TRUE(answer && answer->ok) << (answer ? answer->payload : "no answer");
    auto const notes = json::parse(answer->payload)["notes"];
    ASSERT_EQ(notes.size(), 5U);
    EXPECT_EQ(notes[0], "Claude Code 버전을 확인하지 못했습니다. 모델 목록에는 2.1.251 이상이 필요합니다.");
    EXPECT_EQ(notes[1], "모델별 추론 기본값을 설정합니다. 기존 사용자 값은 유지되며 /effort에서 변경할 수 있습니다.");
    EXPECT_EQ(notes[3], "이전 환경변수 정리가 완료되지 않아 입력값 저장을 보류했습니다.");
    EXPECT_THAT(notes[4].get<std::string>(), testing::StartsWith("Claude Code를 다시 실행하고 /model에서"));
}

class ClaudeTooOld : public SetupCommands, public testing::WithParamInterface<std::string> { };

TEST_P(ClaudeTooOld, FailsInEveryLocaleAndWritesNothing)
{
    m_home.install_claude("2.1.250");
    auto const answer = m_home.apply(m_home.input("claude"), GetParam());
    ASSERT_TRUE(answer) << "no answer";
    EXPECT_FALSE(answer->ok);
    EXPECT_EQ(
        answer->payload, "Claude Code 2.1.251 이상으로 업데이트하세요. / Update Claude Code to 2.1.251 or later.");
    EXPECT_FALSE(fs::exists(m_home.path(".claude")));
    EXPECT_FALSE(m_home.saved_key());
    EXPECT_FALSE(fs::exists(m_home.settings_file()));
}

INSTANTIATE_TEST_SUITE_P(Locales, ClaudeTooOld, testing::Values("en", "ko"));

// Inputs the apply refuses before any file is touched.
struct RefusedCase {
    std::string name;
    json input_changes;
    std::string locale;
    std::string expected;
    std::size_t requests;
};

class RefusedApply : public SetupCommands, public testing::WithParamInterface<RefusedCase> { };

TEST_P(RefusedApply, AnswersTheFirstProblemAndChangesNothing)
{
    auto const& param = GetParam();
    m_home.install_claude();
    json input = m_home.input("claude");
    input.update(param.input_changes);
    auto const answer = m_home.apply(input, param.locale);
    ASSERT_TRUE(answer) << "no answer";
    EXPECT_FALSE(answer->ok);
    EXPECT_EQ(answer->payload, param.expected);
    EXPECT_EQ(m_home.server().requests().size(), param.requests);
    EXPECT_FALSE(fs::exists(m_home.path(".claude")));
    EXPECT_FALSE(fs::exists(m_home.path(".config")));
    EXPECT_FALSE(m_home.saved_key());
}

INSTANTIATE_TEST_SUITE_P(Cases, RefusedApply,
    testing::Values(
        RefusedCase { "blank_endpoint_wins", { { "endpoint", " \u3000" }, { "apiKey", "" }, { "model", "" } }, "en",
            "Endpoint URL is required.", 0 },
        RefusedCase { "blank_key_korean", { { "apiKey", "\t" } }, "ko", "API 키가 비어 있습니다", 0 },
        RefusedCase { "blank_model", { { "model", "\u00a0" } }, "en", "Model name is required.", 0 },
        RefusedCase { "capital_tool", { { "tool", "Codex" } }, "en", "Unsupported tool: Codex", 0 },
        RefusedCase {
            "tool_with_blank_korean", { { "tool", " claude" } }, "KO", "지원하지 않는 도구입니다:  claude", 0 },
        RefusedCase { "model_not_listed", { { "model", "embed" } }, "en",
            "The selected model is not an available chat model. Fetch the model list again.", 2 },
        RefusedCase { "model_not_listed_korean", { { "model", "gamma" } }, "ko",
            "선택한 모델은 현재 키로 사용할 수 있는 chat 타입 모델이 아닙니다. 모델 목록을 다시 조회하세요.", 2 }),
    [](auto const& info) { return info.param.name; });

TEST_F(SetupCommands, ProviderRefusalAnswersTheCheckDetail)
{
    m_home.server().reply("/v1/models", testing_support::LocalReply { .status = 401, .body = "{}" });
    auto const answer = m_home.apply(m_home.input("opencode"));
    ASSERT_TRUE(answer) << "no answer";
    EXPECT_FALSE(answer->ok);
    EXPECT_THAT(answer->payload, HasSubstr("API key"));
    EXPECT_FALSE(fs::exists(m_home.path(".config")));
}

// The processes whose command line names `program`.
std::vector<std::string> processes_running(fs::path const& program)
{
    std::vector<std::string> found;
    std::error_code error;
    for (auto const& entry : fs::directory_iterator("/proc", error)) {
        std::string const name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::string command = read_file(entry.path() / "cmdline");
        std::ranges::replace(command, '\0', ' ');
        if (command.find(program.string()) != std::string::npos)
            found.push_back(name + ": " + command);
    }
    return found;
}

struct ProbeCase {
    std::string name;
    std::string tool;
    int status = 200; // what the provider answers the model list with
    std::string model = "alpha";
};

class RefusedApplyProbe : public SetupCommands, public testing::WithParamInterface<ProbeCase> { };

// The tool's own program starts while the provider is checked; an apply that goes no further
// leaves none of it running, and writes nothing.
TEST_P(RefusedApplyProbe, LeavesNoToolProgramRunning)
{
    auto const& param = GetParam();
    m_home.install_program(param.tool, "while :; do /bin/sleep 1; done");
    if (param.status != 200)
        m_home.server().reply("/v1/models", testing_support::LocalReply { .status = param.status, .body = "{}" });

    auto const answer = m_home.apply(m_home.input(param.tool, param.model));
    ASSERT_TRUE(answer) << "no answer";
    EXPECT_FALSE(answer->ok);

    fs::path const program = m_home.path("bin/" + param.tool);
    auto const give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::vector<std::string> left = processes_running(program);
    while (!left.empty() && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        left = processes_running(program);
    }
    EXPECT_THAT(left, testing::IsEmpty());
    EXPECT_FALSE(fs::exists(m_home.path(".claude")));
    EXPECT_FALSE(fs::exists(m_home.path(".codex")));
    EXPECT_FALSE(fs::exists(m_home.settings_file()));
}

INSTANTIATE_TEST_SUITE_P(Cases, RefusedApplyProbe,
    testing::Values(ProbeCase { "claude_key_refused", "claude", 401 }, ProbeCase { "codex_key_refused", "codex", 401 },
        ProbeCase { "claude_model_not_listed", "claude", 200, "embed" },
        ProbeCase { "codex_model_not_listed", "codex", 200, "embed" }),
    [](auto const& info) { return info.param.name; });

TEST_F(SetupCommands, OpenCodeWriterFailureAnswersTheGenericTextAndSavesNothing)
{
    fs::path const file = m_home.path(".config/opencode/opencode.json");
    write_file(file, "{ broken");
    testing::internal::CaptureStderr();
    auto const answer = m_home.apply(m_home.input("opencode"), "ko");
    std::string const printed = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(answer) << "no answer";
    EXPECT_FALSE(answer->ok);
    EXPECT_EQ(answer->payload, "도구 설정을 변경하지 못했습니다. 기존 설정을 확인한 뒤 다시 시도해 주세요.");
    EXPECT_THAT(
        printed, testing::StartsWith(fmt::format("write OpenCode config failed: {} 변환 실패: ", file.string())));
    EXPECT_EQ(read_file(file), "{ broken");
    EXPECT_FALSE(m_home.saved_key());
    EXPECT_FALSE(fs::exists(m_home.settings_file()));
}

// OpenCode restore: the file before, and after (nothing: unchanged bytes). A changed file gets a
// backup unless it held the gateway's own provider in plain JSON: the restore keeps everything else
// of it, so such a backup would hold nothing of the user's but another copy of the key.
struct OpenCodeResetCase {
    std::string name;
    std::string before;
    std::optional<std::string> after;
    bool backed_up = true;
};

class OpenCodeRestore : public SetupCommands, public testing::WithParamInterface<OpenCodeResetCase> { };

TEST_P(OpenCodeRestore, RemovesTheSelectionAndTheLumetraProviderOnly)
{
    auto const& param = GetParam();
    fs::path const file = m_home.path(".config/opencode/opencode.jsonc");
    write_file(file, param.before);
    // Legacy exports are not OpenCode's: they stay, and env stays null.
    write_file(m_home.path(".zshrc"),
        "# >>> lumetra-tool managed block >>>\nexport OPENAI_API_KEY=x\n# <<< lumetra-tool managed block <<<\n");

    auto const answer = m_home.restore("opencode");
    ASSERT_TRUE(answer.ok) << answer.payload;
    auto const backup = param.after && param.backed_up
        ? json(m_home.path(".config/opencode/opencode.jsonc.lumetra.bak").string())
        : json();
    EXPECT_EQ(answer.payload,
        fmt::format(R"({{"env":null,"config":{{"path":"{}","backup":{}}},"catalog":null,"claudeModelCount":null,)"
                    R"("notes":["{}"]}})",
            file.string(), backup.dump(), OPENCODE_RESET));
    EXPECT_EQ(read_file(file), param.after.value_or(param.before));
    EXPECT_EQ(fs::exists(m_home.path(".config/opencode/opencode.jsonc.lumetra.bak")), param.after && param.backed_up);
    EXPECT_THAT(read_file(m_home.path(".zshrc")), HasSubstr("OPENAI_API_KEY"));
}

INSTANTIATE_TEST_SUITE_P(Cases, OpenCodeRestore,
    testing::Values(OpenCodeResetCase { "other_providers_only_keep_their_bytes",
                        "// mine\n{ provider: { local: { name: 'Local' } }, plugin: ['x'], }\n", std::nullopt },
        OpenCodeResetCase { "model_of_another_provider_goes", R"({"model":"local/m","theme":"dark"})",
            "{\n  \"theme\": \"dark\"\n}\n" },
        OpenCodeResetCase { "provider_with_only_lumetra_goes",
            R"({"provider":{"lumetra":{"name":"Lumetra"}},"small_model":"lumetra/a"})", "{}\n", false },
        OpenCodeResetCase { "other_providers_stay",
            R"({"provider":{"lumetra":{},"local":{"name":"L"}},"model":"lumetra/a"})",
            "{\n  \"provider\": {\n    \"local\": {\n      \"name\": \"L\"\n    }\n  }\n}\n", false }),
    [](auto const& info) { return info.param.name; });

TEST_F(SetupCommands, OpenCodeRestoreRefusesAProviderThatIsNoObject)
{
    fs::path const file = m_home.path(".config/opencode/opencode.json");
    write_file(file, R"({"provider":[1]})");
    testing::internal::CaptureStderr();
    auto const answer = m_home.restore("opencode");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
        fmt::format("remove OpenCode config failed: {} 변환 실패: provider가 객체가 아닙니다\n", file.string()));
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.payload, GENERIC_ENGLISH);
    EXPECT_EQ(read_file(file), R"({"provider":[1]})");
}

// Which OpenCode file an apply writes and the restore then edits: the one whose values OpenCode lets
// win. Every other file stays as it was.
struct OpenCodeChoiceCase {
    std::string name;
    std::vector<std::string> existing; // Relative to the home folder.
    std::optional<std::string> config; // OPENCODE_CONFIG, relative to the home folder.
    std::optional<std::string> folder; // OPENCODE_CONFIG_DIR, likewise.
    std::string expected;
};

class OpenCodeChoice : public SetupCommands, public testing::WithParamInterface<OpenCodeChoiceCase> { };

TEST_P(OpenCodeChoice, ApplyAndRestoreEditTheFileThatWins)
{
    auto const& param = GetParam();
    std::map<fs::path, std::string> others;
    for (auto const& relative : param.existing) {
        std::string const content = fmt::format(R"({{"model":"mine/m","theme":"{}"}})", relative);
        write_file(m_home.path(relative), content);
        if (relative != param.expected)
            others.emplace(m_home.path(relative), content);
    }
    if (param.config)
        ::setenv("OPENCODE_CONFIG", m_home.path(*param.config).c_str(), 1);
    if (param.folder)
        ::setenv("OPENCODE_CONFIG_DIR", m_home.path(*param.folder).c_str(), 1);
    fs::path const file = m_home.path(param.expected);
    bool const existed = fs::exists(file);

    auto const applied = m_home.apply(m_home.input("opencode"));
    ASSERT_TRUE(applied && applied->ok) << (applied ? applied->payload : "no answer");
    EXPECT_EQ(json::parse(applied->payload)["config"]["path"], file.string());
    json const written = json::parse(read_file(file));
    EXPECT_EQ(written["model"], "lumetra/alpha");
    EXPECT_TRUE(written["provider"].contains("lumetra"));
    for (auto const& [other, content] : others)
        EXPECT_EQ(read_file(other), content) << other;

    auto const restored = m_home.restore("opencode");
    ASSERT_TRUE(restored.ok) << restored.payload;
    EXPECT_EQ(json::parse(restored.payload)["config"]["path"], file.string());
    json const after = json::parse(read_file(file));
    EXPECT_FALSE(after.contains("model")) << after.dump();
    EXPECT_FALSE(after.contains("provider")) << after.dump();
    if (existed) {
        EXPECT_EQ(after["theme"], param.expected);
    }
    for (auto const& [other, content] : others)
        EXPECT_EQ(read_file(other), content) << other;
}

INSTANTIATE_TEST_SUITE_P(Cases, OpenCodeChoice,
    testing::Values(OpenCodeChoiceCase { "default_folder_jsonc_before_json",
                        { ".config/opencode/opencode.json", ".config/opencode/opencode.jsonc" }, {}, {},
                        ".config/opencode/opencode.jsonc" },
        OpenCodeChoiceCase { "chosen_folder_jsonc_before_json",
            { "oc/opencode.json", "oc/opencode.jsonc", ".config/opencode/opencode.jsonc" }, {}, "oc",
            "oc/opencode.jsonc" },
        OpenCodeChoiceCase { "chosen_folder_before_named_file",
            { "named/my.json", "oc/opencode.json", ".config/opencode/opencode.json" }, "named/my.json", "oc",
            "oc/opencode.json" },
        OpenCodeChoiceCase { "named_file_alone", { "named/my.json", ".config/opencode/opencode.jsonc" },
            "named/my.json", {}, "named/my.json" },
        OpenCodeChoiceCase {
            "named_file_missing", { ".config/opencode/opencode.jsonc" }, "named/new.json", {}, "named/new.json" },
        OpenCodeChoiceCase { "chosen_folder_missing", { ".config/opencode/opencode.jsonc" }, {}, "missing/oc",
            "missing/oc/opencode.json" },
        OpenCodeChoiceCase { "chosen_folder_missing_beside_named_file", { "named/my.json" }, "named/my.json",
            "missing/oc", "missing/oc/opencode.json" },
        OpenCodeChoiceCase { "chosen_folder_without_files_beside_missing_named_file", { "oc/notes.txt" },
            "named/new.json", "oc", "oc/opencode.json" }),
    [](auto const& info) { return info.param.name; });

// Claude restore without a picker record: the env rules alone.
struct ClaudeEnvCase {
    std::string name;
    std::string before;
    std::string after;
};

class ClaudeRestoreEnv : public SetupCommands, public testing::WithParamInterface<ClaudeEnvCase> { };

TEST_P(ClaudeRestoreEnv, RemovesTheOverridesWhateverTheirValues)
{
    fs::path const file = m_home.path(".claude/settings.json");
    write_file(file, GetParam().before);
    auto const answer = m_home.restore("claude");
    ASSERT_TRUE(answer.ok) << answer.payload;
    EXPECT_EQ(read_file(file), GetParam().after);
    auto const parsed = json::parse(answer.payload);
    EXPECT_EQ(parsed["notes"], json { CLAUDE_RESET });
    EXPECT_EQ(parsed["env"],
        (json { { "applied", json::array() }, { "skipped", json::array() }, { "failed", json::array() },
            { "target", m_home.path(".zshrc").string() } }));
}

INSTANTIATE_TEST_SUITE_P(Cases, ClaudeRestoreEnv,
    testing::Values(ClaudeEnvCase { "user_variable_stays",
                        R"({"env":{"ANTHROPIC_DEFAULT_SONNET_MODEL_NAME":"x","MY_VAR":"1","ANTHROPIC_API_KEY":"k"}})",
                        "{\n  \"env\": {\n    \"MY_VAR\": \"1\"\n  }\n}\n" },
        ClaudeEnvCase { "env_of_overrides_only_goes",
            R"({"env":{"ANTHROPIC_DEFAULT_MODEL":"x","ANTHROPIC_SMALL_FAST_MODEL":"y"},"theme":"dark"})",
            "{\n  \"theme\": \"dark\"\n}\n" },
        ClaudeEnvCase { "empty_env_stays", R"({"env":{}})", "{\n  \"env\": {}\n}\n" },
        ClaudeEnvCase { "near_names_stay", R"({"env":{"ANTHROPIC_DEFAULT_MODELS":"a","ANTHROPIC_MODEL_NAME":"b"}})",
            "{\n  \"env\": {\n    \"ANTHROPIC_DEFAULT_MODELS\": \"a\",\n    \"ANTHROPIC_MODEL_NAME\": \"b\"\n  "
            "}\n}\n" },
        ClaudeEnvCase { "blank_file_is_an_empty_object", " \n\t", "{}\n" }),
    [](auto const& info) { return info.param.name; });

TEST_F(SetupCommands, ClaudeRestoreKeepsAPickerTheUserChangedAndResetsTheRecord)
{
    m_home.install_claude();
    auto const applied = m_home.apply(m_home.input("claude"));
    ASSERT_TRUE(applied && applied->ok) << (applied ? applied->payload : "no answer");
    fs::path const file = m_home.path(".claude/settings.json");
    auto settings = json::parse(read_file(file));
    settings["modelPicker"] = { { "options", json::array() } };
    write_file(file, settings.dump());

    auto const answer = m_home.restore("claude");
    ASSERT_TRUE(answer.ok) << answer.payload;
    auto const after = json::parse(read_file(file));
    EXPECT_EQ(after["modelPicker"], (json { { "options", json::array() } }));
    EXPECT_FALSE(after.contains("env"));
    EXPECT_EQ(read_file(m_home.path(".claude/lumetra-model-picker-state.json")),
        "{\n  \"version\": 1,\n  \"previous\": null,\n  \"previous_present\": false,\n  \"generated\": null,\n"
        "  \"efforts\": {\n    \"generated\": {}\n  }\n}");
}

TEST_F(SetupCommands, ClaudeApplyTakesOutTheUsersApiKeyAndRestoreKeepsTheRest)
{
    m_home.install_claude();
    fs::path const file = m_home.path(".claude/settings.json");
    std::string const original = "{\"env\": {\"ANTHROPIC_API_KEY\": \"sk-ant-users-own\", \"MY_VAR\": \"1\"},\n"
                                 " \"theme\": \"dark\", \"permissions\": {\"allow\": [\"Bash(ls)\"]}}\n";
    write_file(file, original);

    auto const applied = m_home.apply(m_home.input("claude", "alpha", "sk-gateway"));
    ASSERT_TRUE(applied && applied->ok) << (applied ? applied->payload : "no answer");
    std::string const written = read_file(file);
    EXPECT_FALSE(written.contains("sk-ant-users-own")) << written;
    EXPECT_EQ(json::parse(written)["env"]["ANTHROPIC_AUTH_TOKEN"], "sk-gateway");
    fs::path const backup = m_home.path(".claude/settings.json.lumetra.bak");
    EXPECT_EQ(json::parse(applied->payload)["config"]["backup"], backup.string());
    EXPECT_EQ(read_file(backup), original);

    auto const restored = m_home.restore("claude");
    ASSERT_TRUE(restored.ok) << restored.payload;
    json expected = json::parse(original);
    expected["env"].erase("ANTHROPIC_API_KEY");
    EXPECT_EQ(read_file(file), expected.dump(2) + "\n");
}

TEST_F(SetupCommands, RestoreWithoutTheToolFileStillCleansTheShellFile)
{
    write_file(m_home.path(".zshrc"),
        "# >>> lumetra-tool managed block >>>\nexport ANTHROPIC_BASE_URL=x\n# <<< lumetra-tool managed block <<<\n");
    auto const answer = m_home.restore("claude");
    ASSERT_TRUE(answer.ok) << answer.payload;
    auto const parsed = ordered_json::parse(answer.payload);
    EXPECT_TRUE(parsed["config"].is_null());
    EXPECT_EQ(parsed["env"]["applied"], ordered_json { "ANTHROPIC_BASE_URL" });
    ASSERT_EQ(parsed["notes"].size(), 3U);
    EXPECT_EQ(parsed["notes"][0], CLAUDE_RESET);
    EXPECT_EQ(read_file(m_home.path(".zshrc")), "");
    EXPECT_FALSE(fs::exists(m_home.path(".claude")));
}

TEST_F(SetupCommands, RestoreCleanupFailureIsASuccessWithoutEnv)
{
    write_file(m_home.path(".zshrc"), BROKEN_ZSHRC);
    auto const answer = m_home.restore("claude", "en");
    ASSERT_TRUE(answer.ok) << answer.payload;
    auto const parsed = ordered_json::parse(answer.payload);
    EXPECT_TRUE(parsed["env"].is_null());
    EXPECT_EQ(parsed["notes"], (ordered_json { CLAUDE_RESET, CLEANUP_FAILED_NOTE }));
}

struct RestoreFailureCase {
    std::string name;
    std::string tool;
    std::string locale;
    std::string settings; // written to .claude/settings.json when not empty
    std::string answer;
    std::string printed;
};

class RestoreFailure : public SetupCommands, public testing::WithParamInterface<RestoreFailureCase> { };

TEST_P(RestoreFailure, AnswersOneTextAndChangesNothing)
{
    auto const& param = GetParam();
    if (!param.settings.empty())
        write_file(m_home.path(".claude/settings.json"), param.settings);
    write_file(m_home.path(".zshrc"),
        "# >>> lumetra-tool managed block >>>\nexport ANTHROPIC_MODEL=x\n# <<< lumetra-tool managed block <<<\n");
    testing::internal::CaptureStderr();
    auto const answer = m_home.restore(param.tool, param.locale);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), param.printed);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.payload, param.answer);
    EXPECT_THAT(read_file(m_home.path(".zshrc")), HasSubstr("ANTHROPIC_MODEL")) << "no cleanup after a failure";
    if (!param.settings.empty()) {
        EXPECT_EQ(read_file(m_home.path(".claude/settings.json")), param.settings);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, RestoreFailure,
    testing::Values(RestoreFailureCase { "unknown_tool", "Claude", "en", "", "Unsupported tool: Claude", "" },
        RestoreFailureCase { "unknown_tool_korean", "vim", "ko", "", "지원하지 않는 도구입니다: vim", "" },
        RestoreFailureCase { "root_not_object", "claude", "en", "[1]", GENERIC_ENGLISH,
            "remove Claude config failed: Claude settings.json 최상위가 객체가 아닙니다\n" },
        RestoreFailureCase { "env_not_object", "claude", "ko", R"({"env":"x"})",
            "도구 설정을 변경하지 못했습니다. 기존 설정을 확인한 뒤 다시 시도해 주세요.",
            "remove Claude config failed: Claude settings.json의 env가 객체가 아닙니다\n" }),
    [](auto const& info) { return info.param.name; });

// Codex's own catalog as `codex debug models --bundled` prints it: a window for beta only.
constexpr char const* FAKE_CODEX = R"(if [ "$1 $2 $3" = "debug models --bundled" ]; then
  echo '{"models":[{"slug":"beta","context_window":64000,"max_context_window":64000}]}'
else
  exit 2
fi)";

TEST_F(SetupCommands, CodexApplyWritesConfigAndCatalogFromTheVerifiedModels)
{
    m_home.install_program("codex", FAKE_CODEX);
    json input = m_home.input("codex", " beta ");
    input["requiresOpenaiAuth"] = true;
    auto const answer = m_home.apply(input);
    ASSERT_TRUE(answer) << "no answer";
    ASSERT_TRUE(answer->ok) << answer->payload;
    fs::path const config = m_home.path(".codex/config.toml");
    fs::path const catalog = m_home.path(".codex/model-catalogs/lumetra-models.json");
    EXPECT_EQ(answer->payload,
        fmt::format(R"({{"env":null,"config":{{"path":"{}","backup":null}},)"
                    R"("catalog":{{"path":"{}","backup":null,"modelCount":2,"defaultContextCount":0}},)"
                    R"("claudeModelCount":null,"notes":["{}"]}})",
            config.string(), catalog.string(), CODEX_RESTART));

    auto const document = toml::parse(read_file(config));
    ASSERT_TRUE(document) << document.error();
    EXPECT_EQ(*document->find({ "model" })->as_string(), " beta ");
    EXPECT_EQ(*document->find({ "model_provider" })->as_string(), "lumetra");
    EXPECT_EQ(*document->find({ "model_catalog_json" })->as_string(), catalog.string());
    EXPECT_EQ(*document->find({ "model_providers", "lumetra", "experimental_bearer_token" })->as_string(), "sk-live");

    // The page's own list never reaches the catalog: only the provider's chat models do.
    auto const entries = json::parse(read_file(catalog))["models"];
    std::vector<std::string> slugs;
    for (auto const& entry : entries)
        slugs.push_back(entry["slug"]);
    EXPECT_EQ(slugs, (std::vector<std::string> { "beta", "alpha" }));

    EXPECT_EQ(m_home.saved_key(), "sk-live");
    auto const settings = store::load_settings();
    EXPECT_EQ(settings->models.at("codex"), " beta ");
    EXPECT_TRUE(settings->requires_openai_auth);
}

TEST_F(SetupCommands, CodexApplyWithAFailedCleanupKeepsTheInputsUnsaved)
{
    write_file(m_home.path(".zshrc"), "# >>> lumetra-tool managed block >>>\nexport OPENAI_API_KEY=old\n");
    auto const answer = m_home.apply(m_home.input("codex"));
    ASSERT_TRUE(answer && answer->ok) << (answer ? answer->payload : "no answer");
    auto const parsed = json::parse(answer->payload);
    EXPECT_TRUE(parsed["env"].is_null());
    EXPECT_EQ(parsed["notes"], (json { CLEANUP_FAILED_NOTE, NOT_SAVED_NOTE, CODEX_RESTART }));
    EXPECT_FALSE(m_home.saved_key());
    EXPECT_FALSE(fs::exists(m_home.settings_file()));
    EXPECT_TRUE(fs::exists(m_home.path(".codex/config.toml")));
}

// Codex restore: config.toml before, the ownership record (none: no file), and the file after.
struct CodexResetCase {
    std::string name;
    std::string before; // "{catalog}" stands for the managed catalog's path
    std::optional<std::string> previous_catalog;
    bool record = true;
    std::string after;
};

class CodexRestore : public SetupCommands, public testing::WithParamInterface<CodexResetCase> { };

std::string with_catalog(std::string text, std::string const& catalog)
{
    for (auto at = text.find("{catalog}"); at != std::string::npos; at = text.find("{catalog}"))
        text.replace(at, 9, catalog);
    return text;
}

TEST_P(CodexRestore, ResetsTheSelectionAndPutsBackTheUsersCatalog)
{
    auto const& param = GetParam();
    std::string const catalog = m_home.path(".codex/model-catalogs/lumetra-models.json").string();
    fs::path const config = m_home.path(".codex/config.toml");
    write_file(config, with_catalog(param.before, catalog));
    if (param.record) {
        auto const record = config::write_catalog_ownership({ 1, catalog, param.previous_catalog });
        ASSERT_TRUE(record);
        write_file(m_home.path(".codex/model-catalogs/lumetra-models-state.json"), *record);
    }

    auto const answer = m_home.restore("codex");
    ASSERT_TRUE(answer.ok) << answer.payload;
    EXPECT_EQ(read_file(config), with_catalog(param.after, catalog));
    auto const parsed = ordered_json::parse(answer.payload);
    EXPECT_EQ(parsed["config"]["path"], config.string());
    EXPECT_EQ(parsed["notes"], ordered_json { CODEX_RESET });
    EXPECT_EQ(parsed["env"]["target"], m_home.path(".zshrc").string());
}

INSTANTIATE_TEST_SUITE_P(Cases, CodexRestore,
    testing::Values(CodexResetCase { "previous_catalog_comes_back",
                        "# mine\nmodel = \"alpha\"\nmodel_provider = \"lumetra\"\nmodel_catalog_json = \"{catalog}\"\n"
                        "\n[model_providers.lumetra]\nname = \"Lumetra\"\n",
                        "/home/me/catalog.json", true,
                        "# mine\nmodel = \"alpha\"\nmodel_catalog_json = \"/home/me/catalog.json\"\n"
                        "\n[model_providers.lumetra]\nname = \"Lumetra\"\n" },
        CodexResetCase { "no_previous_catalog_removes_the_key",
            "model_provider = \"lumetra\"\nmodel_auto_compact_token_limit = 9\nmodel_catalog_json = \"{catalog}\"\n",
            std::nullopt, true, "" },
        CodexResetCase { "another_provider_keeps_its_selection",
            "model_provider = \"openai\"\nmodel_auto_compact_token_limit = 9\nmodel_catalog_json = \"{catalog}\"\n",
            "/x.json", true,
            "model_provider = \"openai\"\nmodel_auto_compact_token_limit = 9\nmodel_catalog_json = \"/x.json\"\n" },
        CodexResetCase { "compaction_limit_written_as_a_table_goes_whole",
            "model = \"alpha\"\nmodel_provider = \"lumetra\"\nmodel_catalog_json = \"{catalog}\"\n\n# limit\n"
            "[model_auto_compact_token_limit]\ntokens = 9\n\n[model_auto_compact_token_limit.more]\nx = 1\n\n"
            "[profiles.fast]\nmodel = \"o4\"\n",
            std::nullopt, true, "model = \"alpha\"\n\n\n[profiles.fast]\nmodel = \"o4\"\n" },
        CodexResetCase { "users_own_catalog_needs_no_record",
            "model_provider = \"lumetra\"\nmodel_catalog_json = \"/mine.json\" # own\n", std::nullopt, false,
            "model_catalog_json = \"/mine.json\" # own\n" }),
    [](auto const& info) { return info.param.name; });

TEST_F(SetupCommands, CodexRestoreRefusesAManagedCatalogWithoutItsRecord)
{
    std::string const catalog = m_home.path(".codex/model-catalogs/lumetra-models.json").string();
    std::string const before = fmt::format("model_provider = \"lumetra\"\nmodel_catalog_json = \"{}\"\n", catalog);
    write_file(m_home.path(".codex/config.toml"), before);
    testing::internal::CaptureStderr();
    auto const answer = m_home.restore("codex");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
        "remove Codex config failed: Lumetra catalog ownership record is missing; cannot safely restore\n");
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.payload, GENERIC_ENGLISH);
    EXPECT_EQ(read_file(m_home.path(".codex/config.toml")), before);
    EXPECT_FALSE(fs::exists(m_home.path(".codex/config.toml.lumetra.bak")));
}

TEST_F(SetupCommands, CodexRestoreWithoutConfigAnswersTheNoteAndTheCleanup)
{
    write_file(m_home.path(".zshrc"),
        "# >>> lumetra-tool managed block >>>\nexport OPENAI_API_KEY=x\n# <<< lumetra-tool managed block <<<\n");
    auto const answer = m_home.restore("codex", "ko");
    ASSERT_TRUE(answer.ok) << answer.payload;
    auto const parsed = ordered_json::parse(answer.payload);
    EXPECT_TRUE(parsed["config"].is_null());
    EXPECT_EQ(parsed["env"]["applied"], ordered_json { "OPENAI_API_KEY" });
    ASSERT_EQ(parsed["notes"].size(), 3U);
    EXPECT_EQ(parsed["notes"][0],
        "Codex의 활성 Lumetra provider 선택을 초기화했습니다. Lumetra provider 정의와 모델 설정은 유지됩니다. Codex "
        "CLI를 다시 실행하면 공식 OAuth 로그인을 사용합니다.");
    EXPECT_FALSE(fs::exists(m_home.path(".codex")));
}

// The user's own settings of each tool, applied to and then restored. What a restore keeps of the
// apply on purpose is listed per tool below; everything else must be the user's again.
TEST_F(SetupCommands, ApplyThenRestoreGivesTheUsersValuesBack)
{
    m_home.install_claude();
    m_home.install_program("codex", FAKE_CODEX);

    fs::path const codex = m_home.path(".codex/config.toml");
    std::string const codex_before
        = "# my Codex settings\nmodel = \"gpt-5\"\n"
          "model_catalog_json = \"/home/me/catalog.json\"\napproval_policy = \"on-request\"\n"
          "\n[model_providers.other]\nname = \"Other\"\nbase_url = \"http://127.0.0.1:1/v1\"\n"
          "\n[profiles.fast]\nmodel = \"o4-mini\" # quick\n";
    write_file(codex, codex_before);

    fs::path const opencode = m_home.path(".config/opencode/opencode.json");
    json const opencode_before = { { "$schema", "https://opencode.ai/config.json" }, { "theme", "tokyo" },
        { "provider",
            { { "local", { { "name", "Local" }, { "options", { { "baseURL", "http://127.0.0.1:1" } } } } } } },
        { "plugin", json::array({ "p" }) } };
    write_file(opencode, opencode_before.dump(2));

    fs::path const claude = m_home.path(".claude/settings.json");
    json const picker = { { "options", json::array({ { { "model", "opus" } } }) } };
    json const claude_before = { { "theme", "light" }, { "env", { { "MY_TOKEN", "t" } } }, { "modelPicker", picker },
        { "modelSettings", { { "alpha", { { "effortLevel", "low" } } } } } };
    write_file(claude, claude_before.dump(2));

    for (auto const* tool : { "codex", "opencode", "claude" }) {
        auto const applied = m_home.apply(m_home.input(tool));
        ASSERT_TRUE(applied && applied->ok) << tool << ": " << (applied ? applied->payload : "no answer");
    }
    EXPECT_NE(read_file(codex), codex_before);
    EXPECT_NE(json::parse(read_file(opencode)), opencode_before);
    EXPECT_NE(json::parse(read_file(claude)), claude_before);

    for (auto const* tool : { "codex", "opencode", "claude" }) {
        auto const restored = m_home.restore(tool);
        ASSERT_TRUE(restored.ok) << tool << ": " << restored.payload;
    }

    // Kept on purpose for Codex: the `model_providers.lumetra` definition and `model` (the apply's
    // model), so switching back needs no new apply; the catalog and its ownership record stay on disk.
    // Everything else, comments and layout included, is the user's again.
    std::string const codex_after = read_file(codex);
    EXPECT_THAT(codex_after, HasSubstr("# my Codex settings\nmodel = \"alpha\"\n"));
    EXPECT_THAT(codex_after, HasSubstr("model_catalog_json = \"/home/me/catalog.json\"\n"));
    EXPECT_THAT(codex_after, HasSubstr("\n[profiles.fast]\nmodel = \"o4-mini\" # quick\n"));
    auto const after_document = toml::parse(codex_after);
    auto const before_document = toml::parse(codex_before);
    ASSERT_TRUE(after_document && before_document);
    auto restored = after_document->to_table();
    auto& providers = restored.find("model_providers")->as_table()->entries();
    ASSERT_EQ(providers.size(), 2U);
    EXPECT_EQ(providers[1].first, "lumetra");
    providers.pop_back();
    *restored.find("model") = toml::Value("gpt-5");
    EXPECT_EQ(restored, before_document->to_table());
    EXPECT_TRUE(fs::exists(m_home.path(".codex/model-catalogs/lumetra-models.json")));
    EXPECT_TRUE(fs::exists(m_home.path(".codex/model-catalogs/lumetra-models-state.json")));

    // Kept on purpose for OpenCode and Claude Code: the file is printed in the writer's canonical form
    // (sorted keys, two spaces), so the values come back, not the bytes. For all three the saved key
    // and inputs stay for the next apply.
    EXPECT_EQ(json::parse(read_file(opencode)), opencode_before);
    EXPECT_EQ(json::parse(read_file(claude)), claude_before);
    EXPECT_EQ(m_home.saved_key(), "sk-live");
    EXPECT_EQ(store::load_settings()->tool, "claude");
}

} // namespace
} // namespace lumetra
