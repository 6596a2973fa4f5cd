// One scan of a tool's processes against `ps -eo pid,uid,lstart,args` over the same process table,
// with a thousand extra processes running, so both read a busy machine's table.
//   process_scan_bench [--extra-processes=N] [benchmark flags]
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/process_table.hpp"
#include "tools/processes.hpp"

namespace {

// Children forked by start_extra_processes; stop_extra_processes kills and reaps exactly these
// pids, then empties the list.
std::vector<pid_t> g_extra;

void start_extra_processes(int count)
{
    for (int index = 0; index < count; ++index) {
        pid_t const pid = ::fork();
        // Child side: PR_SET_PDEATHSIG has the kernel kill it if the benchmark dies before
        // stop_extra_processes runs, and pause keeps it asleep, present in the process table but
        // using no CPU.
        if (pid == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            for (;;)
                ::pause();
        }
        // A failed fork ends the loop early; the run goes on with the children already started,
        // and main reports g_extra.size(), not the requested count.
        if (pid < 0) {
            std::perror("fork");
            break;
        }
        g_extra.push_back(pid);
    }
}

void stop_extra_processes()
{
    // Every child is sent SIGKILL before any wait, so the waits do not block one by one; waitpid
    // then reaps each one so none is left as a zombie.
    for (pid_t const pid : g_extra)
        ::kill(pid, SIGKILL);
    for (pid_t const pid : g_extra)
        ::waitpid(pid, nullptr, 0);
    g_extra.clear();
}

void BM_ScanToolProcesses(benchmark::State& state)
{
    // Holds only the last iteration's count, reported once as the tool_processes counter.
    std::size_t found = 0;
    for (auto _ : state) {
        auto scan = lumetra::tools::scan_tool_processes(lumetra::store::Tool::Codex);
        // A failed scan marks the benchmark as an error instead of timing a partial result.
        if (!scan) {
            state.SkipWithError(scan.error().c_str());
            return;
        }
        found = scan->size();
        benchmark::DoNotOptimize(scan);
    }
    state.counters["tool_processes"] = static_cast<double>(found);
}
BENCHMARK(BM_ScanToolProcesses)->Unit(benchmark::kMillisecond);

void BM_SnapshotOnly(benchmark::State& state)
{
    std::size_t processes = 0;
    for (auto _ : state) {
        auto table = lumetra::platform::snapshot_processes();
        processes = table.size();
        benchmark::DoNotOptimize(table);
    }
    state.counters["processes"] = static_cast<double>(processes);
}
BENCHMARK(BM_SnapshotOnly)->Unit(benchmark::kMillisecond);

void BM_PsListing(benchmark::State& state)
{
    std::size_t lines = 0;
    // One 64 KiB buffer is reused by every iteration, so its allocation is not timed.
    std::vector<char> buffer(1 << 16);
    for (auto _ : state) {
        FILE* const ps = ::popen("ps -eo pid,uid,lstart,args", "r");
        if (ps == nullptr) {
            state.SkipWithError("ps could not be started");
            return;
        }
        lines = 0;
        std::size_t count = 0;
        // Lines are counted as newlines, chunk by chunk; ps prints a header line, so the count is
        // the process count plus one.
        while ((count = std::fread(buffer.data(), 1, buffer.size(), ps)) > 0)
            lines += static_cast<std::size_t>(std::count(buffer.data(), buffer.data() + count, '\n'));
        // pclose gives the child's wait status, so any non-zero exit of ps, or a failed close,
        // stops the benchmark.
        if (::pclose(ps) != 0) {
            state.SkipWithError("ps failed");
            return;
        }
    }
    state.counters["lines"] = static_cast<double>(lines);
}
BENCHMARK(BM_PsListing)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    int extra = 1000;
    std::vector<char*> rest;
    // argv[0] does not match the option and stays first in rest, where benchmark::Initialize
    // expects the program name.
    for (int index = 0; index < argc; ++index) {
        std::string_view const argument = argv[index];
        if (argument.starts_with("--extra-processes="))
            extra = std::atoi(argv[index] + std::strlen("--extra-processes="));
        else
            rest.push_back(argv[index]);
    }
    int rest_count = static_cast<int>(rest.size());
    benchmark::Initialize(&rest_count, rest.data());
    // The children stay alive through every benchmark and are stopped only after Shutdown.
    start_extra_processes(extra);
    benchmark::AddCustomContext("extra_processes", std::to_string(g_extra.size()));
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    stop_extra_processes();
    return 0;
}
