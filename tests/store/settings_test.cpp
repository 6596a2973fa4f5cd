/*
 * Tests the settings store: loading, saving, the paths taken from HOME, and a settings lock that
 * the holding thread can take again, that other threads wait for, and that another process can
 * hold through flock. The fixture points HOME at a scratch folder, so every path lands under it.
 * Loading gives defaults for contents it cannot use but an error for failed reads and invalid
 * UTF-8; errors name the path followed by fixed Korean text and the system's message. Saving
 * writes a fixed pretty-printed layout, keeps permission bits and writes through links.
 */
#include "store/settings.hpp"

#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/commands.hpp"
#include "support/scratch_environment.hpp"

namespace lumetra::store {
namespace {

namespace commands = app::commands;
using testing::HasSubstr;
using testing::StartsWith;
using testing_support::EnvironmentGuard;
using testing_support::ScratchFolder;

// m_environment is declared before m_home, so it exists before the constructor body changes HOME.
class SettingsStore : public testing::Test {
protected:
    SettingsStore() { ::setenv("HOME", m_home.path().c_str(), 1); }

    // The place load_settings and save_settings are expected to use under this HOME.
    [[nodiscard]] std::filesystem::path file() const
    {
        return m_home / "Library/Application Support/lumetra-tool/settings.json";
    }

    EnvironmentGuard m_environment;
    ScratchFolder m_home;
};

// Builds default settings changed by one function, so a case states only where it differs from the
// defaults.
AppSettings with(std::function<void(AppSettings&)> const& change)
{
    AppSettings settings;
    change(settings);
    return settings;
}

struct LoadCase {
    char const* name;
    std::optional<std::string> file; // nothing: no settings file
    AppSettings expected;
};

class SettingsLoad : public SettingsStore, public testing::WithParamInterface<LoadCase> { };

// The load must succeed either way, and the file's bytes must be unchanged afterwards.
TEST_P(SettingsLoad, ReadsTheFileLeniently)
{
    if (GetParam().file)
        testing_support::write_file(file(), *GetParam().file);
    auto loaded = load_settings();
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(*loaded, GetParam().expected);
    if (GetParam().file) { // Loading never writes, even when it migrated.
        EXPECT_EQ(testing_support::read_file(file()), *GetParam().file);
    }
}

AppSettings const DEFAULTS {};

// Anything that is not one whole JSON value gives defaults, and so does a known key of the wrong
// type, repeated or null; repeated unknown keys are ignored. An array fills fields by position,
// and eight items are too many. When the tool has no models entry and neither tool nor model is
// blank, the model is copied in under the tool.
INSTANTIATE_TEST_SUITE_P(Cases, SettingsLoad,
    testing::Values(LoadCase { "no_file", std::nullopt, DEFAULTS }, LoadCase { "empty", "", DEFAULTS },
        LoadCase { "white_space_only", " \t\r\n ", DEFAULTS },
        LoadCase { "trailing_characters", R"({"tool":"codex"} x)", DEFAULTS },
        LoadCase { "second_document", R"({"tool":"codex"}{})", DEFAULTS },
        LoadCase {
            "trailing_white_space_is_fine", "{\"endpoint\":\"e\"}\r\n\t ", with([](auto& s) { s.endpoint = "e"; }) },
        LoadCase { "null_requires_openai_auth", R"({"endpoint":"e","requiresOpenaiAuth":null})", DEFAULTS },
        LoadCase { "wrong_type", R"({"endpoint":1})", DEFAULTS },
        LoadCase { "model_that_is_not_text", R"({"models":{"codex":3}})", DEFAULTS },
        LoadCase { "byte_order_mark", "\xEF\xBB\xBF{\"endpoint\":\"e\"}", DEFAULTS },
        LoadCase { "not_an_object", R"("codex")", DEFAULTS },
        LoadCase { "repeated_key", R"({"endpoint":"a","endpoint":"b"})", DEFAULTS },
        LoadCase { "repeated_unknown_key_is_ignored", R"({"x":1,"x":2,"endpoint":"e"})",
            with([](auto& s) { s.endpoint = "e"; }) },
        LoadCase { "missing_requires_openai_auth_is_true", R"({"requiresOpenaiAuth":false,"mcpTool":"claude"})",
            with([](auto& s) {
                s.requires_openai_auth = false;
                s.mcp_tool = "claude";
            }) },
        LoadCase { "only_unknown_keys", R"({"other":[1,{"a":null}]})", DEFAULTS },
        LoadCase { "array_of_three_texts", R"(["codex","https://gw.example","gpt-x"])", with([](auto& s) {
                      // Three items fill tool, endpoint and model, and the copy adds the models
                      // entry as it does for an object.
                      s.tool = "codex";
                      s.endpoint = "https://gw.example";
                      s.model = "gpt-x";
                      s.models = { { "codex", "gpt-x" } };
                  }) },
        LoadCase { "array_of_all_seven", R"(["claude","e","m",{"codex":"c"},false,"codex","https://mcp.example/mcp"])",
            with([](auto& s) {
                // All seven positions; models keeps the given entry and gains claude with m from
                // the copy.
                s.tool = "claude";
                s.endpoint = "e";
                s.model = "m";
                s.models = { { "codex", "c" }, { "claude", "m" } };
                s.requires_openai_auth = false;
                s.mcp_tool = "codex";
                s.mcp_endpoint = "https://mcp.example/mcp";
            }) },
        LoadCase { "array_of_eight", R"(["","","",{},true,"","",""])", DEFAULTS },
        LoadCase { "migration", R"({"tool":"codex","model":"gpt-x"})", with([](auto& s) {
                      // The file has no models, so the model is copied in under the tool.
                      s.tool = "codex";
                      s.model = "gpt-x";
                      s.models = { { "codex", "gpt-x" } };
                  }) },
        LoadCase { "migration_keeps_texts_untrimmed", R"({"tool":" codex","model":"gpt-x "})", with([](auto& s) {
                      // Spaces at either end are kept as they are, both in the fields and in the
                      // copied entry.
                      s.tool = " codex";
                      s.model = "gpt-x ";
                      s.models = { { " codex", "gpt-x " } };
                  }) },
        LoadCase {
            "existing_entry_kept", R"({"tool":"codex","model":"new","models":{"codex":"old"}})", with([](auto& s) {
                // An entry that is already there wins over the model and is not overwritten.
                s.tool = "codex";
                s.model = "new";
                s.models = { { "codex", "old" } };
            }) },
        LoadCase { "blank_tool_not_migrated", "{\"tool\":\" \\u3000\",\"model\":\"m\"}", with([](auto& s) {
                      // A tool of a space and an ideographic space (U+3000) counts as blank, so
                      // nothing is copied.
                      s.tool = " \u3000";
                      s.model = "m";
                  }) },
        LoadCase { "blank_model_not_migrated", R"({"tool":"codex","model":"\t"})", with([](auto& s) {
                      s.tool = "codex";
                      s.model = "\t";
                  }) }),
    [](auto const& info) { return std::string(info.param.name); });

// Each load reads what the file holds at the time, whatever was read before: the same text again,
// another one, a file that went, and a file written back with the first text.
TEST_F(SettingsStore, EveryLoadReadsTheFileAsItIsNow)
{
    std::vector<std::pair<std::optional<std::string>, AppSettings>> const states {
        { R"({"tool":"codex"})", with([](auto& s) { s.tool = "codex"; }) },
        { R"({"tool":"codex"})", with([](auto& s) { s.tool = "codex"; }) },
        { R"({"tool":"claude","model":"m"})", with([](auto& s) {
             s.tool = "claude";
             s.model = "m";
             s.models = { { "claude", "m" } };
         }) },
        { std::nullopt, AppSettings {} },
        { R"({"tool":"codex"})", with([](auto& s) { s.tool = "codex"; }) },
    };
    // An empty optional removes the file, so that step loads with no file at all.
    for (auto const& [text, expected] : states) {
        if (text)
            testing_support::write_file(file(), *text);
        else
            std::filesystem::remove(file());
        auto loaded = load_settings();
        ASSERT_TRUE(loaded) << loaded.error();
        EXPECT_EQ(*loaded, expected) << text.value_or("no file");
    }
}

// A folder at the file's path is a read failure with the system message, not defaults.
TEST_F(SettingsStore, AFolderInTheFilesPlaceIsAReadError)
{
    std::filesystem::create_directories(file());
    auto loaded = load_settings();
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error(), file().string() + " 읽기 실패: Is a directory");
}

// The file is read without a look at the path first: what is not there, also behind a link or a
// file where a folder belongs, is nothing saved yet; a file that is there is read through its link.
struct WhereCase {
    char const* name;
    // Sets up the file system at the given settings path before the load.
    std::function<void(std::filesystem::path const& file)> plant;
    AppSettings expected;
};

class SettingsWhere : public SettingsStore, public testing::WithParamInterface<WhereCase> { };

TEST_P(SettingsWhere, IsReadWhereverItIsFound)
{
    GetParam().plant(file());
    auto loaded = load_settings();
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(*loaded, GetParam().expected);
}

// A missing folder, a regular file where the folder belongs and a dangling link all read as
// nothing saved; a relative link is resolved from the link's own folder.
INSTANTIATE_TEST_SUITE_P(Cases, SettingsWhere,
    testing::Values(WhereCase { "no_folder", [](auto const&) {}, AppSettings {} },
        WhereCase { "a_file_in_the_folders_place",
            [](auto const& file) { testing_support::write_file(file.parent_path(), R"({"tool":"codex"})"); },
            AppSettings {} },
        WhereCase { "dangling_link",
            [](auto const& file) {
                std::filesystem::create_directories(file.parent_path());
                std::filesystem::create_symlink(file.parent_path() / "gone.json", file);
            },
            AppSettings {} },
        WhereCase { "link_to_a_file",
            [](auto const& file) {
                testing_support::write_file(file.parent_path() / "kept.json", R"({"endpoint":"e"})");
                std::filesystem::create_symlink("kept.json", file);
            },
            with([](auto& s) { s.endpoint = "e"; }) }),
    [](auto const& info) { return std::string(info.param.name); });

// The save keeps the permission bits of the file it replaces, as the one look at the path found
// them, or of the file a link leads to, which it replaces in the link's stead.
TEST_F(SettingsStore, SaveKeepsTheBitsOfTheFileItReplaces)
{
    namespace fs = std::filesystem;
    // A plain file with mode 0640 keeps that mode after being replaced.
    testing_support::write_file(file(), "{}");
    fs::permissions(file(), fs::perms(0640));
    ASSERT_TRUE(save_settings(AppSettings {}));
    EXPECT_EQ(fs::status(file()).permissions(), fs::perms(0640));

    // With the settings path a link to kept, the save writes kept's content, keeps its 0604 mode
    // and leaves the link in place.
    fs::path const kept = file().parent_path() / "kept.json";
    testing_support::write_file(kept, "{}");
    fs::permissions(kept, fs::perms(0604));
    fs::remove(file());
    fs::create_symlink(kept, file());
    ASSERT_TRUE(save_settings(with([](auto& s) { s.tool = "claude"; })));
    EXPECT_TRUE(fs::is_symlink(file()));
    EXPECT_EQ(fs::status(kept).permissions(), fs::perms(0604));
    // The two-space pretty layout puts a space after the colon.
    EXPECT_THAT(testing_support::read_file(kept), HasSubstr(R"("tool": "claude")"));
}

// A byte that cannot be UTF-8 inside a JSON string fails the load instead of giving defaults.
TEST_F(SettingsStore, InvalidUtf8IsAReadError)
{
    testing_support::write_file(file(), "{\"tool\":\"\xFF\"}");
    auto loaded = load_settings();
    ASSERT_FALSE(loaded);
    EXPECT_THAT(loaded.error(), StartsWith(file().string() + " 읽기 실패: "));
    EXPECT_THAT(loaded.error(), HasSubstr("UTF-8"));
}

TEST_F(SettingsStore, SaveWritesTheExactFileFormat)
{
    AppSettings settings;
    settings.tool = "codex";
    settings.endpoint = "https://게이트웨이.example/v1";
    settings.model = "모델 \"big\"\n";
    settings.models = { { "opencode", "o" }, { "claude", "c" }, { "codex", "x\u0001" } };
    settings.requires_openai_auth = false;
    settings.mcp_tool = "claude";
    settings.mcp_endpoint = "https://mcp.example/mcp";
    ASSERT_TRUE(save_settings(settings));
    EXPECT_EQ(testing_support::read_file(file()),
        "{\n"
        "  \"tool\": \"codex\",\n"
        "  \"endpoint\": \"https://게이트웨이.example/v1\",\n"
        "  \"model\": \"모델 \\\"big\\\"\\n\",\n"
        "  \"models\": {\n"
        "    \"claude\": \"c\",\n"
        "    \"codex\": \"x\\u0001\",\n"
        "    \"opencode\": \"o\"\n"
        "  },\n"
        "  \"requiresOpenaiAuth\": false,\n"
        "  \"mcpTool\": \"claude\",\n"
        "  \"mcpEndpoint\": \"https://mcp.example/mcp\"\n"
        "}");
    // The saved text loads back to the same settings, since models already has the tool's entry.
    auto loaded = load_settings();
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(*loaded, settings);
}

// The old file is longer than the new text, and the exact match shows none of its bytes are left;
// empty models is written as {}.
TEST_F(SettingsStore, SaveWritesEmptyModelsAsBracesAndReplacesTheOldFile)
{
    testing_support::write_file(file(), std::string(500, ' '));
    ASSERT_TRUE(save_settings(AppSettings {}));
    EXPECT_EQ(testing_support::read_file(file()),
        "{\n  \"tool\": \"\",\n  \"endpoint\": \"\",\n  \"model\": \"\",\n  \"models\": {},\n"
        "  \"requiresOpenaiAuth\": true,\n  \"mcpTool\": \"\",\n  \"mcpEndpoint\": \"\"\n}");
}

// The folder cannot be created under a regular file; the error names the folder, and the blocking
// file keeps its bytes.
TEST_F(SettingsStore, SaveFailuresNameThePathAndChangeNothing)
{
    // A file where the folder belongs: the folder cannot be created.
    testing_support::write_file(m_home / "Library/Application Support", "not a folder");
    auto saved = save_settings(AppSettings {});
    ASSERT_FALSE(saved);
    EXPECT_THAT(
        saved.error(), StartsWith((m_home / "Library/Application Support/lumetra-tool").string() + " 생성 실패: "));
    EXPECT_EQ(testing_support::read_file(m_home / "Library/Application Support"), "not a folder");
}

// A folder at the file's path fails the save with the system message.
TEST_F(SettingsStore, AFolderInTheFilesPlaceIsAWriteError)
{
    std::filesystem::create_directories(file());
    auto saved = save_settings(AppSettings {});
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), file().string() + " 쓰기 실패: Is a directory");
}

// A settings file that is a link whose file is not there yet (the user keeps it in a synced folder
// that was emptied, say): the save makes that file, through a temporary file beside it and a rename,
// and leaves the link as it was.
struct DanglingLinkCase {
    char const* name;
    std::vector<std::pair<std::string, std::string>> links; // link (relative to the home) -> what it holds
    // A link target beginning with {home} is made absolute under the scratch home.
    std::optional<std::string> written; // relative to the home; nothing: the save fails, nothing is made
};

// Lets gtest print a case by its name.
void PrintTo(DanglingLinkCase const& item, std::ostream* out)
{
    *out << item.name;
}

class SettingsDanglingLink : public SettingsStore, public testing::WithParamInterface<DanglingLinkCase> { };

TEST_P(SettingsDanglingLink, SaveMakesTheLinkedFile)
{
    std::filesystem::create_directories(file().parent_path());
    std::filesystem::create_directories(m_home / "synced");
    for (auto const& [link, target] : GetParam().links) {
        // substr(7) skips the six characters of {home} and the slash after it:
        // {home}/synced/settings.json becomes the scratch home plus synced/settings.json.
        std::string const held = target.starts_with("{home}") ? (m_home / target.substr(7)).string() : target;
        std::filesystem::create_symlink(held, m_home / link);
    }
    AppSettings const settings = with([](auto& s) {
        s.tool = "claude";
        s.model = "m";
        s.models = { { "claude", "m" } };
        s.mcp_tool = "codex";
    });
    auto const saved = save_settings(settings);
    // Success or not, the settings path must still be a link.
    EXPECT_TRUE(std::filesystem::is_symlink(file()));
    if (!GetParam().written) {
        ASSERT_FALSE(saved);
        EXPECT_THAT(saved.error(), StartsWith(file().string() + " 쓰기 실패: "));
        // exists with an error_code reports false instead of throwing on a loop of links.
        std::error_code unreadable; // a loop of links cannot be followed at all
        EXPECT_FALSE(std::filesystem::exists(file(), unreadable));
        return;
    }
    ASSERT_TRUE(saved) << saved.error();
    auto const target = m_home / *GetParam().written;
    // symlink_status does not follow links, so this proves the target itself became a regular
    // file.
    ASSERT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(target))) << target;
    auto loaded = load_settings();
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(*loaded, settings);
    // The temporary file is made beside the final file, so that folder must have none left.
    for (auto const& entry : std::filesystem::directory_iterator(target.parent_path()))
        EXPECT_THAT(entry.path().filename().string(), testing::Not(HasSubstr(".lumetra-")))
            << "a temporary file stayed";
}

// The relative target climbs three folders from the lumetra-tool folder to the home. A chain ends
// at the last link's target, resolved in that link's folder. A missing folder, a target ending in
// a slash and a loop all fail the save.
INSTANTIATE_TEST_SUITE_P(Cases, SettingsDanglingLink,
    testing::Values(DanglingLinkCase { "absolute",
                        { { "Library/Application Support/lumetra-tool/settings.json", "{home}/synced/settings.json" } },
                        "synced/settings.json" },
        DanglingLinkCase { "relative_to_the_links_folder",
            { { "Library/Application Support/lumetra-tool/settings.json", "../../../synced/kept.json" } },
            "synced/kept.json" },
        DanglingLinkCase { "chain_of_links",
            { { "Library/Application Support/lumetra-tool/settings.json", "{home}/synced/first.json" },
                { "synced/first.json", "second.json" } },
            "synced/second.json" },
        DanglingLinkCase { "folder_of_the_target_missing",
            { { "Library/Application Support/lumetra-tool/settings.json", "{home}/gone/settings.json" } },
            std::nullopt },
        DanglingLinkCase { "target_names_a_folder",
            { { "Library/Application Support/lumetra-tool/settings.json", "{home}/synced/new/" } }, std::nullopt },
        DanglingLinkCase { "loop",
            { { "Library/Application Support/lumetra-tool/settings.json", "{home}/synced/a.json" },
                { "synced/a.json", "b.json" }, { "synced/b.json", "a.json" } },
            std::nullopt }),
    [](auto const& info) { return std::string(info.param.name); });

// The settings are turned into text before anything on disk is touched, so the failure leaves no
// file.
TEST_F(SettingsStore, TextThatIsNotUtf8CannotBeSerialized)
{
    AppSettings settings;
    settings.model = "\xFF";
    auto saved = save_settings(settings);
    ASSERT_FALSE(saved);
    EXPECT_THAT(saved.error(), StartsWith("직렬화 실패: "));
    EXPECT_FALSE(std::filesystem::exists(file()));
}

// The command gives JSON in field order whatever the file's order; missing fields take defaults,
// models is sorted, and it includes codex with g from the copy.
TEST_F(SettingsStore, TheCommandAnswersTheRecordInFieldOrder)
{
    testing_support::write_file(file(), R"({"mcpEndpoint":"m","tool":"codex","model":"g","models":{"z":"1","a":"2"}})");
    auto answer = commands::load_settings();
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->dump(),
        R"({"tool":"codex","endpoint":"","model":"g","models":{"a":"2","codex":"g","z":"1"},)"
        R"("requiresOpenaiAuth":true,"mcpTool":"","mcpEndpoint":"m"})");
}

TEST_F(SettingsStore, TheCommandPassesTheReadErrorOn)
{
    std::filesystem::create_directories(file());
    auto answer = commands::load_settings();
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), file().string() + " 읽기 실패: Is a directory");
}

// With HOME empty the path comes from the user database, not from the scratch home.
TEST_F(SettingsStore, HomeFromTheUserDatabaseWhenHomeIsEmpty)
{
    ::setenv("HOME", "", 1);
    auto path = settings_path();
    ASSERT_TRUE(path) << path.error();
    EXPECT_THAT(path->string(), testing::EndsWith("/Library/Application Support/lumetra-tool/settings.json"));
    EXPECT_FALSE(path->string().starts_with(m_home.path().string()));
}

// The paths follow HOME as it is at each call, also back to a home used before, and to the user
// database's when HOME is emptied and then set again.
TEST_F(SettingsStore, ThePathsFollowHomeAtEveryCall)
{
    ScratchFolder other;
    std::string const tail = "Library/Application Support/lumetra-tool/";
    // An empty HOME stands for the user database's home.
    std::vector<std::string> const homes { m_home.path().string(), other.path().string(), "", other.path().string(),
        m_home.path().string() };
    for (auto const& home : homes) {
        ::setenv("HOME", home.c_str(), 1);
        auto settings = settings_path();
        auto lock = settings_lock_path();
        ASSERT_TRUE(settings) << settings.error();
        ASSERT_TRUE(lock) << lock.error();
        // The lock always lives in the settings folder, whatever HOME is.
        EXPECT_EQ(lock->parent_path(), settings->parent_path()) << home;
        if (home.empty()) {
            EXPECT_FALSE(settings->string().starts_with(m_home.path().string())) << "the user database's home";
            EXPECT_FALSE(settings->string().starts_with(other.path().string())) << "the user database's home";
            continue;
        }
        EXPECT_EQ(settings->string(), home + "/" + tail + "settings.json");
        EXPECT_EQ(lock->string(), home + "/" + tail + "lumetra-tool.lock");
    }
}

// The lock file is named lumetra-tool.lock and sits beside the settings.
TEST_F(SettingsStore, TheLockIsOneFileBesideTheSettings)
{
    auto path = settings_lock_path();
    ASSERT_TRUE(path) << path.error();
    EXPECT_EQ(*path, file().parent_path() / "lumetra-tool.lock");
    // Taking it makes the folder, so the first change of a fresh home can take it too.
    auto held = lock_settings_file();
    ASSERT_TRUE(held) << held.error();
    EXPECT_TRUE(std::filesystem::is_regular_file(*path));
}

// Two holds from the same thread nest; another thread fails after its wait while either hold is
// kept, and gets the lock once the last one is released.
TEST_F(SettingsStore, TheHoldingThreadTakesItAgainAndOthersWaitForTheLastRelease)
{
    using namespace std::chrono_literals;
    std::optional<SettingsLockHold> outer;
    std::optional<SettingsLockHold> inner;
    {
        auto first = lock_settings_file();
        ASSERT_TRUE(first) << first.error();
        outer.emplace(std::move(*first));
        auto again = lock_settings_file(0ms);
        ASSERT_TRUE(again) << "the holder must not wait for itself: " << again.error();
        inner.emplace(std::move(*again));
    }
    // Tries the lock on another thread and gives empty text on success or the error; a hold taken
    // there is released when the lambda returns.
    auto elsewhere = [](std::chrono::milliseconds wait) {
        return std::async(std::launch::async, [wait] {
            auto held = lock_settings_file(wait);
            return held ? std::string() : held.error();
        });
    };
    EXPECT_EQ(elsewhere(100ms).get(), "another change of the application's files is still running");
    outer.reset();
    EXPECT_EQ(elsewhere(100ms).get(), "another change of the application's files is still running")
        << "still held by the inner hold";
    // The long waiter is still blocked after 100ms, and releasing the inner hold must let it
    // finish well within 30s.
    auto waiting = elsewhere(60'000ms);
    EXPECT_EQ(waiting.wait_for(100ms), std::future_status::timeout);
    inner.reset();
    ASSERT_EQ(waiting.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(waiting.get(), "");
}

TEST_F(SettingsStore, ALockFileThatCannotBeHadLeavesTheThreadsOfThisProcessTakingTurns)
{
    using namespace std::chrono_literals;
    // A file where the settings folder belongs: an apply must still be able to change the tools'
    // files, so only the process's own side is held.
    testing_support::write_file(m_home / "Library/Application Support/lumetra-tool", "not a folder");
    // The lock file cannot be made here, yet the hold succeeds for this process's threads.
    auto held = lock_settings_file(0ms);
    ASSERT_TRUE(held) << held.error();
    auto other = std::async(std::launch::async, [] {
        auto taken = lock_settings_file(100ms);
        return taken ? std::string() : taken.error();
    });
    EXPECT_EQ(other.get(), "another change of the application's files is still running");
}

// A forked child holds flock on the lock file; once it has said so through the pipe, this process
// must give up after its wait and leave its own side free.
TEST_F(SettingsStore, AnotherInstanceHoldingTheLockMakesThisOneWait)
{
    using namespace std::chrono_literals;
    auto path = settings_lock_path();
    ASSERT_TRUE(path) << path.error();
    std::filesystem::create_directories(path->parent_path());
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t const other = ::fork();
    // The child only opens, locks, writes one byte and pauses, never returning into the test
    // framework.
    if (other == 0) {
        int const fd = ::open(path->c_str(), O_RDWR | O_CREAT, 0600);
        char const answer = fd >= 0 && ::flock(fd, LOCK_EX) == 0 ? '1' : '0';
        (void)!::write(ready[1], &answer, 1);
        for (;;)
            ::pause();
    }
    // The blocking read returns only after the child answered, so the lock is already held when
    // this process tries.
    char answer = '0';
    (void)!::read(ready[0], &answer, 1);
    ::close(ready[0]);
    ::close(ready[1]);
    ASSERT_EQ(answer, '1');

    auto waited = lock_settings_file(200ms);
    ASSERT_FALSE(waited);
    EXPECT_THAT(waited.error(), HasSubstr("still held by another process"));
    // The process's own side was let go with the failure: nothing is left taken.
    ::kill(other, SIGKILL);
    ::waitpid(other, nullptr, 0);
    auto taken = lock_settings_file(10'000ms);
    EXPECT_TRUE(taken) << taken.error();
}

// Needs root to run the lambda as a user without a home folder; every operation, the command as
// well, must then fail with the same fixed directory error.
TEST(SettingsWithoutHome, EveryOperationFailsWithTheDirectoryError)
{
    if (!testing_support::can_drop_to_unlisted_user())
        GTEST_SKIP() << "needs root to run as a user without a home folder";
    EXPECT_TRUE(testing_support::run_without_home([] {
        std::string const expected = "설정 디렉터리를 찾을 수 없습니다";
        auto path = settings_path();
        auto loaded = load_settings();
        auto saved = save_settings(AppSettings {});
        auto answer = commands::load_settings();
        return !path && path.error() == expected && !loaded && loaded.error() == expected && !saved
            && saved.error() == expected && !answer && answer.error() == expected;
    }));
}

} // namespace
} // namespace lumetra::store
