// What the user had is never lost: a pipe, socket, folder or device in the place of a file is refused
// at once and changes nothing; backups keep the user's own text across the application's changes;
// overlapping saves of the settings file keep every input.

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "integration/setup_fixture.hpp"
#include "support/file_fixture.hpp"

namespace lumetra::file_safety_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::HasSubstr;
using testing_support::CommandAnswer;
using testing_support::read_file;
using testing_support::SetupHome;
using testing_support::write_file;

constexpr char const* GENERIC_ENGLISH
    = "Could not update the tool settings. Check the existing configuration and try again.";
constexpr char const* CLEANUP_FAILED_NOTE = "Could not clean up legacy environment variables.";
constexpr char const* SAVE_FAILED_NOTE
    = "Settings were applied, but the entered values could not be saved. Apply the settings again.";
constexpr char const* APP_FOLDER = "Library/Application Support/lumetra-tool";

// Answers the version probe, prints a template catalog, and accepts MCP registrations.
constexpr char const* FAKE_CLAUDE = R"(case "$1" in
  --version) echo '2.1.300 (Claude Code)' ;;
  mcp) exit 0 ;;
  *) exit 2 ;;
esac)";
constexpr char const* FAKE_CODEX = R"(if [ "$1 $2 $3" = "debug models --bundled" ]; then
  echo '{"models":[{"slug":"beta","context_window":64000,"max_context_window":64000}]}'
elif [ "$1" = "mcp" ]; then
  exit 0
else
  exit 2
fi)";

// Every entry under the home folder: its type, and for a file its bytes, for a link its target.
// The application's own folder is left out where a command may rightly write its records there.
std::map<std::string, std::string> home_tree(fs::path const& home, bool with_app_folder)
{
    std::map<std::string, std::string> tree;
    for (auto it = fs::recursive_directory_iterator(home); it != fs::recursive_directory_iterator(); ++it) {
        std::string const relative = fs::relative(it->path(), home).string();
        if (!with_app_folder && relative.starts_with(APP_FOLDER)) {
            continue;
        }
        auto const status = it->symlink_status();
        if (fs::is_symlink(status))
            tree[relative] = "link:" + fs::read_symlink(it->path()).string();
        else if (fs::is_regular_file(status))
            tree[relative] = "file:" + read_file(it->path());
        else if (fs::is_directory(status))
            tree[relative] = "folder";
        else
            tree[relative] = "other";
    }
    return tree;
}

enum class Kind { Fifo, Socket, Folder, LinkToFifo, LinkToSocket, LinkToFolder, LinkToDevice };

std::string kind_name(Kind kind)
{
    switch (kind) {
    case Kind::Fifo:
        return "fifo";
    case Kind::Socket:
        return "socket";
    case Kind::Folder:
        return "folder";
    case Kind::LinkToFifo:
        return "link_to_fifo";
    case Kind::LinkToSocket:
        return "link_to_socket";
    case Kind::LinkToFolder:
        return "link_to_folder";
    case Kind::LinkToDevice:
        return "link_to_device";
    }
    return "unknown";
}

// A bound socket stays a socket on disk after its descriptor is closed.
void make_socket(fs::path const& path)
{
    int const fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    ASSERT_LT(path.native().size(), sizeof address.sun_path) << path;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
    ::close(fd);
}

// Puts the special thing in the file's place; a link's target lies in a folder of its own.
void replace_with(fs::path const& path, Kind kind, fs::path const& elsewhere)
{
    fs::remove_all(path);
    fs::create_directories(path.parent_path());
    fs::create_directories(elsewhere);
    switch (kind) {
    case Kind::Fifo:
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
        return;
    case Kind::Socket:
        make_socket(path);
        return;
    case Kind::Folder:
        fs::create_directory(path);
        return;
    case Kind::LinkToFifo:
        ASSERT_EQ(::mkfifo((elsewhere / "pipe").c_str(), 0600), 0);
        fs::create_symlink(elsewhere / "pipe", path);
        return;
    case Kind::LinkToSocket:
        make_socket(elsewhere / "socket");
        fs::create_symlink(elsewhere / "socket", path);
        return;
    case Kind::LinkToFolder:
        fs::create_directory(elsewhere / "folder");
        fs::create_symlink(elsewhere / "folder", path);
        return;
    case Kind::LinkToDevice:
        fs::create_symlink("/dev/null", path);
        return;
    }
}

struct SpecialCase {
    std::string_view name;
    std::string_view tool;
    std::string_view file; // Relative to the home folder.
    bool apply_fails; // Else the apply answers success with `apply_note`.
    std::string_view apply_note;
    bool restore_fails; // Else the restore answers success with `restore_note` (when given).
    std::string_view restore_note;
};

constexpr SpecialCase SPECIAL_FILES[] = {
    { "codex_config", "codex", ".codex/config.toml", true, "", true, "" },
    { "codex_record", "codex", ".codex/model-catalogs/lumetra-models-state.json", true, "", true, "" },
    { "codex_catalog", "codex", ".codex/model-catalogs/lumetra-models.json", true, "", false, "" },
    { "claude_settings", "claude", ".claude/settings.json", true, "", true, "" },
    { "claude_picker_state", "claude", ".claude/lumetra-model-picker-state.json", true, "", true, "" },
    { "opencode_config", "opencode", ".config/opencode/opencode.json", true, "", true, "" },
    { "zshrc", "claude", ".zshrc", false, CLEANUP_FAILED_NOTE, false, CLEANUP_FAILED_NOTE },
    { "app_settings", "opencode", "Library/Application Support/lumetra-tool/settings.json", false, SAVE_FAILED_NOTE,
        false, "" },
};

constexpr Kind KINDS[] = { Kind::Fifo, Kind::Socket, Kind::Folder, Kind::LinkToFifo, Kind::LinkToSocket,
    Kind::LinkToFolder, Kind::LinkToDevice };

class FileSafety : public testing::Test {
protected:
    FileSafety()
    {
        m_home.install_program("claude", FAKE_CLAUDE);
        m_home.install_program("codex", FAKE_CODEX);
    }

    SetupHome m_home;
};

class SpecialFile : public FileSafety, public testing::WithParamInterface<std::tuple<SpecialCase, Kind>> { };

TEST_P(SpecialFile, IsRefusedAtOnceAndNothingChanges)
{
    auto const& [test, kind] = GetParam();
    std::string const tool(test.tool);
    // The tool set up once, so that every record and backup is there to be read.
    write_file(m_home.path(".zshrc"), "alias ll='ls -l'\n");
    auto const first = m_home.apply(m_home.input(tool, "alpha"));
    ASSERT_TRUE(first && first->ok) << (first ? first->payload : "no answer");

    fs::path const file = m_home.path(test.file);
    replace_with(file, kind, m_home.path("elsewhere"));
    auto const special = fs::symlink_status(file).type();
    auto const before = home_tree(m_home.path(""), false);

    testing::internal::CaptureStderr();
    auto const applied = m_home.apply(m_home.input(tool, "beta", "sk-other"));
    std::string const apply_errors = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(applied) << "the apply did not answer";
    if (test.apply_fails) {
        EXPECT_FALSE(applied->ok);
        EXPECT_EQ(applied->payload, GENERIC_ENGLISH);
        EXPECT_THAT(apply_errors, HasSubstr(file.parent_path().string())) << "the detail names the place";
        EXPECT_EQ(home_tree(m_home.path(""), false), before);
    } else {
        ASSERT_TRUE(applied->ok) << applied->payload;
        EXPECT_THAT(json::parse(applied->payload)["notes"], testing::Contains(test.apply_note));
    }
    EXPECT_EQ(fs::symlink_status(file).type(), special);

    auto const restore_before = home_tree(m_home.path(""), false);
    testing::internal::CaptureStderr();
    auto const restored = m_home.restore(tool);
    (void)testing::internal::GetCapturedStderr();
    if (test.restore_fails) {
        EXPECT_FALSE(restored.ok);
        EXPECT_THAT(restored.payload, HasSubstr(GENERIC_ENGLISH));
        EXPECT_EQ(home_tree(m_home.path(""), false), restore_before);
    } else {
        ASSERT_TRUE(restored.ok) << restored.payload;
        if (!test.restore_note.empty()) {
            EXPECT_THAT(json::parse(restored.payload)["notes"], testing::Contains(test.restore_note));
        }
    }
    EXPECT_EQ(fs::symlink_status(file).type(), special);

    // The page's start-up load answers at once too, and it fails only for its own file.
    auto const loaded = testing_support::call_immediate("load_settings", json::object());
    EXPECT_EQ(loaded.ok, test.name != "app_settings") << loaded.payload;
}

INSTANTIATE_TEST_SUITE_P(Places, SpecialFile,
    testing::Combine(testing::ValuesIn(SPECIAL_FILES), testing::ValuesIn(KINDS)), [](auto const& info) {
        return std::string(std::get<0>(info.param).name) + "_" + kind_name(std::get<1>(info.param));
    });

// ---- backups keep the user's own text ---------------------------------------------------------

struct UserFile {
    std::string_view tool;
    std::string_view file;
    std::string_view original;
    std::string_view edited; // The user's change between two applies.
};

constexpr UserFile USER_FILES[] = {
    { "claude", ".claude/settings.json",
        R"({
  "env": {
    "ANTHROPIC_API_KEY": "sk-ant-users-own",
    "DISABLE_TELEMETRY": "1"
  },
  "modelPicker": ["opus", "sonnet"],
  "theme": "dark"
}
)",
        R"({"theme": "light", "env": {"ANTHROPIC_API_KEY": "sk-ant-edited"}})" },
    { "codex", ".codex/config.toml",
        R"(# My own Codex settings; keep the comments.
model = "o3"  # the one I like
approval_policy = "on-request"

[profiles.fast]
model = "o4-mini"
)",
        "# edited by hand\nmodel = \"gpt-5\"\n" },
    { "opencode", ".config/opencode/opencode.json",
        R"({
  // My providers, with comments.
  "$schema": "https://opencode.ai/config.json",
  "model": "anthropic/claude-sonnet",
  "small_model": "anthropic/claude-haiku", /* cheap one */
  "provider": {"anthropic": {}},
}
)",
        "{\n  // edited\n  \"small_model\": \"openai/gpt-5-mini\",\n}\n" },
};

class UserBackup : public FileSafety, public testing::WithParamInterface<UserFile> { };

TEST_P(UserBackup, HoldsTheUsersOriginalAfterEveryOwnChange)
{
    auto const& user = GetParam();
    std::string const tool(user.tool);
    fs::path const file = m_home.path(user.file);
    write_file(file, std::string(user.original));
    fs::path backup = file;
    backup += ".lumetra.bak";

    auto expect_ok = [](CommandAnswer const& answer) { EXPECT_TRUE(answer.ok) << answer.payload; };
    auto apply = [&](std::string model) {
        auto answer = m_home.apply(m_home.input(tool, std::move(model)));
        ASSERT_TRUE(answer) << "no answer";
        expect_ok(*answer);
    };
    apply("alpha");
    expect_ok(m_home.restore(tool));
    apply("alpha");
    apply("beta");
    expect_ok(m_home.restore(tool));
    EXPECT_EQ(read_file(backup), user.original);
    EXPECT_NE(read_file(file), user.original) << "the restore changed the file, so the backup was due";

    // What the user writes between two applies is their text now, and the next backup holds it.
    apply("alpha");
    write_file(file, std::string(user.edited));
    apply("beta");
    EXPECT_EQ(read_file(backup), user.edited);
    apply("alpha");
    EXPECT_EQ(read_file(backup), user.edited);
}

INSTANTIATE_TEST_SUITE_P(
    Tools, UserBackup, testing::ValuesIn(USER_FILES), [](auto const& info) { return std::string(info.param.tool); });

// The same sequence for every tool, whatever became of the record of the application's own outputs
// and whether the tool rewrote its file after an apply: the user's original stays recoverable, and
// after the last restore the key is on disk only where a restore keeps it (Codex's provider table).
enum class Record { Intact, Deleted, Damaged, Folder };
enum class ToolRewrite { None, AfterEachApply };

struct BackupSequence {
    UserFile user;
    bool user_had_a_file;
    Record record;
    ToolRewrite rewrite;
};

std::string sequence_name(BackupSequence const& sequence)
{
    constexpr char const* RECORDS[] = { "record_intact", "record_deleted", "record_damaged", "record_a_folder" };
    return fmt::format("{}_{}_{}{}", sequence.user.tool, sequence.user_had_a_file ? "users_file" : "no_file",
        RECORDS[static_cast<int>(sequence.record)],
        sequence.rewrite == ToolRewrite::AfterEachApply ? "_tool_rewrites" : "");
}

// What the tool itself does to its file at its next start: OpenCode adds its schema, Claude Code
// writes the file back with its own layout, Codex appends a table of its own.
void rewrite_as_the_tool(std::string_view tool, fs::path const& file)
{
    std::string const text = read_file(file);
    if (tool == "opencode") {
        auto config = json::parse(text);
        config["$schema"] = "https://opencode.ai/config.json";
        write_file(file, config.dump(4));
    } else if (tool == "claude") {
        write_file(file, json::parse(text).dump(4) + "\n");
    } else if (!text.contains("[projects.\"/work\"]")) {
        // Once: Codex keeps the table it wrote, like any other.
        write_file(file, text + "\n[projects.\"/work\"]\ntrust_level = \"trusted\"\n");
    }
}

// The user's own change while the gateway's entries are in the file.
void edit_as_the_user(std::string_view tool, fs::path const& file)
{
    std::string const text = read_file(file);
    if (tool == "codex") {
        write_file(file, "# a note of mine\n" + text);
        return;
    }
    auto config = json::parse(text);
    config["theme"] = "mine";
    write_file(file, config.dump(2));
}

class BackupRule : public FileSafety, public testing::WithParamInterface<BackupSequence> { };

TEST_P(BackupRule, KeepsTheUsersOriginalAndNoExtraCopyOfTheKey)
{
    auto const& sequence = GetParam();
    std::string const tool(sequence.user.tool);
    fs::path const file = m_home.path(sequence.user.file);
    fs::path backup = file;
    backup += ".lumetra.bak";
    if (sequence.user_had_a_file)
        write_file(file, std::string(sequence.user.original));
    fs::path const record = m_home.path("Library/Application Support/lumetra-tool/written-digests.json");

    auto before_command = [&] {
        std::error_code ignored;
        switch (sequence.record) {
        case Record::Intact:
            return;
        case Record::Deleted:
            fs::remove_all(record, ignored);
            return;
        case Record::Damaged:
            fs::remove_all(record, ignored);
            write_file(record, "{\"version\": 1, \"files\": ");
            return;
        case Record::Folder:
            fs::remove_all(record, ignored);
            fs::create_directories(record);
            return;
        }
    };
    auto apply = [&](std::string model) {
        before_command();
        auto answer = m_home.apply(m_home.input(tool, std::move(model)));
        ASSERT_TRUE(answer && answer->ok) << (answer ? answer->payload : "no answer");
        if (sequence.rewrite == ToolRewrite::AfterEachApply)
            rewrite_as_the_tool(tool, file);
    };
    auto restore = [&] {
        before_command();
        auto const answer = m_home.restore(tool);
        ASSERT_TRUE(answer.ok) << answer.payload;
    };

    apply("alpha");
    restore();
    apply("alpha");
    edit_as_the_user(tool, file);
    apply("beta");
    restore();

    if (sequence.user_had_a_file) {
        bool const recoverable
            = read_file(backup) == sequence.user.original || read_file(file) == sequence.user.original;
        EXPECT_TRUE(recoverable) << "file:\n" << read_file(file) << "\nbackup:\n" << read_file(backup);
    }
    for (auto const& entry : fs::recursive_directory_iterator(m_home.path(""))) {
        if (!entry.is_regular_file() || entry.path().parent_path() == m_home.path("bin"))
            continue;
        if (tool == "codex" && entry.path() == file)
            continue; // A restore keeps the provider table, key included.
        EXPECT_THAT(read_file(entry.path()), testing::Not(HasSubstr("sk-live")))
            << entry.path() << " holds the key after the restore";
    }
}

std::vector<BackupSequence> backup_sequences()
{
    std::vector<BackupSequence> sequences;
    for (auto const& user : USER_FILES) {
        for (bool const had_file : { true, false }) {
            for (auto const record : { Record::Intact, Record::Deleted, Record::Damaged, Record::Folder }) {
                for (auto const rewrite : { ToolRewrite::None, ToolRewrite::AfterEachApply })
                    sequences.push_back(BackupSequence { user, had_file, record, rewrite });
            }
        }
    }
    return sequences;
}

INSTANTIATE_TEST_SUITE_P(Sequences, BackupRule, testing::ValuesIn(backup_sequences()),
    [](auto const& info) { return sequence_name(info.param); });

TEST_F(FileSafety, ShellBackupKeepsTheUsersFileAcrossTwoCleanups)
{
    std::string const original = "alias ll='ls -l'\n"
                                 "# >>> lumetra-tool managed block >>>\n"
                                 "export OPENAI_API_KEY=sk-old\n"
                                 "export ANTHROPIC_API_KEY=sk-ant-old\n"
                                 "export PATH=/opt/bin:$PATH\n"
                                 "# <<< lumetra-tool managed block <<<\n";
    write_file(m_home.path(".zshrc"), original);
    auto const codex = m_home.apply(m_home.input("codex"));
    ASSERT_TRUE(codex && codex->ok) << (codex ? codex->payload : "no answer");
    auto const claude = m_home.apply(m_home.input("claude"));
    ASSERT_TRUE(claude && claude->ok) << (claude ? claude->payload : "no answer");

    EXPECT_EQ(read_file(m_home.path(".zshrc")),
        "alias ll='ls -l'\n# >>> lumetra-tool managed block >>>\nexport PATH=/opt/bin:$PATH\n"
        "# <<< lumetra-tool managed block <<<\n");
    EXPECT_EQ(read_file(m_home.path(".zshrc.zshrc.lumetra.bak")), original);
}

TEST_F(FileSafety, LeftoverTemporaryFilesOfADeadWriterGoOthersStay)
{
    fs::path const settings = m_home.path(".claude/settings.json");
    write_file(settings, "{}\n");
    // A process id that cannot be running: above the kernel's largest.
    std::vector<std::string> const leftovers { ".settings.json.lumetra-4194305-1765843200000000000-0.tmp",
        ".settings.json.lumetra.bak.lumetra-4194305-1765843200000000000-3.tmp" };
    std::vector<std::string> const others { ".settings.json.lumetra-1-1765843200000000000-0.tmp",
        ".settings.json.lumetra-4194305-x-0.tmp", ".other.json.lumetra-4194305-1765843200000000000-0.tmp",
        "settings.json.lumetra-4194305-1765843200000000000-0.tmp", "notes.tmp" };
    for (auto const& name : leftovers)
        write_file(settings.parent_path() / name, R"({"env":{"ANTHROPIC_AUTH_TOKEN":"sk-live"}})");
    for (auto const& name : others)
        write_file(settings.parent_path() / name, "mine");
    // A writer is known by the lock it holds, not by its process id: this process's own id is an
    // earlier launch's in a sandbox, and the file of a writer that still runs stays, whatever its id.
    std::string const own_earlier_life = fmt::format(".settings.json.lumetra-{}-1765843200000000000-1.tmp", ::getpid());
    write_file(settings.parent_path() / own_earlier_life, R"({"env":{"ANTHROPIC_AUTH_TOKEN":"sk-live"}})");
    testing_support::HeldByLiveWriter const live_writer(settings.parent_path() / others[0]);
    write_file(m_home.path(".lumetra-tool-4194305-1765843200000000000-0.tmp"), "export A=1\n");
    write_file(m_home.path(".zshrc"),
        "# >>> lumetra-tool managed block >>>\nexport ANTHROPIC_API_KEY=x\n# <<< lumetra-tool managed block <<<\n");

    auto const answer = m_home.apply(m_home.input("claude"));
    ASSERT_TRUE(answer && answer->ok) << (answer ? answer->payload : "no answer");
    for (auto const& name : leftovers)
        EXPECT_FALSE(fs::exists(settings.parent_path() / name)) << name;
    EXPECT_FALSE(fs::exists(settings.parent_path() / own_earlier_life));
    for (auto const& name : others)
        EXPECT_EQ(read_file(settings.parent_path() / name), "mine") << name;
    EXPECT_FALSE(fs::exists(m_home.path(".lumetra-tool-4194305-1765843200000000000-0.tmp")));
}

// ---- overlapping saves of the settings file ---------------------------------------------------

struct PendingAnswer {
    std::future<CommandAnswer> answer;
};

PendingAnswer start_task(std::string name, json args)
{
    auto promise = std::make_shared<std::promise<CommandAnswer>>();
    PendingAnswer pending { promise->get_future() };
    app::CommandCall call { std::move(name), std::move(args), app::Responder([promise](bool ok, std::string payload) {
                               promise->set_value(CommandAnswer { ok, std::move(payload) });
                           }) };
    EXPECT_TRUE(app::dispatch_command(call));
    return pending;
}

TEST_F(FileSafety, TwoConnectionsAndAnApplyAtOnceNeverLoseTheSavedInputs)
{
    for (int round = 0; round < 100; ++round) {
        std::string const model = round % 2 == 0 ? "alpha" : "beta";
        auto connect = [&](std::string const& client) {
            return start_task("connect_mcp",
                json { { "input",
                           { { "client", client }, { "endpoint", fmt::format("gw{}.example", round) },
                               { "replaceExisting", true } } },
                    { "locale", "en" } });
        };
        auto claude = connect("claude");
        auto apply = start_task("apply_setup", { { "input", m_home.input("opencode", model) }, { "locale", "en" } });
        auto codex = connect("codex");

        std::vector<std::string> urls;
        for (auto* pending : { &claude, &apply, &codex }) {
            ASSERT_EQ(pending->answer.wait_for(std::chrono::seconds(120)), std::future_status::ready);
            auto const answer = pending->answer.get();
            ASSERT_TRUE(answer.ok) << answer.payload;
            auto const body = json::parse(answer.payload);
            for (auto const& note : body["notes"])
                ASSERT_THAT(note.get<std::string>(), testing::Not(HasSubstr("could not be saved")))
                    << "round " << round;
            if (body.contains("url"))
                urls.push_back(body["url"]);
        }
        auto const saved = json::parse(read_file(m_home.settings_file()), nullptr, false);
        ASSERT_TRUE(saved.is_object()) << "round " << round << ": " << read_file(m_home.settings_file());
        EXPECT_EQ(saved["tool"], "opencode") << "round " << round;
        EXPECT_EQ(saved["model"], model) << "round " << round;
        EXPECT_EQ(saved["models"]["opencode"], model) << "round " << round;
        EXPECT_THAT(urls, testing::Contains(saved["mcpEndpoint"].get<std::string>())) << "round " << round;
        EXPECT_TRUE(saved["mcpTool"] == "claude" || saved["mcpTool"] == "codex") << "round " << round;
    }
}

} // namespace
} // namespace lumetra::file_safety_test
