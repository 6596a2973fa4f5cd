// The journal's rules, case by case: what a recovery does with each journal it finds in the
// settings folder, and what it says on standard error.

#include "config/journal.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "config/file_transaction.hpp"
#include "config/own_writes.hpp"
#include "config/safe_write.hpp"
#include "platform/sha256.hpp"
#include "support/fault_injecting_file_system.hpp"
#include "support/file_fixture.hpp"
#include "support/scratch_environment.hpp"

namespace lumetra::config {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::HasSubstr;
using testing_support::FaultInjectingFileSystem;
using testing_support::read_file;
using testing_support::ScratchFolder;
using testing_support::write_file;

struct Entry {
    std::string path; // "$HOME" stands for the home folder.
    std::optional<std::string> previous;
    std::string text;
};

std::string journal_text(std::vector<json> const& entries, int version = 1)
{
    return json { { "version", version }, { "entries", entries } }.dump();
}

json entry_json(std::string const& path, std::optional<std::string> const& previous, std::string const& text)
{
    return json { { "path", path }, { "previous", previous ? platform::sha256_hex(*previous) : "" }, { "text", text } };
}

// An entry whose new text waits in `staged`, the journal holding the digest of `text`.
json staged_json(std::string const& path, std::optional<std::string> const& previous, std::string const& staged,
    std::string const& text)
{
    return json { { "path", path }, { "previous", previous ? platform::sha256_hex(*previous) : "" },
        { "staged", staged }, { "digest", platform::sha256_hex(text) } };
}

class JournalHome : public testing::Test {
public:
    void SetUp() override { ::setenv("HOME", m_home.path().c_str(), 1); }

    [[nodiscard]] fs::path settings_folder() const { return m_home / "Library/Application Support/lumetra-tool"; }
    [[nodiscard]] fs::path claude_settings() const { return m_home / ".claude/settings.json"; }
    [[nodiscard]] fs::path own_writes_record() const { return settings_folder() / "written-digests.json"; }
    [[nodiscard]] fs::path journal(std::string const& name = "transaction-4194305-1.json") const
    {
        return settings_folder() / name;
    }
    void plant(std::string const& text, std::string const& name = "transaction-4194305-1.json") const
    {
        write_file(journal(name), text);
    }
    // Runs a recovery; returns what it said on standard error.
    static std::string recover(platform::FileSystem& fs = platform::file_system())
    {
        testing::internal::CaptureStderr();
        recover_interrupted_transactions(fs);
        return testing::internal::GetCapturedStderr();
    }
    [[nodiscard]] std::vector<std::string> settings_folder_names() const
    {
        std::vector<std::string> names;
        for (auto const& entry : fs::directory_iterator(settings_folder()))
            names.push_back(entry.path().filename().string());
        return names;
    }
    // Waits for `child`, which died after the journal of a change of settings.json from "old" to
    // `text` and before its renames, and checks that a recovery finishes the change and leaves no
    // staged text or journal behind.
    void expect_finished_by_recovery(pid_t child, std::string const& text) const
    {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status)) << "the child died where it should";
        ASSERT_EQ(WEXITSTATUS(status), 0) << "the child died where it should";
        ASSERT_EQ(read_file(claude_settings()), "old");
        EXPECT_EQ(recover(), "");
        EXPECT_EQ(read_file(claude_settings()), text);
        EXPECT_EQ(read_file(backup_path(claude_settings())), "old");
        for (auto const& entry : fs::directory_iterator(claude_settings().parent_path()))
            EXPECT_FALSE(entry.path().filename().string().ends_with(".tmp")) << entry.path();
        for (auto const& name : settings_folder_names())
            EXPECT_FALSE(name.starts_with("transaction-")) << name;
    }

    // HOME goes back when the test ends, so the tests after it in this program write no records here.
    testing_support::EnvironmentGuard m_environment;
    ScratchFolder m_home;
};

// One journal of one entry for Claude Code's settings.json, and what the file holds before.
struct RuleCase {
    std::string_view name;
    std::optional<std::string_view> before; // settings.json; none: no file
    std::string_view after;
    std::string_view said; // Empty: nothing is said.
};

class JournalRule : public JournalHome, public testing::WithParamInterface<RuleCase> { };

TEST_P(JournalRule, FinishesOnlyWhatIsStillAsTheChangeFoundIt)
{
    auto const& rule = GetParam();
    if (rule.before)
        write_file(claude_settings(), std::string(*rule.before));
    plant(journal_text({ entry_json(claude_settings().string(), "old", "new") }));
    std::string const said = recover();
    EXPECT_EQ(read_file(claude_settings()), rule.after);
    EXPECT_FALSE(fs::exists(journal())) << "one attempt, then the journal goes";
    if (rule.said.empty())
        EXPECT_EQ(said, "");
    else
        EXPECT_THAT(said, HasSubstr(std::string(rule.said)));
}

INSTANTIATE_TEST_SUITE_P(Cases, JournalRule,
    testing::Values(RuleCase { "file_still_old", "old", "new", "" }, RuleCase { "already_new", "new", "new", "" },
        RuleCase { "changed_by_the_user_since", "mine", "mine", "" }, RuleCase { "gone_since", std::nullopt, "", "" }),
    [](auto const& info) { return std::string(info.param.name); });

// A journal that is not one this application wrote: nothing is written, it goes with one line, and
// the next recovery says nothing.
struct DamageCase {
    std::string_view name;
    std::function<void(JournalHome&, fs::path const&)> plant;
    std::string_view said;
};

class JournalDamage : public JournalHome, public testing::WithParamInterface<DamageCase> { };

TEST_P(JournalDamage, IsTakenOutOfTheWayWithOneLine)
{
    write_file(claude_settings(), "old");
    fs::create_directories(settings_folder());
    GetParam().plant(*this, journal());
    std::string const said = recover();
    EXPECT_THAT(said, HasSubstr(std::string(GetParam().said))) << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    EXPECT_FALSE(fs::exists(fs::symlink_status(journal()))) << "not left to report on every command";
    EXPECT_EQ(read_file(claude_settings()), "old");
    EXPECT_EQ(recover(), "");
}

void plant_text(fs::path const& path, std::string const& text)
{
    write_file(path, text);
}

std::string many_entries(std::size_t count, std::string const& path)
{
    std::vector<json> entries(count, entry_json(path, "old", "new"));
    return journal_text(entries);
}

INSTANTIATE_TEST_SUITE_P(Cases, JournalDamage,
    testing::Values(
        DamageCase { "not_json", [](JournalHome&, fs::path const& path) { plant_text(path, "{\"entries\": ["); },
            "is not a change journal (Lumetra change journal is not JSON" },
        DamageCase { "missing_key",
            [](JournalHome& home, fs::path const& path) {
                json entry = entry_json(home.claude_settings().string(), "old", "new");
                entry.erase("text");
                plant_text(path, journal_text({ entry }));
            },
            "an entry lacks a field" },
        DamageCase { "text_given_both_ways",
            [](JournalHome& home, fs::path const& path) {
                json entry = staged_json(home.claude_settings().string(), "old",
                    (home.claude_settings().parent_path() / ".settings.json.lumetra-7-1-0.tmp").string(), "new");
                entry["text"] = "new";
                plant_text(path, journal_text({ entry }));
            },
            "an entry lacks a field" },
        DamageCase { "staged_in_another_folder",
            [](JournalHome& home, fs::path const& path) {
                fs::path const elsewhere = home.m_home / ".ssh/.settings.json.lumetra-7-1-0.tmp";
                plant_text(elsewhere, "new");
                plant_text(path,
                    journal_text({ staged_json(home.claude_settings().string(), "old", elsewhere.string(), "new") }));
            },
            "a new text is not staged beside its file" },
        DamageCase { "staged_under_another_files_name",
            [](JournalHome& home, fs::path const& path) {
                fs::path const other = home.claude_settings().parent_path() / ".credentials.json";
                plant_text(other, "new");
                plant_text(
                    path, journal_text({ staged_json(home.claude_settings().string(), "old", other.string(), "new") }));
            },
            "a new text is not staged beside its file" },
        DamageCase { "path_not_text",
            [](JournalHome&, fs::path const& path) {
                plant_text(path, R"({"version": 1, "entries": [{"path": 7, "previous": "", "text": "x"}]})");
            },
            "an entry lacks a field" },
        DamageCase { "other_version",
            [](JournalHome& home, fs::path const& path) {
                plant_text(path, journal_text({ entry_json(home.claude_settings().string(), "old", "new") }, 2));
            },
            "is not of version 1" },
        DamageCase { "repeated_entries_key",
            [](JournalHome&, fs::path const& path) {
                plant_text(path, R"({"version": 1, "entries": [], "entries": [{"path": "/x"}]})");
            },
            "repeated key entries" },
        DamageCase { "huge",
            [](JournalHome& home, fs::path const& path) {
                plant_text(path, many_entries(50'000, home.claude_settings().string()));
            },
            "holds more than 16 entries" },
        DamageCase { "fifo", [](JournalHome&, fs::path const& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); },
            "is not a regular file; removed" },
        DamageCase { "socket",
            [](JournalHome&, fs::path const& path) {
                int const fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
                sockaddr_un address {};
                address.sun_family = AF_UNIX;
                ASSERT_LT(path.native().size(), sizeof address.sun_path);
                std::copy(path.native().begin(), path.native().end(), address.sun_path);
                ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
                ::close(fd);
            },
            "is not a regular file; removed" },
        DamageCase { "link_to_a_file",
            [](JournalHome& home, fs::path const& path) {
                plant_text(home.m_home / "elsewhere.json",
                    journal_text({ entry_json(home.claude_settings().string(), "old", "new") }));
                fs::create_symlink(home.m_home / "elsewhere.json", path);
            },
            "is not a regular file; removed" },
        DamageCase { "folder",
            [](JournalHome&, fs::path const& path) {
                fs::create_directories(path / "inside");
                plant_text(path / "inside/keep", "kept");
            },
            "is not a regular file; moved to" }),
    [](auto const& info) { return std::string(info.param.name); });

TEST_F(JournalHome, AFolderInTheJournalsPlaceKeepsWhatItHolds)
{
    fs::create_directories(journal() / "inside");
    write_file(journal() / "inside/keep", "kept");
    (void)recover();
    auto const names = settings_folder_names();
    ASSERT_EQ(names.size(), 1U);
    EXPECT_THAT(names[0], testing::StartsWith("transaction-4194305-1.json.set-aside-"));
    EXPECT_EQ(read_file(settings_folder() / names[0] / "inside/keep"), "kept");
}

TEST_F(JournalHome, AnUnreadableJournalIsRemovedWithOneLine)
{
    write_file(claude_settings(), "old");
    plant(journal_text({ entry_json(claude_settings().string(), "old", "new") }));
    FaultInjectingFileSystem faults;
    faults.fail(FaultInjectingFileSystem::Call::OpenForReading, 1, EACCES);
    std::string const said = recover(faults);
    EXPECT_THAT(said, HasSubstr("cannot be read: Permission denied (os error 13); removed"));
    EXPECT_FALSE(fs::exists(journal()));
    EXPECT_EQ(read_file(claude_settings()), "old");
}

// Only the tool files this application journals, for this home, are ever written.
TEST_F(JournalHome, EntriesForOtherFilesAreLeftAloneWithOneLineEach)
{
    write_file(claude_settings(), "old");
    fs::path const keys = m_home / ".ssh/authorized_keys";
    write_file(keys, "ssh-ed25519 mine");
    fs::create_directories(m_home / "linked");
    fs::create_symlink(keys, m_home / "linked/settings.json");
    plant(journal_text({
        entry_json(keys.string(), "ssh-ed25519 mine", "ssh-ed25519 planted"),
        entry_json((m_home / "new-file").string(), std::nullopt, "planted"),
        entry_json(".claude/settings.json", "old", "planted"),
        entry_json((m_home / "linked/settings.json").string(), "ssh-ed25519 mine", "planted"),
        entry_json(claude_settings().string(), "old", "new"),
    }));
    std::string const said = recover();
    EXPECT_EQ(read_file(keys), "ssh-ed25519 mine");
    EXPECT_FALSE(fs::exists(m_home / "new-file"));
    EXPECT_EQ(read_file(claude_settings()), "new") << "the entry for a tool file is finished";
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 4) << said;
    EXPECT_THAT(said, HasSubstr(fmt::format("names {}, which is not a tool file", keys.string())));
    EXPECT_THAT(said, HasSubstr("names .claude/settings.json, which is not a tool file"));
    EXPECT_FALSE(fs::exists(journal()));
}

// A tool file reached through a link is journaled as the link's target, and finished there.
TEST_F(JournalHome, ALinkedToolFileIsFinishedAtItsTarget)
{
    fs::path const target = m_home / "dotfiles/claude-settings.json";
    write_file(target, "old");
    fs::create_directories(claude_settings().parent_path());
    fs::create_symlink(target, claude_settings());
    plant(journal_text({ entry_json(target.string(), "old", "new") }));
    EXPECT_EQ(recover(), "");
    EXPECT_EQ(read_file(target), "new");
    EXPECT_TRUE(fs::is_symlink(claude_settings()));
}

// A journal of the staged form: the new text waits beside the file and the journal holds its digest.
struct StagedCase {
    std::string_view name;
    std::optional<std::string_view> before; // settings.json; none: no file
    std::optional<std::string_view> staged; // what waits beside it; none: gone
    bool held = false; // the staged file still locked by a live writer
    std::string_view after;
    std::string_view said; // Empty: nothing is said.
    bool staged_stays = false;
};

class JournalStaged : public JournalHome, public testing::WithParamInterface<StagedCase> { };

TEST_P(JournalStaged, FinishesFromTheStagedTextOnlyWhenItIsTheOneTheChangeWrote)
{
    auto const& rule = GetParam();
    if (rule.before)
        write_file(claude_settings(), std::string(*rule.before));
    fs::path const staged = claude_settings().parent_path() / ".settings.json.lumetra-4194305-1-0.tmp";
    if (rule.staged)
        write_file(staged, std::string(*rule.staged));
    std::optional<testing_support::HeldByLiveWriter> writer;
    if (rule.held)
        writer.emplace(staged);
    plant(journal_text({ staged_json(claude_settings().string(), "old", staged.string(), "new") }));
    std::string const said = recover();
    EXPECT_EQ(read_file(claude_settings()), rule.after);
    EXPECT_FALSE(fs::exists(journal())) << "one attempt, then the journal goes";
    EXPECT_EQ(fs::exists(staged), rule.staged_stays);
    if (rule.said.empty()) {
        EXPECT_EQ(said, "");
    } else {
        EXPECT_THAT(said, HasSubstr(std::string(rule.said)));
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, JournalStaged,
    testing::Values(StagedCase { "file_still_old", "old", "new", false, "new", "" },
        StagedCase { "already_new", "new", "new", false, "new", "" },
        StagedCase { "changed_by_the_user_since", "mine", "new", false, "mine", "" },
        StagedCase { "gone_since", std::nullopt, "new", false, "", "" },
        StagedCase { "staged_text_gone", "old", std::nullopt, false, "old", "is gone" },
        StagedCase {
            "staged_text_not_the_one_written", "old", "new, but cut", false, "old", "is not the one the change wrote" },
        StagedCase { "staged_text_held_by_a_live_writer", "old", "new", true, "old", "is still being written", true }),
    [](auto const& info) { return std::string(info.param.name); });

// The journal is printed straight into a buffer, byte for byte what nlohmann prints for the record.
TEST(JournalText, IsWhatTheJSONLibraryPrintsForTheRecord)
{
    std::string const text = "line \"one\"\n\ttab \\ back\x01 한글 \x7f end";
    std::string const previous = "old \xF0\x9F\x98\x80";
    std::vector<JournalEntry> const entries {
        { "/home/u/.codex/config.toml", previous, text, true, std::nullopt },
        { "/home/u/.codex/new \"file\".json", std::nullopt, "", false, std::nullopt },
        { "/home/u/.codex/lumetra-models.json", previous, text, false,
            fs::path("/home/u/.codex/.lumetra-models.json.lumetra-7-1-0.tmp") },
    };
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (auto const& entry : entries) {
        nlohmann::ordered_json item = nlohmann::ordered_json::object();
        item["path"] = entry.path.native();
        item["previous"] = entry.previous ? platform::sha256_hex(*entry.previous) : "";
        if (entry.staged) {
            item["staged"] = entry.staged->native();
            item["digest"] = platform::sha256_hex(entry.text);
        } else {
            item["text"] = entry.text;
        }
        item["backup_stays"] = entry.backup_stays;
        list.push_back(std::move(item));
    }
    nlohmann::ordered_json record = nlohmann::ordered_json::object();
    record["version"] = 1;
    record["entries"] = std::move(list);
    EXPECT_EQ(journal_text(entries), record.dump(2));
    EXPECT_EQ(journal_text(std::vector<JournalEntry> {}),
        (nlohmann::ordered_json { { "version", 1 }, { "entries", json::array() } }).dump(2));

    std::vector<JournalEntry> const not_text { { "/home/u/\xFF.toml", std::nullopt, "x", false, std::nullopt } };
    EXPECT_EQ(journal_text(not_text), std::nullopt) << "JSON cannot name that path";
}

// The owner is the lock, not the process id in the name.
struct OwnerCase {
    std::string_view name;
    std::function<std::string()> journal_name;
    bool held;
    std::string_view after;
};

class JournalOwner : public JournalHome, public testing::WithParamInterface<OwnerCase> { };

TEST_P(JournalOwner, ALockThatCanBeTakenMeansTheOwnerIsGone)
{
    auto const& owner = GetParam();
    write_file(claude_settings(), "old");
    std::string const name = owner.journal_name();
    plant(journal_text({ entry_json(claude_settings().string(), "old", "new") }), name);
    std::optional<testing_support::HeldByLiveWriter> running;
    if (owner.held)
        running.emplace(journal(name));
    EXPECT_EQ(recover(), "");
    EXPECT_EQ(read_file(claude_settings()), owner.after);
    EXPECT_EQ(fs::exists(journal(name)), owner.held);
}

INSTANTIATE_TEST_SUITE_P(Cases, JournalOwner,
    testing::Values(OwnerCase { "lock_held", [] { return std::string("transaction-4194305-1.json"); }, true, "old" },
        OwnerCase { "lock_free", [] { return std::string("transaction-4194305-1.json"); }, false, "new" },
        OwnerCase { "lock_held_by_a_process_id_that_is_gone", [] { return std::string("transaction-4194305-7.json"); },
            true, "old" },
        OwnerCase { "own_pid_from_an_earlier_life", [] { return fmt::format("transaction-{}-1.json", ::getpid()); },
            false, "new" },
        OwnerCase { "own_pid_as_earlier_versions_named_it",
            [] { return fmt::format("transaction-{}.json", ::getpid()); }, false, "new" },
        OwnerCase { "pid_of_a_running_process", [] { return std::string("transaction-1-5.json"); }, false, "new" }),
    [](auto const& info) { return std::string(info.param.name); });

// A transaction's own journal is held while it runs: a recovery at that moment (another process, or
// a second instance with the same process id) leaves it alone, and it is gone once the change ends.
TEST_F(JournalHome, ATransactionHoldsItsJournalUntilItEnds)
{
    write_file(claude_settings(), "old");
    FaultInjectingFileSystem fs;
    std::vector<std::string> seen_while_writing;
    bool recovered = false;
    bool journal_stayed = false;
    fs.before(FaultInjectingFileSystem::Call::Rename, [&] {
        if (recovered || !fs::exists(settings_folder()))
            return;
        for (auto const& name : settings_folder_names()) {
            if (name.starts_with("transaction-"))
                seen_while_writing.push_back(name);
        }
        if (seen_while_writing.empty())
            return;
        recovered = true;
        // A second process's recovery, through a file system of its own.
        platform::RealFileSystem other;
        recover_interrupted_transactions(other);
        journal_stayed = fs::exists(settings_folder() / seen_while_writing.front());
    });
    auto written = write_file_transaction({ { claude_settings(), "new" } }, fs);
    ASSERT_TRUE(written) << written.error();
    ASSERT_TRUE(recovered) << "the journal was in place while the files were written";
    EXPECT_TRUE(journal_stayed) << "a recovery at that moment left it to its owner";
    EXPECT_EQ(read_file(claude_settings()), "new");
    for (auto const& name : settings_folder_names())
        EXPECT_FALSE(name.starts_with("transaction-")) << name;
}

// A large new text is staged beside its file before the journal is written, which names it and
// holds only its digest; once the change ends nothing staged is left. A text of megabytes has its
// digest worked out while it is staged, and the journal and the record of own outputs must still
// hold the digest of exactly that text.
TEST_F(JournalHome, ALargeNewTextIsNamedByTheJournalNotCopiedIntoIt)
{
    for (std::size_t const size : { JOURNAL_INLINE_TEXT_LIMIT + 1, std::size_t { 5 } << 20 }) {
        SCOPED_TRACE(size);
        write_file(claude_settings(), "old");
        std::string large(size, 'n');
        for (std::size_t at = 0; at < size; at += 4093)
            large[at] = static_cast<char>('a' + at % 26);
        FaultInjectingFileSystem fs;
        std::optional<json> seen;
        bool staged_was_there = false;
        fs.before(FaultInjectingFileSystem::Call::Rename, [&] {
            for (auto const& name : settings_folder_names()) {
                if (!seen && name.starts_with("transaction-")) {
                    seen = json::parse(read_file(settings_folder() / name));
                    auto const staged = seen->at("entries").at(0).value("staged", std::string());
                    staged_was_there = !staged.empty() && read_file(staged) == large;
                }
            }
        });
        // Another small text each time, so that it is a change of its own each time.
        std::string const small = fmt::format("s{}", size);
        auto written
            = write_file_transaction({ { claude_settings(), large }, { m_home / ".claude/small.json", small } }, fs);
        ASSERT_TRUE(written) << written.error();
        ASSERT_TRUE(seen) << "the journal was in place while the files were written";
        auto const& entries = seen->at("entries");
        EXPECT_FALSE(entries.at(0).contains("text"));
        EXPECT_EQ(entries.at(0).at("digest"), platform::sha256_hex(large));
        EXPECT_TRUE(staged_was_there) << entries.at(0).at("staged");
        ASSERT_EQ(entries.size(), 2U);
        EXPECT_EQ(entries.at(1).at("text"), small) << "a small text is held inline";
        EXPECT_EQ(read_file(claude_settings()), large);
        EXPECT_TRUE(holds_own_output(claude_settings(), large, fs));
        for (auto const& entry : fs::directory_iterator(claude_settings().parent_path()))
            EXPECT_FALSE(entry.path().filename().string().ends_with(".tmp")) << entry.path();
    }
}

// A process that dies after its journal and before its renames leaves the staged texts locked by
// nobody; the next recovery finishes the change from them and removes them.
TEST_F(JournalHome, AChangeKilledBeforeItsRenamesIsFinishedFromItsStagedTexts)
{
    write_file(claude_settings(), "old");
    std::string const large(JOURNAL_INLINE_TEXT_LIMIT * 2, 'n');
    pid_t const child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        FaultInjectingFileSystem fs;
        int renames = 0;
        // The journal's own rename is the first; the process dies at the next.
        fs.before(FaultInjectingFileSystem::Call::Rename, [&] {
            if (++renames == 2)
                ::_exit(0);
        });
        (void)write_file_transaction({ { claude_settings(), large } }, fs);
        ::_exit(1);
    }
    expect_finished_by_recovery(child, large);
}

// The same for a text staged a piece at a time (a catalog of many models): the journal names the
// staged file with the digest taken as the pieces passed, and a recovery finishes the change from it.
TEST_F(JournalHome, AChangeKilledBeforeItsRenamesIsFinishedFromAPiecewiseStagedText)
{
    write_file(claude_settings(), "old");
    std::string large;
    for (int piece = 0; piece < 64; ++piece)
        large += fmt::format("{:04} {}\n", piece, std::string(4000 + piece, static_cast<char>('a' + piece % 26)));
    pid_t const child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        FaultInjectingFileSystem fs;
        auto staging = StagingWrite::open(claude_settings(), fs);
        if (!staging)
            ::_exit(2);
        for (std::size_t at = 0; at < large.size(); at += 5000) {
            if (!staging->write(std::string_view(large).substr(at, 5000)))
                ::_exit(3);
        }
        auto staged = std::move(*staging).finish();
        if (!staged || staged->digest != platform::sha256_hex(large))
            ::_exit(4);
        FileWrite entry { claude_settings(), {} };
        entry.staged = std::make_shared<std::optional<StagedText>>(std::move(*staged));
        int renames = 0;
        // The journal's own rename is the first; the process dies at the next.
        fs.before(FaultInjectingFileSystem::Call::Rename, [&] {
            if (++renames == 2) {
                for (auto const& name : settings_folder_names()) {
                    if (name.starts_with("transaction-")
                        && json::parse(read_file(settings_folder() / name)).at("entries").at(0).at("digest")
                            != platform::sha256_hex(large))
                        ::_exit(5);
                }
                ::_exit(0);
            }
        });
        (void)write_file_transaction({ std::move(entry) }, fs);
        ::_exit(1);
    }
    expect_finished_by_recovery(child, large);
}

// An exception on the way (memory running out) leaves the journal to the next recovery, and with it
// the staged texts it names.
TEST_F(JournalHome, AnExceptionOnTheWayLeavesTheStagedTextsToTheRecovery)
{
    write_file(claude_settings(), "old");
    std::string const large(JOURNAL_INLINE_TEXT_LIMIT * 2, 'n');
    FaultInjectingFileSystem fs;
    int renames = 0;
    fs.before(FaultInjectingFileSystem::Call::Rename, [&] {
        if (++renames == 2)
            throw std::bad_alloc();
    });
    EXPECT_THROW((void)write_file_transaction({ { claude_settings(), large } }, fs), std::bad_alloc);
    ASSERT_EQ(read_file(claude_settings()), "old");
    EXPECT_EQ(recover(), "");
    EXPECT_EQ(read_file(claude_settings()), large);
    for (auto const& entry : fs::directory_iterator(claude_settings().parent_path()))
        EXPECT_FALSE(entry.path().filename().string().ends_with(".tmp")) << entry.path();
}

// Under the settings lock nothing else writes these files: the interrupted changes are finished when
// a hold begins, and a folder's leftovers of one name are looked for at its first write in the hold.
TEST_F(JournalHome, AHoldOfTheSettingsLockDoesTheHousekeepingOnceFromItsStart)
{
    write_file(claude_settings(), "old");
    plant(journal_text({ entry_json(claude_settings().string(), "old", "new") }));
    fs::path const leftover = claude_settings().parent_path() / ".settings.json.lumetra-7-1-0.tmp";
    {
        testing::internal::CaptureStderr();
        SettingsLockHold const hold;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(read_file(claude_settings()), "new") << "finished when the hold began";
        EXPECT_FALSE(fs::exists(journal()));

        write_file(leftover, "sk-dead");
        ASSERT_TRUE(write_with_backup(claude_settings(), "newer"));
        EXPECT_FALSE(fs::exists(leftover)) << "the first write of the hold looks for leftovers";
        {
            SettingsLockHold const nested;
            write_file(leftover, "sk-dead");
            ASSERT_TRUE(write_with_backup(claude_settings(), "newest"));
            EXPECT_TRUE(fs::exists(leftover)) << "once per hold, also in a nested one";
        }
        EXPECT_TRUE(SettingsLockHold::active());
    }
    EXPECT_FALSE(SettingsLockHold::active());
    ASSERT_TRUE(write_with_backup(claude_settings(), "last"));
    EXPECT_FALSE(fs::exists(leftover)) << "outside a hold every write looks";
    EXPECT_EQ(read_file(claude_settings()), "last");
}

// The recovery's listing of the settings folder is the one the hold's record writes sweep: a dead
// leftover of a record that was there when the hold began goes at the record's first write, a name
// gone since is passed over, and one made after the hold began is not looked for (nothing but the
// holder writes there meanwhile). Once the hold ends, a write looks at the folder again.
TEST_F(JournalHome, TheRecoverysListingOfTheSettingsFolderServesTheHoldsSweeps)
{
    fs::create_directories(settings_folder());
    fs::path const before = settings_folder() / ".written-digests.json.lumetra-7-1-0.tmp";
    fs::path const vanishing = settings_folder() / ".written-digests.json.lumetra-7-2-0.tmp";
    fs::path const after = settings_folder() / ".written-digests.json.lumetra-7-3-0.tmp";
    fs::path const journal_leftover = settings_folder() / ".transaction-7-1.json.lumetra-7-1-0.tmp";
    write_file(before, "sk-dead");
    write_file(vanishing, "sk-dead");
    write_file(journal_leftover, "{");
    auto& real = platform::file_system();
    {
        SettingsLockHold const hold;
        EXPECT_FALSE(fs::exists(journal_leftover)) << "the recovery sweeps the journals' own leftovers";
        fs::remove(vanishing);
        write_file(after, "sk-dead");
        remember_own_output(claude_settings(), "ours", real);
        EXPECT_FALSE(fs::exists(before)) << "listed by the recovery, its writer gone";
        EXPECT_TRUE(fs::exists(after)) << "made after the recovery's listing";
        EXPECT_TRUE(holds_own_output(claude_settings(), "ours", real));
    }
    remember_own_output(claude_settings(), "ours again", real);
    EXPECT_FALSE(fs::exists(after)) << "outside a hold every write looks";
    EXPECT_TRUE(holds_own_output(claude_settings(), "ours again", real));
}

// Within a hold the record of own outputs is taken as this process last read or wrote it; once the
// hold ends, what someone else did to the file counts again, in the next hold and outside one.
TEST_F(JournalHome, TheRecordOfOwnOutputsIsReadAgainOnceTheHoldEnds)
{
    fs::path const target = claude_settings();
    fs::path const record = settings_folder() / "written-digests.json";
    auto& real = platform::file_system();
    {
        SettingsLockHold const hold;
        remember_own_output(target, "ours", real);
        EXPECT_TRUE(holds_own_output(target, "ours", real));
        EXPECT_EQ(snapshot_own_writes(real).text, read_file(record));
    }
    std::string const ours = read_file(record);
    fs::remove(record);
    {
        SettingsLockHold const hold;
        EXPECT_FALSE(holds_own_output(target, "ours", real)) << "the removal is seen in the next hold";
        EXPECT_FALSE(snapshot_own_writes(real).text);
    }
    write_file(record, ours);
    EXPECT_TRUE(holds_own_output(target, "ours", real)) << "outside a hold the file is read";
    fs::remove(record);
    EXPECT_FALSE(holds_own_output(target, "ours", real));
}

// A write of the record that fails leaves the record as the file holds it, within the hold too: the
// output it was to note is not taken as ours, and the outputs noted before still are.
TEST_F(JournalHome, ARecordWriteThatFailsLeavesTheRecordAsTheFileHoldsIt)
{
    SettingsLockHold const hold;
    remember_own_output(claude_settings(), "first", platform::file_system());
    std::string const before = read_file(own_writes_record());
    FaultInjectingFileSystem faults;
    faults.fail(FaultInjectingFileSystem::Call::Rename, 1, EIO);
    remember_own_output(claude_settings(), "second", faults);
    EXPECT_EQ(read_file(own_writes_record()), before);
    // Each output and whether the record now holds it.
    std::pair<char const*, bool> const outputs[] = { { "first", true }, { "second", false } };
    for (auto const& [output, held] : outputs)
        EXPECT_EQ(holds_own_output(claude_settings(), output, platform::file_system()), held) << output;
    remember_own_output(claude_settings(), "third", platform::file_system());
    for (auto const* output : { "first", "third" })
        EXPECT_TRUE(holds_own_output(claude_settings(), output, platform::file_system())) << output;
}

// The journal's own temporary files of a writer that was killed go; a live writer's stay.
TEST_F(JournalHome, TemporaryFilesOfAJournalGoWhenTheirWriterIsGone)
{
    fs::create_directories(settings_folder());
    std::string const dead = ".transaction-7-1.json.lumetra-7-1-0.tmp";
    std::string const live = ".transaction-8-1.json.lumetra-8-1-0.tmp";
    write_file(settings_folder() / dead, "{\"text\": \"sk-live\"}");
    write_file(settings_folder() / live, "{");
    testing_support::HeldByLiveWriter const writer(settings_folder() / live);
    EXPECT_EQ(recover(), "");
    EXPECT_FALSE(fs::exists(settings_folder() / dead));
    EXPECT_TRUE(fs::exists(settings_folder() / live));
}

} // namespace
} // namespace lumetra::config
