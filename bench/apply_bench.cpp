// One apply per tool against a local provider, beside the parts no apply can do without, measured in
// the same run. The parts are not a guess at what an apply does: every iteration records the system
// work of its apply in the order it happened (the provider requests; each file synced, with its
// size and folder; each rename into place; each folder synced; each file removed; each child program
// started, in its place among them) and then does exactly that work again, one step after another in
// the same order and spread over as many folders, and records it too; the counts of both are
// printed, and an iteration whose parts did not match its apply fails. The order matters: on a
// journalling file system a folder synced right after a rename commits that rename, while several
// folder syncs after all the renames commit them once, which made the parts look cheaper than the
// work they stand for; and the first sync after a child program costs more than one before it.
// The ratio apply / parts shows what the command adds on top of them, less what it does at once
// (an apply starts the tool's program before the provider answers and lets it run meanwhile).

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include "app/apply.hpp"
#include "config/safe_write.hpp"
#include "platform/keychain_memory.hpp"
#include "platform/subprocess.hpp"
#include "provider/verify.hpp"
#include "store/inputs.hpp"
#include "store/key_store.hpp"
#include "support/local_http.hpp"

// The system calls the counts are taken from. Defined here, they stand in for the C library's for
// every call made from this program's own code, the layer libraries included, and pass each one on.
namespace counting {

// One step of file work, in the order the apply did it. `folder` numbers the folders in the order
// they were first used; `name` is the file's name (a rename's target, a removed file).
struct Step {
    enum class Kind { SyncFile, Rename, SyncFolder, Remove, Program };
    Kind kind;
    std::size_t folder = 0;
    std::size_t size = 0; // SyncFile: the file's size
    std::string name {};

    [[nodiscard]] bool operator==(Step const&) const = default;
};

std::atomic<bool> enabled { false };
// The time spent inside fsync while counting, in nanoseconds.
std::atomic<std::int64_t> sync_nanoseconds { 0 };
std::mutex mutex;
std::vector<Step> steps;
std::vector<std::string> folders;
// Each child program started: its path and arguments, the arguments after the program's name.
std::vector<std::vector<std::string>> programs;

template <class F> F next(char const* name)
{
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

std::size_t folder_number(std::string const& folder)
{
    auto const found = std::find(folders.begin(), folders.end(), folder);
    if (found != folders.end())
        return static_cast<std::size_t>(found - folders.begin());
    folders.push_back(folder);
    return folders.size() - 1;
}

void record(Step::Kind kind, std::filesystem::path const& path, std::size_t size = 0)
{
    std::lock_guard lock(mutex);
    std::filesystem::path const folder = kind == Step::Kind::SyncFolder ? path : path.parent_path();
    steps.push_back(Step { kind, folder_number(folder.lexically_normal().string()), size,
        kind == Step::Kind::Rename || kind == Step::Kind::Remove ? path.filename().string() : std::string() });
}

std::filesystem::path path_of(int fd)
{
    std::error_code ignored;
    return std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), ignored);
}

} // namespace counting

extern "C" int fsync(int fd)
{
    static auto const real = counting::next<int (*)(int)>("fsync");
    if (counting::enabled) {
        struct stat info { };
        if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode))
            counting::record(counting::Step::Kind::SyncFolder, counting::path_of(fd));
        else
            counting::record(
                counting::Step::Kind::SyncFile, counting::path_of(fd), static_cast<std::size_t>(info.st_size));
        auto const started = std::chrono::steady_clock::now();
        int const synced = real(fd);
        counting::sync_nanoseconds
            += std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - started).count();
        return synced;
    }
    return real(fd);
}

extern "C" int rename(char const* from, char const* to) noexcept
{
    static auto const real = counting::next<int (*)(char const*, char const*)>("rename");
    if (counting::enabled)
        counting::record(counting::Step::Kind::Rename, to);
    return real(from, to);
}

extern "C" int unlink(char const* path) noexcept
{
    static auto const real = counting::next<int (*)(char const*)>("unlink");
    if (counting::enabled)
        counting::record(counting::Step::Kind::Remove, path);
    return real(path);
}

extern "C" int posix_spawn(pid_t* pid, char const* path, posix_spawn_file_actions_t const* actions,
    posix_spawnattr_t const* attributes, char* const argv[], char* const envp[])
{
    static auto const real = counting::next<int (*)(pid_t*, char const*, posix_spawn_file_actions_t const*,
        posix_spawnattr_t const*, char* const[], char* const[])>("posix_spawn");
    if (counting::enabled) {
        std::vector<std::string> program { path };
        for (char* const* argument = argv + 1; *argv != nullptr && *argument != nullptr; ++argument)
            program.emplace_back(*argument);
        std::lock_guard lock(counting::mutex);
        counting::programs.push_back(std::move(program));
        // Where it ran among the file work; it has no folder.
        counting::steps.push_back(counting::Step { counting::Step::Kind::Program });
    }
    return real(pid, path, actions, attributes, argv, envp);
}

namespace {

namespace fs = std::filesystem;
using namespace lumetra;

constexpr char const* MODELS = R"({"data":[{"id":"beta"},{"id":"alpha"}]})";
constexpr char const* MODEL_INFO = R"({"data":[
    {"model_name":"alpha","model_info":{"mode":"chat","supports_reasoning":true,"max_input_tokens":200000}},
    {"model_name":"beta","model_info":{"mode":"chat","supports_reasoning":false}}]})";

void write_program(fs::path const& path, std::string const& body)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    ::chmod(path.c_str(), 0755);
}

// A home with fake `claude` and `codex`, the in-memory keychain and the provider, for the whole run.
class Surroundings {
public:
    Surroundings()
    {
        std::string pattern = (fs::temp_directory_path() / "lumetra-bench-XXXXXX").string();
        m_home = ::mkdtemp(pattern.data());
        ::setenv("HOME", m_home.c_str(), 1);
        ::setenv("PATH", (m_home / "bin").c_str(), 1);
        for (auto const* name : { "CODEX_HOME", "OPENCODE_CONFIG", "OPENCODE_CONFIG_DIR", "http_proxy", "HTTP_PROXY",
                 "all_proxy", "ALL_PROXY" })
            ::unsetenv(name);
        write_program(m_home / "bin/claude", "echo '2.1.300 (Claude Code)'");
        write_program(m_home / "bin/codex", "echo '{\"models\":[]}'");
        store::use_keychain(std::make_shared<platform::MemoryKeychain>());
        m_server.reply("/v1/models", testing_support::LocalReply { .body = MODELS });
        m_server.reply("/v1/model/info", testing_support::LocalReply { .body = MODEL_INFO });
    }
    ~Surroundings()
    {
        std::error_code ignored;
        fs::remove_all(m_home, ignored);
    }

    [[nodiscard]] fs::path const& home() const { return m_home; }
    [[nodiscard]] std::string endpoint() const { return m_server.origin(); }
    [[nodiscard]] std::size_t requests() const { return m_server.request_count(); }

private:
    fs::path m_home;
    testing_support::LocalServer m_server;
};

Surroundings& surroundings()
{
    static Surroundings instance;
    return instance;
}

store::Tool const TOOLS[] = { store::Tool::OpenCode, store::Tool::Codex, store::Tool::Claude };

// Every iteration uses another key, so each apply really rewrites its files.
void BM_Apply(benchmark::State& state)
{
    auto& around = surroundings();
    store::Tool const tool = TOOLS[state.range(0)];
    state.SetLabel(std::string(store::tool_id(tool)));
    std::uint64_t round = 0;
    for (auto _ : state) {
        store::SetupInput input { tool, around.endpoint(), "sk-" + std::to_string(round++ % 2), "alpha", false, {} };
        auto result = app::apply_setup(std::move(input), "en");
        if (!result)
            state.SkipWithError(result.error().c_str());
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(BM_Apply)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ProviderRequests(benchmark::State& state)
{
    auto& around = surroundings();
    for (auto _ : state) {
        auto result = provider::verify_provider(
            provider::provider_base_url(around.endpoint()), "sk-0", store::Language::English);
        if (!result.ok)
            state.SkipWithError(result.detail.c_str());
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(BM_ProviderRequests)->Unit(benchmark::kMillisecond)->UseRealTime();

// The system work of one stretch of code, as the counting calls saw it.
struct Work {
    std::size_t requests = 0;
    std::vector<counting::Step> steps;
    std::vector<std::vector<std::string>> programs;

    [[nodiscard]] bool operator==(Work const&) const = default;

    [[nodiscard]] int count(counting::Step::Kind kind) const
    {
        return static_cast<int>(std::ranges::count(steps, kind, &counting::Step::kind));
    }
    [[nodiscard]] std::size_t synced_bytes() const
    {
        std::size_t bytes = 0;
        for (auto const& step : steps)
            bytes += step.size;
        return bytes;
    }
    [[nodiscard]] std::size_t folders() const
    {
        std::size_t most = 0;
        for (auto const& step : steps) {
            if (step.kind != counting::Step::Kind::Program)
                most = std::max(most, step.folder + 1);
        }
        return most;
    }
};

class Counted {
public:
    explicit Counted(Surroundings const& around)
        : m_around(around)
        , m_requests(around.requests())
    {
        counting::steps.clear();
        counting::folders.clear();
        counting::programs.clear();
        counting::enabled = true;
    }

    [[nodiscard]] Work finish()
    {
        counting::enabled = false;
        std::lock_guard lock(counting::mutex);
        return Work { m_around.requests() - m_requests, counting::steps, counting::programs };
    }

private:
    Surroundings const& m_around;
    std::size_t m_requests;
};

[[nodiscard]] bool ok_result(auto const& result)
{
    if constexpr (requires { result.ok; })
        return result.ok;
    else
        return static_cast<bool>(result);
}

// Does the file work of work again under folder, step by step in the apply's order, the apply's
// folders standing as numbered folders: each synced file written with as many bytes through a new
// temporary file and synced, each rename putting the folder's last synced file in place under the
// apply's name, each folder sync, each removal of a file the apply had put in place, each child
// program run and waited for where the apply started it.
[[nodiscard]] bool replay_file_work(Work const& work, fs::path const& folder, std::uint64_t round)
{
    using Kind = counting::Step::Kind;
    std::vector<fs::path> folders;
    for (std::size_t index = 0; index < work.folders(); ++index) {
        folders.push_back(folder / std::to_string(index));
        fs::create_directories(folders.back());
    }
    std::vector<std::optional<fs::path>> synced(folders.size());
    bool ok = true;
    std::size_t temporaries = 0;
    std::size_t programs = 0;
    for (auto const& step : work.steps) {
        fs::path const& where = step.kind == Kind::Program ? folder : folders[step.folder];
        switch (step.kind) {
        case Kind::SyncFile: {
            fs::path const temporary = where / (".part" + std::to_string(temporaries++) + ".tmp");
            int const fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (fd < 0)
                return false;
            std::string const bytes(step.size, 'a' + static_cast<char>(round % 2));
            ok = ok && ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
            ok = ok && ::fsync(fd) == 0;
            ::close(fd);
            synced[step.folder] = temporary;
            break;
        }
        case Kind::Rename:
            ok = ok && synced[step.folder] && ::rename(synced[step.folder]->c_str(), (where / step.name).c_str()) == 0;
            synced[step.folder].reset();
            break;
        case Kind::SyncFolder: {
            int const fd = ::open(where.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            ok = ok && fd >= 0 && ::fsync(fd) == 0;
            ::close(fd);
            break;
        }
        case Kind::Remove:
            ok = ok && ::unlink((where / step.name).c_str()) == 0;
            break;
        case Kind::Program: {
            auto const& program = work.programs.at(programs++);
            ok = ok_result(platform::run_captured(program.front(), { program.begin() + 1, program.end() })) && ok;
            break;
        }
        }
    }
    // A synced file the apply never renamed (none today) is not left to pile up.
    for (auto const& left : synced) {
        if (left)
            ::unlink(left->c_str());
    }
    return ok;
}

// The whole of work again: its requests (the provider check is two of them), then its file work
// with its child programs in their places (the same fake tool with the same arguments, its output
// read).
[[nodiscard]] bool replay(Work const& work, Surroundings const& around, fs::path const& folder, std::uint64_t round)
{
    bool ok = true;
    for (std::size_t sent = 0; sent < work.requests; sent += 2)
        ok = ok_result(provider::verify_provider(
                 provider::provider_base_url(around.endpoint()), "sk-0", store::Language::English))
            && ok;
    return replay_file_work(work, folder, round) && ok;
}

[[nodiscard]] std::string describe(Work const& work)
{
    using Kind = counting::Step::Kind;
    return std::to_string(work.requests) + " requests, " + std::to_string(work.count(Kind::SyncFile))
        + " synced files (" + std::to_string(work.synced_bytes()) + " bytes), "
        + std::to_string(work.count(Kind::Rename)) + " renames, " + std::to_string(work.count(Kind::SyncFolder))
        + " folder syncs in " + std::to_string(work.folders()) + " folders, " + std::to_string(work.count(Kind::Remove))
        + " removals, " + std::to_string(work.programs.size()) + " programs";
}

// What one apply of the tool does once its files already hold the tool's settings: the work of
// the third apply in a row, the keys alternating as in BM_Apply.
Work steady_apply_work(Surroundings& around, store::Tool tool)
{
    Work work;
    for (int round = 0; round < 3; ++round) {
        Counted counted(around);
        store::SetupInput input { tool, around.endpoint(), "sk-" + std::to_string(round % 2), "alpha", false, {} };
        std::ignore = app::apply_setup(std::move(input), "en");
        work = counted.finish();
    }
    return work;
}

// The file work of a steady apply of each tool, done again on its own: the same files synced with
// the same sizes, the same renames, the same folder syncs.
void BM_SyncedWrites(benchmark::State& state)
{
    auto& around = surroundings();
    store::Tool const tool = TOOLS[state.range(0)];
    Work const work = steady_apply_work(around, tool);
    state.SetLabel(std::string(store::tool_id(tool)) + ": " + describe(work));
    fs::path const folder = around.home() / "writes";
    fs::create_directories(folder);
    std::uint64_t round = 0;
    for (auto _ : state) {
        Work files = work;
        files.requests = 0;
        files.programs.clear();
        std::erase_if(
            files.steps, [](counting::Step const& step) { return step.kind == counting::Step::Kind::Program; });
        if (!replay_file_work(files, folder, round++))
            state.SkipWithError("a write failed");
    }
}
BENCHMARK(BM_SyncedWrites)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime();

// The one child program of a Codex or Claude Code apply (`--version`, or the template catalog).
void BM_ProgramProbe(benchmark::State& state)
{
    auto& around = surroundings();
    fs::path const program = around.home() / "bin/claude";
    for (auto _ : state) {
        auto result = platform::run_captured(program, { "--version" });
        if (!result)
            state.SkipWithError(result.error().c_str());
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(BM_ProgramProbe)->Unit(benchmark::kMillisecond)->UseRealTime();

// Not synced, but every successful apply does it: the key into the keychain, the inputs into the
// settings file.
void BM_SaveInputs(benchmark::State& state)
{
    auto& around = surroundings();
    store::SetupInput const input { store::Tool::OpenCode, around.endpoint(), "sk-0", "alpha", false, {} };
    for (auto _ : state) {
        config::Notes notes;
        app::save_setup_inputs(input, notes, store::Language::English);
        if (!notes.empty())
            state.SkipWithError(notes.front().c_str());
    }
}
BENCHMARK(BM_SaveInputs)->Unit(benchmark::kMillisecond)->UseRealTime();

// The processor time and the page faults of this process's threads (the provider's among them)
// and of the child programs it has waited for, and the time spent in counted syncs, so that apply
// and parts can be compared beyond their wall time.
struct Usage {
    double user_ms = 0;
    double system_ms = 0;
    double faults = 0;
    double sync_ms = 0;

    static Usage now()
    {
        Usage usage;
        usage.sync_ms = static_cast<double>(counting::sync_nanoseconds.load()) / 1e6;
        for (int who : { RUSAGE_SELF, RUSAGE_CHILDREN }) {
            rusage taken {};
            ::getrusage(who, &taken);
            usage.user_ms
                += static_cast<double>(taken.ru_utime.tv_sec) * 1e3 + static_cast<double>(taken.ru_utime.tv_usec) / 1e3;
            usage.system_ms
                += static_cast<double>(taken.ru_stime.tv_sec) * 1e3 + static_cast<double>(taken.ru_stime.tv_usec) / 1e3;
            usage.faults += static_cast<double>(taken.ru_minflt + taken.ru_majflt);
        }
        return usage;
    }
    Usage& operator+=(Usage const& other)
    {
        user_ms += other.user_ms;
        system_ms += other.system_ms;
        faults += other.faults;
        sync_ms += other.sync_ms;
        return *this;
    }
    [[nodiscard]] Usage operator-(Usage const& other) const
    {
        return Usage { user_ms - other.user_ms, system_ms - other.system_ms, faults - other.faults,
            sync_ms - other.sync_ms };
    }
};

// The apply and its parts taken in turn within each iteration, so that both see the same disk and
// load: the synced writes dominate and their cost drifts with whatever else the machine does. The
// parts are the counted work of the same iteration's apply, done again.
void BM_ApplyBesideItsParts(benchmark::State& state)
{
    auto& around = surroundings();
    store::Tool const tool = TOOLS[state.range(0)];
    state.SetLabel(std::string(store::tool_id(tool)));
    fs::path const folder = around.home() / "beside";
    fs::create_directories(folder);

    using Clock = std::chrono::steady_clock;
    Clock::duration apply {};
    Clock::duration parts {};
    Usage apply_usage;
    Usage parts_usage;
    std::uint64_t round = 0;
    double requests = 0, synced_files = 0, renames = 0, folder_syncs = 0, removals = 0, spawns = 0;
    for (auto _ : state) {
        Counted counting_apply(around);
        Usage const usage_started = Usage::now();
        auto const started = Clock::now();
        store::SetupInput input { tool, around.endpoint(), "sk-" + std::to_string(round % 2), "alpha", false, {} };
        auto result = app::apply_setup(std::move(input), "en");
        auto const applied = Clock::now();
        Usage const usage_applied = Usage::now();
        Work const work = counting_apply.finish();
        if (!result)
            state.SkipWithError(result.error().c_str());

        Counted counting_parts(around);
        Usage const usage_parts_started = Usage::now();
        auto const parts_started = Clock::now();
        bool const ok = replay(work, around, folder, round);
        auto const done = Clock::now();
        Usage const usage_done = Usage::now();
        Work const replayed = counting_parts.finish();
        if (!ok)
            state.SkipWithError("a part failed");
        if (replayed != work)
            state.SkipWithError(("the parts did " + describe(replayed) + ", the apply " + describe(work)).c_str());

        apply += applied - started;
        parts += done - parts_started;
        apply_usage += usage_applied - usage_started;
        parts_usage += usage_done - usage_parts_started;
        requests += static_cast<double>(work.requests);
        synced_files += work.count(counting::Step::Kind::SyncFile);
        renames += work.count(counting::Step::Kind::Rename);
        folder_syncs += work.count(counting::Step::Kind::SyncFolder);
        removals += work.count(counting::Step::Kind::Remove);
        spawns += static_cast<double>(work.programs.size());
        ++round;
    }
    auto const per_apply = [&](double total) { return total / static_cast<double>(round); };
    auto const milliseconds
        = [&](Clock::duration total) { return per_apply(std::chrono::duration<double, std::milli>(total).count()); };
    state.counters["apply_ms"] = milliseconds(apply);
    state.counters["parts_ms"] = milliseconds(parts);
    state.counters["ratio"] = milliseconds(apply) / milliseconds(parts);
    state.counters["apply_user_ms"] = per_apply(apply_usage.user_ms);
    state.counters["apply_sys_ms"] = per_apply(apply_usage.system_ms);
    state.counters["apply_sync_ms"] = per_apply(apply_usage.sync_ms);
    state.counters["parts_sync_ms"] = per_apply(parts_usage.sync_ms);
    state.counters["apply_faults"] = per_apply(apply_usage.faults);
    state.counters["parts_user_ms"] = per_apply(parts_usage.user_ms);
    state.counters["parts_sys_ms"] = per_apply(parts_usage.system_ms);
    state.counters["parts_faults"] = per_apply(parts_usage.faults);
    // Per apply, the same in the parts (an iteration whose parts differ fails).
    state.counters["requests"] = per_apply(requests);
    state.counters["synced_files"] = per_apply(synced_files);
    state.counters["renames"] = per_apply(renames);
    state.counters["folder_syncs"] = per_apply(folder_syncs);
    state.counters["removals"] = per_apply(removals);
    state.counters["programs"] = per_apply(spawns);
}
BENCHMARK(BM_ApplyBesideItsParts)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

} // namespace

BENCHMARK_MAIN();
