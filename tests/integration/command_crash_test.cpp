// A child runs apply_setup and restore_setup for the three tools through the dispatcher and is
// killed with SIGKILL, just before each write-related call of the file layer and at random moments.
// After every kill each tool file, backup and the settings file must hold a whole text that an
// uninterrupted run also had, tool files that were written must be 0600, and running the
// interrupted command again (with the ones after it) must end exactly as an uninterrupted run.
//
// CI runs a fixed number of kills within a time limit that fails the test when it is reached;
// LUMETRA_COMMAND_CRASH_KILLS and LUMETRA_COMMAND_CRASH_SECONDS raise both (scripts/crash-commands
// runs a thousand and more).

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/file_fixture.hpp"
#include "support/forked_runs.hpp"
#include "support/local_http.hpp"
#include "support/scratch_environment.hpp"

namespace lumetra {
namespace {

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::ScratchFolder;
using testing_support::write_file;
using testing_support::write_program;

constexpr int STEPS = 6;
constexpr char const* APP_FOLDER = "Library/Application Support/lumetra-tool";

long environment_number(char const* name, long fallback)
{
    char const* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? std::atol(value) : fallback;
}

fs::path crasher_program()
{
    return fs::path(LUMETRA_BINARY_DIR) / "command_crasher";
}

// The user's own files as a user would have them, and the stand-ins for the tools' programs.
void prepare_home(fs::path const& home)
{
    fs::create_directories(home / "bin");
    write_program(home / "bin/claude", "echo '2.1.300 (Claude Code)'");
    write_program(home / "bin/codex", R"(if [ "$1 $2 $3" = "debug models --bundled" ]; then
  echo '{"models":[{"slug":"beta","context_window":64000,"max_context_window":64000}]}'
else
  exit 2
fi)");
    write_file(home / ".codex/config.toml", "# mine\nmodel = \"o3\"  # keep\n\n[profiles.fast]\nmodel = \"o4-mini\"\n");
    write_file(home / ".claude/settings.json",
        R"({"env": {"ANTHROPIC_API_KEY": "sk-ant-own", "DISABLE_TELEMETRY": "1"}, "modelPicker": ["opus"]})");
    write_file(home / ".config/opencode/opencode.json",
        "{\n  // mine\n  \"model\": \"anthropic/claude\",\n  \"small_model\": \"anthropic/haiku\",\n}\n");
    write_file(home / ".zshrc",
        "alias ll='ls -l'\n# >>> lumetra-tool managed block >>>\nexport OPENAI_API_KEY=sk-old\n"
        "export ANTHROPIC_API_KEY=sk-ant-old\nexport PATH=/opt/bin:$PATH\n# <<< lumetra-tool managed block <<<\n");
    write_file(home / APP_FOLDER / "settings.json",
        "{\n  \"tool\": \"codex\",\n  \"mcpTool\": \"claude\",\n  \"mcpEndpoint\": \"https://gw.example/mcp\"\n}");
    for (auto const& entry : fs::recursive_directory_iterator(home)) {
        if (entry.is_regular_file() && entry.path().parent_path() != home / "bin")
            ::chmod(entry.path().c_str(), 0644);
    }
}

bool is_record_of_its_own(std::string const& relative)
{
    // The digest record differs with what each run happened to write; the journal and temporary
    // files are checked on their own.
    return relative == std::string(APP_FOLDER) + "/written-digests.json";
}

struct Entry {
    std::string text;
    mode_t mode = 0;
};

// Every regular file below the home folder but the fake programs.
std::map<std::string, Entry> home_files(fs::path const& home)
{
    std::map<std::string, Entry> files;
    for (auto const& entry : fs::recursive_directory_iterator(home)) {
        if (!entry.is_regular_file() || entry.is_symlink() || entry.path().parent_path() == home / "bin")
            continue;
        struct stat info { };
        ::stat(entry.path().c_str(), &info);
        // Records name the home folder; each run has its own.
        std::string text = read_file(entry.path());
        for (auto at = text.find(home.string()); at != std::string::npos; at = text.find(home.string(), at))
            text.replace(at, home.string().size(), "$HOME");
        files[fs::relative(entry.path(), home).string()] = Entry { std::move(text), info.st_mode & 07777 };
    }
    return files;
}

struct ChildRun {
    int status = 0;
    std::string output;
    [[nodiscard]] bool killed() const { return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL; }
    [[nodiscard]] bool done() const { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }
    // The step that was running when the child died (-1: none had started).
    [[nodiscard]] int last_step() const
    {
        int step = -1;
        for (std::size_t at = output.find("step "); at != std::string::npos; at = output.find("step ", at + 1))
            step = std::atoi(output.c_str() + at + 5);
        return step;
    }
    // The process id the child had, or -1 when it died before it said.
    [[nodiscard]] long pid() const
    {
        auto const at = output.find("pid ");
        return at == std::string::npos ? -1 : std::atol(output.c_str() + at + 4);
    }
    [[nodiscard]] long calls() const
    {
        auto const at = output.find("calls ");
        return at == std::string::npos ? -1 : std::atol(output.c_str() + at + 6);
    }
};

// How a child is started: as a plain child, or in a pid namespace of its own, where it has the same
// process id at every launch, as in a sandboxed or containerised desktop.
using testing_support::RunLaunch;

struct Reference {
    std::map<std::string, std::set<std::string>> versions; // Every whole text each file had.
    std::set<std::string> initial_texts; // Per file: "path\ntext" of the user's own files.
    std::map<std::string, Entry> final_files;
    long calls = 0;
    std::chrono::microseconds duration { 0 };
};

class CommandCrash : public testing::Test {
protected:
    void SetUp() override
    {
        m_provider.reply(
            "/v1/models", testing_support::LocalReply { .body = R"({"data":[{"id":"beta"},{"id":"alpha"}]})" });
        m_provider.reply("/v1/model/info", testing_support::LocalReply { .body = R"({"data":[
    {"model_name":"alpha","model_info":{"mode":"chat","supports_reasoning":true,"max_input_tokens":200000}},
    {"model_name":"beta","model_info":{"mode":"chat","supports_reasoning":false}}]})" });
        ASSERT_TRUE(fs::exists(crasher_program())) << "build the command_crasher program first";
        testing_support::clear_proxy_variables();
        // The texts an uninterrupted run gives each file after every step.
        for (int steps = 0; steps <= STEPS; ++steps) {
            fs::path const home = m_scratch / fmt::format("reference-{}", steps);
            prepare_home(home);
            auto const started = std::chrono::steady_clock::now();
            ChildRun const run = run_crasher(home, endpoint(), 0, steps, 0);
            ASSERT_TRUE(run.done()) << run.output;
            for (auto const& [path, entry] : home_files(home)) {
                m_reference.versions[path].insert(entry.text);
                if (steps == 0)
                    m_reference.initial_texts.insert(path + "\n" + entry.text);
            }
            if (steps == STEPS) {
                m_reference.final_files = home_files(home);
                m_reference.calls = run.calls();
                m_reference.duration
                    = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
            }
        }
        ASSERT_GT(m_reference.calls, 20) << "the run writes files, so there are calls to kill at";
    }

    // Checks the files a killed child left; returns how many problems it found.
    int check_after_kill(fs::path const& home, std::string const& label)
    {
        int problems = 0;
        for (auto const& [path, entry] : home_files(home)) {
            if (is_record_of_its_own(path) || path.ends_with(".tmp")
                || path.starts_with(std::string(APP_FOLDER) + "/transaction-"))
                continue;
            auto const known = m_reference.versions.find(path);
            if (known == m_reference.versions.end() || !known->second.contains(entry.text)) {
                ++problems;
                ADD_FAILURE() << label << ": " << path << " holds a text no uninterrupted run had:\n" << entry.text;
                continue;
            }
            bool const users_own = m_reference.initial_texts.contains(path + "\n" + entry.text);
            bool const settings_file = path == std::string(APP_FOLDER) + "/settings.json";
            if (!users_own && !settings_file && entry.mode != 0600) {
                ++problems;
                ADD_FAILURE() << label << ": " << path << " has mode " << std::oct << entry.mode;
            }
        }
        fs::path const settings = home / APP_FOLDER / "settings.json";
        if (read_file(settings).empty()) {
            ++problems;
            ADD_FAILURE() << label << ": the settings file is empty or gone";
        }
        return problems;
    }

    void run_kills(RunLaunch launch);

    // Runs the interrupted step and the ones after it again; the files must end as the reference.
    int check_rerun(fs::path const& home, int from, std::string const& label, RunLaunch launch)
    {
        ChildRun const rerun = run_crasher(home, endpoint(), from, STEPS - from, 0, std::nullopt, launch);
        if (!rerun.done()) {
            ADD_FAILURE() << label << ": the rerun from step " << from << " failed: " << rerun.output;
            return 1;
        }
        auto files = home_files(home);
        std::erase_if(files, [](auto const& item) { return is_record_of_its_own(item.first); });
        auto expected = m_reference.final_files;
        std::erase_if(expected, [](auto const& item) { return is_record_of_its_own(item.first); });
        int problems = 0;
        for (auto const& [path, entry] : expected) {
            auto const found = files.find(path);
            if (found == files.end() || found->second.text != entry.text || found->second.mode != entry.mode) {
                ++problems;
                ADD_FAILURE() << label << ": after the rerun " << path << " is not as an uninterrupted run leaves it"
                              << (found == files.end() ? " (missing)" : ":\n" + found->second.text);
            }
        }
        for (auto const& [path, entry] : files) {
            if (!expected.contains(path)) {
                ++problems;
                ADD_FAILURE() << label << ": after the rerun " << path << " is left over";
            }
        }
        return problems;
    }

    [[nodiscard]] std::string endpoint() const { return m_provider.origin() + "/v1"; }

    // Runs the child to its end, or kills it after `kill_after` when that is given.
    ChildRun run_crasher(fs::path const& home, std::string const& endpoint, int first, int count, long kill_at,
        std::optional<std::chrono::microseconds> kill_after = std::nullopt, RunLaunch launch = RunLaunch::Plain)
    {
        pid_t const pid = m_runs.start(
            { home.string(), endpoint, std::to_string(first), std::to_string(count), std::to_string(kill_at) }, launch);
        if (pid <= 0)
            return ChildRun { .status = -1, .output = "the crasher's server did not start the run" };
        if (kill_after) {
            std::this_thread::sleep_for(*kill_after);
            ::kill(pid, SIGKILL);
        }
        auto ended = m_runs.finish();
        ChildRun run { .status = ended.status, .output = std::move(ended.output) };
        // In a namespace of its own the run's init reports its body's SIGKILL as status 128 + 9.
        if (launch == RunLaunch::OwnPidNamespace && WIFEXITED(run.status) && WEXITSTATUS(run.status) == 128 + SIGKILL)
            run.status = SIGKILL;
        return run;
    }

    // Whether this machine lets a run have a pid namespace of its own (root, or user namespaces that
    // allow it).
    bool pid_namespaces_available()
    {
        fs::path const home = m_scratch / "namespace-probe";
        fs::create_directories(home);
        return run_crasher(home, endpoint(), 0, 0, 0, std::nullopt, RunLaunch::OwnPidNamespace).done();
    }

    // Every run is forked from one server: a fresh start of the sanitized program costs more than
    // most runs do.
    testing_support::ForkedRuns m_runs { crasher_program() };
    ScratchFolder m_scratch;
    Reference m_reference;
    // One provider for every child, so that the files they write name the same address.
    testing_support::LocalServer m_provider;
};

// Kills runs (at each write-related call, spread over the budget, and at random moments), checks
// what each kill left and that a rerun ends as an uninterrupted run.
void CommandCrash::run_kills(RunLaunch launch)
{
    long const kill_budget = environment_number("LUMETRA_COMMAND_CRASH_KILLS", 240);
    // Far above what the kills take, in the sanitized build too (where each kill and rerun takes
    // most of a second even on a calm machine), and below CTest's limit for the test.
    auto const time_limit = std::chrono::seconds(environment_number("LUMETRA_COMMAND_CRASH_SECONDS", 800));
    // Each write-related call once, spread over the budget when there are more calls than kills,
    // and a quarter of the kills at random moments.
    long const call_kills = std::min(m_reference.calls, kill_budget - kill_budget / 4);
    std::mt19937 random(20261216);
    // Moments up to the reference run's length; a run that ends first (the machine was slower when
    // the reference was measured) narrows the range a little, so most moments fall inside a run.
    long moment_limit = std::max<long>(m_reference.duration.count(), 1000);

    int kills = 0;
    int kills_at_calls = 0;
    int finished_first = 0;
    int problems = 0;
    std::map<int, int> kills_per_step;
    std::set<long> killed_pids; // The process ids the killed runs said they had.
    auto const started = std::chrono::steady_clock::now();
    for (long attempt = 0; kills < kill_budget; ++attempt) {
        ASSERT_LT(std::chrono::steady_clock::now() - started, time_limit)
            << "only " << kills << " of " << kill_budget << " kills within the limit";
        fs::path const home = m_scratch / fmt::format("run-{}", attempt);
        prepare_home(home);
        bool const at_call = attempt < call_kills;
        // With fewer kills than calls, the kill points are spread evenly over the run.
        long const call
            = at_call ? 1 + (call_kills == m_reference.calls ? attempt : attempt * m_reference.calls / call_kills) : 0;
        ChildRun const run = at_call
            ? run_crasher(home, endpoint(), 0, STEPS, call, std::nullopt, launch)
            : run_crasher(home, endpoint(), 0, STEPS, 0,
                std::chrono::microseconds(std::uniform_int_distribution<long>(0, moment_limit)(random)), launch);
        std::string const label
            = at_call ? fmt::format("kill before call {}", call) : fmt::format("random kill {}", attempt - call_kills);
        if (run.done()) {
            ++finished_first; // A random moment after the end; it does not count as a kill.
            moment_limit = std::max<long>(moment_limit * 9 / 10, 1000);
            fs::remove_all(home);
            continue;
        }
        if (!run.killed()) {
            ++problems;
            ADD_FAILURE() << label << ": the child ended with status " << run.status << ": " << run.output;
            continue;
        }
        ++kills;
        kills_at_calls += at_call ? 1 : 0;
        if (run.pid() > 0)
            killed_pids.insert(run.pid());
        int const step = std::max(run.last_step(), 0);
        ++kills_per_step[step];
        int const found = check_after_kill(home, label) + check_rerun(home, step, label, launch);
        problems += found;
        if (found == 0)
            fs::remove_all(home);
    }
    auto const seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::cout << "write-related calls in one run: " << m_reference.calls << "\n"
              << "kills: " << kills << " (" << kills_at_calls << " just before a write-related call, "
              << kills - kills_at_calls << " at random moments)\n"
              << "random moments after the run had ended: " << finished_first << "\n"
              << "kills per step:";
    for (auto const& [step, count] : kills_per_step)
        std::cout << " " << step << "=" << count;
    std::cout << "\nprocess ids of the killed runs: " << killed_pids.size() << " different"
              << "\nproblems: " << problems << "\nseconds: " << seconds << "\n";
    EXPECT_EQ(problems, 0);
    if (launch == RunLaunch::OwnPidNamespace)
        EXPECT_EQ(killed_pids.size(), 1U) << "in a pid namespace of its own every launch has the same process id";
    else
        EXPECT_GT(killed_pids.size(), 1U);
}

TEST_F(CommandCrash, KilledCommandsLeaveWholeFilesAndARerunEndsAsAnUninterruptedRun)
{
    run_kills(RunLaunch::Plain);
}

// Every launch has the same process id: a dead run's journal and temporary files carry the id the
// rerun has too, and must be finished and removed all the same.
TEST_F(CommandCrash, KilledInAPidNamespaceOfTheirOwnARerunEndsAsAnUninterruptedRun)
{
    if (!pid_namespaces_available())
        GTEST_SKIP() << "a run cannot have a pid namespace of its own here (it needs root or user namespaces); "
                     << "the same kills run without one in the test above";
    run_kills(RunLaunch::OwnPidNamespace);
}

} // namespace
} // namespace lumetra
