// How an apply grows with the work it is given, each figure beside a peer taken in the same
// iteration so that both see the same disk and load:
//
// - BM_ModelCount/N: Codex applied with N/4 and with N chat models, and OpenCode with N, in turn
//   within every iteration. `growth` is Codex at N over Codex at N/4 (4 would be linear),
//   `beside_opencode` is Codex over OpenCode at N; the `_cpu` figures are the same ratios of the
//   processor time the process spent in each apply. Before its first iteration the process applies
//   Codex and OpenCode with N models once, unmeasured, in homes of their own: otherwise the first
//   applies grow the heap to what N models need and the later ones find it grown, so that the order
//   of the three, not their work, decided part of what each cost.
// - BM_ExistingFile/tool: one apply of the tool in a fresh process over an existing configuration
//   file of about 1 KB and one over about 10 MB, in turn. The peak resident memory each apply adds
//   to its process is read from the kernel (VmHWM after VmRSS at the start); `peak_per_byte` is
//   what the large file adds over the small one, per byte of the large file.
//
// Quote medians: run with --benchmark_repetitions=11 (min and max are reported beside them).
//
//   apply_scaling_bench --benchmark_repetitions=11 --benchmark_filter=BM_ModelCount/20000

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/apply.hpp"
#include "platform/keychain_memory.hpp"
#include "provider_models.hpp"
#include "store/inputs.hpp"
#include "store/key_store.hpp"
#include "support/local_http.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace lumetra;
using Clock = std::chrono::steady_clock;

using bench::model_id;
using bench::model_info;
using bench::model_list;

void write_file(fs::path const& path, std::string_view text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

void write_program(fs::path const& path, std::string const& body)
{
    write_file(path, "#!/bin/sh\n" + body + "\n");
    ::chmod(path.c_str(), 0755);
}

fs::path make_home(std::string_view name)
{
    std::string pattern = (fs::temp_directory_path() / fmt::format("lumetra-{}-XXXXXX", name)).string();
    fs::path home = ::mkdtemp(pattern.data());
    write_program(home / "bin/claude", "echo '2.1.300 (Claude Code)'");
    write_program(home / "bin/codex", "echo '{\"models\":[]}'");
    return home;
}

void use_home(fs::path const& home)
{
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("PATH", (home / "bin").c_str(), 1);
    for (auto const* name : { "CODEX_HOME", "OPENCODE_CONFIG", "OPENCODE_CONFIG_DIR", "http_proxy", "HTTP_PROXY",
             "all_proxy", "ALL_PROXY" })
        ::unsetenv(name);
}

class Provider {
public:
    explicit Provider(int models)
    {
        m_server.reply("/v1/models", testing_support::LocalReply { .body = model_list(models) });
        m_server.reply("/v1/model/info", testing_support::LocalReply { .body = model_info(models) });
    }
    [[nodiscard]] std::string origin() const { return m_server.origin(); }

private:
    testing_support::LocalServer m_server;
};

// A home of its own for each kind of apply, used again by each of its iterations, so that every
// apply after the first finds its files as its previous one left them (an apply that alternated
// between two model lists in one home would rewrite the catalog's backup every time).
class Homes {
public:
    Homes() { store::use_keychain(std::make_shared<platform::MemoryKeychain>()); }
    ~Homes()
    {
        std::error_code ignored;
        for (auto const& [name, home] : m_homes)
            fs::remove_all(home, ignored);
    }

    void enter(std::string const& name)
    {
        auto found = m_homes.find(name);
        if (found == m_homes.end())
            found = m_homes.emplace(name, make_home("scaling")).first;
        use_home(found->second);
    }

private:
    std::map<std::string, fs::path> m_homes;
};

Homes& homes()
{
    static Homes instance;
    return instance;
}

// The one-minute load average, printed beside every figure: other work on the machine moves them.
double load_average()
{
    double load = 0;
    std::ifstream("/proc/loadavg") >> load;
    return load;
}

// Processor time of the whole process (every thread: the apply runs on the runtime's pools), which
// the disk and the other work on the machine move much less than the wall time.
double process_cpu_ms()
{
    rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    auto const ms = [](timeval const& time) { return time.tv_sec * 1e3 + time.tv_usec / 1e3; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

struct Spent {
    double wall_ms = 0;
    double cpu_ms = 0;

    Spent& operator+=(Spent const& other)
    {
        wall_ms += other.wall_ms;
        cpu_ms += other.cpu_ms;
        return *this;
    }
};

Spent apply_ms(store::Tool tool, std::string const& origin, std::uint64_t round, benchmark::State& state)
{
    homes().enter(fmt::format("{} {}", store::tool_id(tool), origin));
    store::SetupInput input { tool, origin, "sk-" + std::to_string(round % 2), model_id(0), false, {} };
    double const cpu_before = process_cpu_ms();
    auto const started = Clock::now();
    auto result = app::apply_setup(std::move(input), "en");
    double const elapsed = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
    double const cpu = process_cpu_ms() - cpu_before;
    if (!result)
        state.SkipWithError(result.error().c_str());
    return Spent { elapsed, cpu };
}

// One apply in a home used for nothing else, once per process and provider, left out of every figure.
void warm_up(store::Tool tool, std::string const& origin, benchmark::State& state)
{
    static std::set<std::string> done;
    std::string const name = fmt::format("warm-up {} {}", store::tool_id(tool), origin);
    if (!done.insert(name).second)
        return;
    homes().enter(name);
    store::SetupInput input { tool, origin, "sk-0", model_id(0), false, {} };
    if (auto result = app::apply_setup(std::move(input), "en"); !result)
        state.SkipWithError(result.error().c_str());
}

void BM_ModelCount(benchmark::State& state)
{
    int const models = static_cast<int>(state.range(0));
    Provider const quarter(models / 4);
    Provider const full(models);
    for (store::Tool const tool : { store::Tool::Codex, store::Tool::OpenCode })
        warm_up(tool, full.origin(), state);
    Spent codex_quarter, codex, opencode;
    std::uint64_t round = 0;
    for (auto _ : state) {
        codex_quarter += apply_ms(store::Tool::Codex, quarter.origin(), round, state);
        codex += apply_ms(store::Tool::Codex, full.origin(), round, state);
        opencode += apply_ms(store::Tool::OpenCode, full.origin(), round, state);
        ++round;
    }
    double const rounds = static_cast<double>(round);
    state.counters["codex_quarter_ms"] = codex_quarter.wall_ms / rounds;
    state.counters["codex_ms"] = codex.wall_ms / rounds;
    state.counters["opencode_ms"] = opencode.wall_ms / rounds;
    state.counters["growth"] = codex.wall_ms / codex_quarter.wall_ms;
    state.counters["beside_opencode"] = codex.wall_ms / opencode.wall_ms;
    state.counters["codex_cpu_ms"] = codex.cpu_ms / rounds;
    state.counters["opencode_cpu_ms"] = opencode.cpu_ms / rounds;
    state.counters["growth_cpu"] = codex.cpu_ms / codex_quarter.cpu_ms;
    state.counters["beside_opencode_cpu"] = codex.cpu_ms / opencode.cpu_ms;
    state.counters["load"] = load_average();
}

// Existing configuration files of about `bytes` for each tool, shaped like what users keep there:
// Codex's trusted projects and MCP servers, OpenCode's providers, Claude Code's permission rules.
std::string codex_config(std::size_t bytes)
{
    std::string out = "# Codex settings\nmodel = \"gpt-5\"\napproval_policy = \"on-request\"\n\n";
    for (int index = 0; out.size() < bytes; ++index) {
        out += fmt::format("[projects.\"/home/user/work/project-{}\"]\ntrust_level = \"trusted\"\n\n", index);
        out += fmt::format("# server {}\n[mcp_servers.server-{}]\ncommand = \"npx\"\nargs = [\"-y\", "
                           "\"@example/server-{}\", \"--port\", \"{}\"]\nenv = {{ TOKEN = \"t-{}\", LEVEL = 3 }}\n\n",
            index, index, index, 3000 + index % 1000, index);
    }
    return out;
}

std::string opencode_config(std::size_t bytes)
{
    std::string out = R"({"$schema":"https://opencode.ai/config.json","theme":"dark","provider":{)";
    for (int index = 0; out.size() < bytes; ++index) {
        out += fmt::format(
            R"({}"provider-{}":{{"name":"Provider {}","npm":"@ai-sdk/openai-compatible",)"
            R"("options":{{"baseURL":"https://example.test/{}/v1","timeout":{}}},)"
            R"("models":{{"model-a":{{"name":"A"}},"model-b":{{"name":"B","limit":{{"context":{}}}}}}}}})",
            index ? "," : "", index, index, index, 30000 + index, 128000 + index);
    }
    return out + "}}\n";
}

std::string claude_settings(std::size_t bytes)
{
    std::string out = R"({"theme":"dark","permissions":{"allow":[)";
    for (int index = 0; out.size() < bytes; ++index)
        out += fmt::format(
            R"x({}"Bash(npm run script-{}:*)","Read(/home/user/work/project-{}/**)")x", index ? "," : "", index, index);
    return out + "]},\"env\":{\"EDITOR\":\"vim\"}}\n";
}

struct ToolFile {
    char const* tool;
    fs::path relative;
    std::string (*content)(std::size_t);
};

std::array<ToolFile, 3> const TOOL_FILES { {
    { "opencode", ".config/opencode/opencode.json", &opencode_config },
    { "codex", ".codex/config.toml", &codex_config },
    { "claude", ".claude/settings.json", &claude_settings },
} };

// What one apply in a process of its own added to the process's resident memory at its peak.
struct OneApply {
    double peak_mib = 0;
    double milliseconds = 0;
};

long status_kib(std::string_view field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with(field))
            return std::strtol(line.c_str() + field.size(), nullptr, 10);
    }
    return -1;
}

// The child's side: one apply in the current HOME, then "<peak KiB above the start> <ms>" on stdout.
int run_one_apply(std::string const& tool_id, std::string const& origin)
{
    auto const tool = store::tool_from_id(tool_id);
    if (!tool) {
        std::fprintf(stderr, "unknown tool %s\n", tool_id.c_str());
        return 2;
    }
    store::use_keychain(std::make_shared<platform::MemoryKeychain>());
    long const before = status_kib("VmRSS:");
    // Resets the peak to the present size, so that start-up before this point does not count.
    std::ofstream("/proc/self/clear_refs") << "5";
    store::SetupInput input { *tool, origin, "sk-1", model_id(0), false, {} };
    auto const started = Clock::now();
    auto result = app::apply_setup(std::move(input), "en");
    double const elapsed = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
    if (!result) {
        std::fprintf(stderr, "%s\n", result.error().c_str());
        return 1;
    }
    long const peak = status_kib("VmHWM:");
    std::printf("%ld %.3f\n", peak - before, elapsed);
    return 0;
}

std::optional<OneApply> apply_in_child(ToolFile const& file, std::string const& content, std::string const& origin)
{
    fs::path const home = make_home("peak");
    write_file(home / file.relative, content);
    fs::path const output = home / "out.txt";
    std::string const self = fs::read_symlink("/proc/self/exe").string();
    std::string const tool_argument = fmt::format("--one-apply={}", file.tool);
    std::string const origin_argument = fmt::format("--origin={}", origin);
    std::string const home_variable = "HOME=" + home.string();
    std::string const path_variable = "PATH=" + (home / "bin").string();
    std::vector<char*> arguments { const_cast<char*>(self.c_str()), const_cast<char*>(tool_argument.c_str()),
        const_cast<char*>(origin_argument.c_str()), nullptr };
    std::vector<char*> environment { const_cast<char*>(home_variable.c_str()), const_cast<char*>(path_variable.c_str()),
        nullptr };

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t child = 0;
    int const spawned = ::posix_spawn(&child, self.c_str(), &actions, nullptr, arguments.data(), environment.data());
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    bool const ok
        = spawned == 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    OneApply measured;
    long peak_kib = 0;
    std::ifstream(output) >> peak_kib >> measured.milliseconds;
    measured.peak_mib = static_cast<double>(peak_kib) / 1024.0;
    std::error_code ignored;
    fs::remove_all(home, ignored);
    if (!ok)
        return std::nullopt;
    return measured;
}

void BM_ExistingFile(benchmark::State& state)
{
    ToolFile const& file = TOOL_FILES[static_cast<std::size_t>(state.range(0))];
    state.SetLabel(file.tool);
    Provider const provider(100);
    std::string const small = file.content(1024);
    std::string const large = file.content(10 * 1024 * 1024);
    double small_peak = 0, large_peak = 0, small_ms = 0, large_ms = 0;
    int rounds = 0;
    for (auto _ : state) {
        auto const with_small = apply_in_child(file, small, provider.origin());
        auto const with_large = apply_in_child(file, large, provider.origin());
        if (!with_small || !with_large) {
            state.SkipWithError("an apply failed");
            break;
        }
        small_peak += with_small->peak_mib;
        large_peak += with_large->peak_mib;
        small_ms += with_small->milliseconds;
        large_ms += with_large->milliseconds;
        ++rounds;
    }
    if (rounds == 0)
        return;
    double const large_mib = static_cast<double>(large.size()) / (1024.0 * 1024.0);
    state.counters["small_peak_mib"] = small_peak / rounds;
    state.counters["large_peak_mib"] = large_peak / rounds;
    state.counters["file_mib"] = large_mib;
    state.counters["peak_per_byte"] = (large_peak - small_peak) / rounds / large_mib;
    state.counters["small_ms"] = small_ms / rounds;
    state.counters["large_ms"] = large_ms / rounds;
    state.counters["load"] = load_average();
}

double smallest(std::vector<double> const& values)
{
    return values.empty() ? 0 : *std::ranges::min_element(values);
}

double largest(std::vector<double> const& values)
{
    return values.empty() ? 0 : *std::ranges::max_element(values);
}

BENCHMARK(BM_ModelCount)
    ->Arg(400)
    ->Arg(4000)
    ->Arg(20000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->ComputeStatistics("min", smallest)
    ->ComputeStatistics("max", largest);

BENCHMARK(BM_ExistingFile)
    ->DenseRange(0, 2)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->ComputeStatistics("min", smallest)
    ->ComputeStatistics("max", largest);

} // namespace

int main(int argc, char** argv)
{
    // A child started by BM_ExistingFile: --one-apply=TOOL --origin=URL.
    if (argc == 3 && std::string_view(argv[1]).starts_with("--one-apply=")
        && std::string_view(argv[2]).starts_with("--origin="))
        return run_one_apply(argv[1] + 12, argv[2] + 9);

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
