// The resident memory of one process over repeated applies: each tool applied 50 times in a row
// (Claude Code's curve reaches its plateau only after about 40) against a local provider listing
// 5000 chat models, every apply run the way the window runs it (the command body on a task worker,
// its file work on the blocking pool). Prints the RSS after every apply and the time each apply
// took, one process per tool, so that one tool's leftovers never count against another's.
//
//   apply_memory_bench [--applies=N] [--models=N] [--tools=opencode,codex,claude]
//                      [--malloc=app|glibc]
//
// --malloc=app (the default) tunes the allocator exactly as lumetra-tool does at start-up;
// --malloc=glibc leaves glibc's defaults, which shows the curve without the tuning. An allocator put
// in with LD_PRELOAD is measured with --malloc=glibc.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <fmt/format.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/commands.hpp"
#include "platform/keychain_memory.hpp"
#include "platform/runtime.hpp"
#include "provider_models.hpp"
#include "shell/malloc_tuning.hpp"
#include "store/inputs.hpp"
#include "store/key_store.hpp"
#include "support/local_http.hpp"

namespace {

namespace fs = std::filesystem;
using namespace lumetra;

struct Options {
    int applies = 50;
    int models = 5000;
    std::vector<std::string> tools { "opencode", "codex", "claude" };
    bool tune = true;
};

using bench::model_id;
using bench::model_info;
using bench::model_list;

void write_program(fs::path const& path, std::string const& body)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    ::chmod(path.c_str(), 0755);
}

long rss_kib()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmRSS:"))
            return std::strtol(line.c_str() + 6, nullptr, 10);
    }
    return -1;
}

// The provider, in a process of its own so that its copies of the answers never count in the
// figures. Answers until the benchmark closes the other end of `alive`; writes its origin into `ready`.
[[noreturn]] void serve_provider(Options const& options, int ready, int alive)
{
    {
        testing_support::LocalServer server;
        server.reply("/v1/models", testing_support::LocalReply { .body = model_list(options.models) });
        server.reply("/v1/model/info", testing_support::LocalReply { .body = model_info(options.models) });
        std::string const origin = server.origin() + "\n";
        std::ignore = ::write(ready, origin.data(), origin.size());
        ::close(ready);
        char byte = 0;
        while (::read(alive, &byte, 1) != 0) { }
    }
    ::_exit(0);
}

// One tool's whole run, in a process of its own (a child of the benchmark).
int run_tool(Options const& options, std::string const& tool, std::string const& origin)
{
    auto const known = store::tool_from_id(tool);
    if (!known) {
        std::fprintf(stderr, "unknown tool %s\n", tool.c_str());
        return 2;
    }
    if (options.tune)
        shell::tune_malloc();

    std::string pattern = (fs::temp_directory_path() / "lumetra-memory-XXXXXX").string();
    fs::path const home = ::mkdtemp(pattern.data());
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("PATH", (home / "bin").c_str(), 1);
    for (auto const* name : { "CODEX_HOME", "OPENCODE_CONFIG", "OPENCODE_CONFIG_DIR", "http_proxy", "HTTP_PROXY",
             "all_proxy", "ALL_PROXY", "MALLOC_ARENA_MAX" })
        ::unsetenv(name);
    write_program(home / "bin/claude", "echo '2.1.300 (Claude Code)'");
    write_program(home / "bin/codex", "echo '{\"models\":[]}'");
    store::use_keychain(std::make_shared<platform::MemoryKeychain>());

    int status = 0;
    {
        long const before = rss_kib();
        std::vector<long> curve;
        std::vector<double> times;
        for (int round = 0; round < options.applies; ++round) {
            // Another key every time, so that each apply really rewrites the tool's files.
            store::SetupInput input { *known, origin, "sk-" + std::to_string(round % 2), model_id(round % 7), false,
                {} };
            std::promise<app::commands::Answer> answered;
            auto answer = answered.get_future();
            auto const started = std::chrono::steady_clock::now();
            platform::spawn_task([input = std::move(input), &answered]() mutable {
                answered.set_value(app::commands::apply_setup(std::move(input), "en"));
            });
            auto const result = answer.get();
            times.push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count());
            if (!result) {
                std::fprintf(stderr, "%s apply %d failed: %s\n", tool.c_str(), round + 1, result.error().c_str());
                status = 1;
                break;
            }
            curve.push_back(rss_kib());
        }

        if (!curve.empty()) {
            std::string line = fmt::format("{:9} RSS MiB before {:6.1f} |", tool, before / 1024.0);
            for (long const kib : curve)
                line += fmt::format(" {:.0f}", kib / 1024.0);
            std::vector<double> sorted = times;
            std::sort(sorted.begin(), sorted.end());
            line += fmt::format("\n{:9} first {:6.1f}  last {:6.1f}  last/first {:.2f}  apply ms median {:.0f} "
                                "(min {:.0f}, max {:.0f})\n",
                tool, curve.front() / 1024.0, curve.back() / 1024.0, static_cast<double>(curve.back()) / curve.front(),
                sorted[sorted.size() / 2], sorted.front(), sorted.back());
            std::fputs(line.c_str(), stdout);
            std::fflush(stdout);
        }
    }
    std::error_code ignored;
    fs::remove_all(home, ignored);
    return status;
}

std::vector<std::string> split(std::string_view text)
{
    std::vector<std::string> parts;
    while (!text.empty()) {
        auto const comma = text.find(',');
        parts.emplace_back(text.substr(0, comma));
        text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    }
    return parts;
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    for (int index = 1; index < argc; ++index) {
        std::string_view const argument = argv[index];
        if (argument.starts_with("--applies="))
            options.applies = std::max(1, std::atoi(argv[index] + 10));
        else if (argument.starts_with("--models="))
            options.models = std::max(1, std::atoi(argv[index] + 9));
        else if (argument.starts_with("--tools="))
            options.tools = split(argument.substr(8));
        else if (argument == "--malloc=app" || argument == "--malloc=glibc")
            options.tune = argument == "--malloc=app";
        else {
            std::fprintf(stderr, "unknown option %s\n", argv[index]);
            return 2;
        }
    }
    std::printf("%d applies per tool, %d models, malloc %s\n", options.applies, options.models,
        options.tune ? "as lumetra-tool sets it" : "left at its defaults");
    std::fflush(stdout);

    int ready[2];
    int alive[2];
    if (::pipe(ready) != 0 || ::pipe(alive) != 0) {
        std::perror("pipe");
        return 1;
    }
    pid_t const provider = ::fork();
    if (provider < 0) {
        std::perror("fork");
        return 1;
    }
    if (provider == 0) {
        ::close(ready[0]);
        ::close(alive[1]);
        serve_provider(options, ready[1], alive[0]);
    }
    ::close(ready[1]);
    ::close(alive[0]);
    std::string origin;
    char byte = 0;
    while (::read(ready[0], &byte, 1) == 1 && byte != '\n')
        origin += byte;
    ::close(ready[0]);
    if (origin.empty()) {
        std::fprintf(stderr, "the local provider did not start\n");
        return 1;
    }

    // A child per tool, forked before any thread exists, so that every curve starts from the same
    // fresh process.
    int failures = 0;
    for (auto const& tool : options.tools) {
        pid_t const child = ::fork();
        if (child < 0) {
            std::perror("fork");
            return 1;
        }
        if (child == 0) {
            std::fflush(stdout);
            ::close(alive[1]);
            ::_exit(run_tool(options, tool, origin));
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        failures += !WIFEXITED(status) || WEXITSTATUS(status) != 0;
    }
    ::close(alive[1]);
    ::waitpid(provider, nullptr, 0);
    return failures == 0 ? 0 : 1;
}
