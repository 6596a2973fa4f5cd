// Runs apply_setup and restore_setup for Codex, Claude Code and OpenCode through the dispatcher, as
// the page sends them, in a home folder that the test prepared (fake tool programs in its bin
// folder), against the test's local provider and the in-memory keychain.
//
//   command_crasher <home> <provider endpoint> <first step> <step count> <kill at call>
//   command_crasher --serve       (runs forked for each request; see support/forked_runs.hpp)
//
// It first prints "pid N" (its process id), and before each step "step N". With a kill point above 0
// it kills itself with SIGKILL just before that write-related call of the file layer (counted over the
// whole run); at the end it prints "calls N" (the number of such calls) and "done".

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/dispatch.hpp"
#include "platform/fs.hpp"
#include "platform/keychain_memory.hpp"
#include "store/key_store.hpp"
#include "support/forked_runs.hpp"

namespace {

using lumetra::platform::RealFileSystem;
using lumetra::platform::SystemResult;
using nlohmann::json;

// The real file system, with SIGKILL just before the chosen write-related call.
class KillingFileSystem : public RealFileSystem {
public:
    explicit KillingFileSystem(long kill_at)
        : m_kill_at(kill_at)
    {
    }

    [[nodiscard]] long calls() const { return m_calls.load(); }

    SystemResult<void> create_directories(std::filesystem::path const& path) override
    {
        enter();
        return RealFileSystem::create_directories(path);
    }
    SystemResult<void> change_permissions(std::filesystem::path const& path, mode_t mode) override
    {
        enter();
        return RealFileSystem::change_permissions(path, mode);
    }
    SystemResult<int> create_exclusive(std::filesystem::path const& path, mode_t mode) override
    {
        enter();
        return RealFileSystem::create_exclusive(path, mode);
    }
    SystemResult<void> change_permissions_of(int fd, mode_t mode) override
    {
        enter();
        return RealFileSystem::change_permissions_of(fd, mode);
    }
    SystemResult<std::size_t> write_some(int fd, std::string_view bytes) override
    {
        enter();
        return RealFileSystem::write_some(fd, bytes);
    }
    SystemResult<void> sync(int fd) override
    {
        enter();
        return RealFileSystem::sync(fd);
    }
    SystemResult<void> rename(std::filesystem::path const& from, std::filesystem::path const& to) override
    {
        enter();
        return RealFileSystem::rename(from, to);
    }
    SystemResult<void> sync_folder(std::filesystem::path const& path) override
    {
        enter();
        return RealFileSystem::sync_folder(path);
    }
    SystemResult<void> remove(std::filesystem::path const& path) override
    {
        enter();
        return RealFileSystem::remove(path);
    }

private:
    void enter()
    {
        if (++m_calls == m_kill_at)
            ::kill(::getpid(), SIGKILL);
    }

    long m_kill_at;
    std::atomic<long> m_calls { 0 };
};

struct Answer {
    bool ok = false;
    std::string payload;
};

Answer dispatch(std::string name, json args)
{
    auto promise = std::make_shared<std::promise<Answer>>();
    auto future = promise->get_future();
    lumetra::app::CommandCall call { std::move(name), std::move(args),
        lumetra::app::Responder([promise](bool ok, std::string payload) {
            promise->set_value(Answer { ok, std::move(payload) });
        }) };
    if (!lumetra::app::dispatch_command(call))
        return Answer { false, "not handled" };
    if (future.wait_for(std::chrono::seconds(120)) != std::future_status::ready)
        return Answer { false, "no answer" };
    return future.get();
}

int run_commands(std::vector<std::string> const& arguments)
{
    if (arguments.size() != 5) {
        std::fprintf(
            stderr, "usage: command_crasher <home> <provider endpoint> <first step> <step count> <kill at call>\n");
        return 64;
    }
    std::filesystem::path const home = arguments[0];
    std::string const& endpoint = arguments[1];
    int const first = std::atoi(arguments[2].c_str());
    int const count = std::atoi(arguments[3].c_str());
    long const kill_at = std::atol(arguments[4].c_str());
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("PATH", (home / "bin").c_str(), 1);
    for (auto const* name : { "CODEX_HOME", "OPENCODE_CONFIG", "OPENCODE_CONFIG_DIR", "ZDOTDIR", "http_proxy",
             "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY" })
        ::unsetenv(name);

    lumetra::store::use_keychain(std::make_shared<lumetra::platform::MemoryKeychain>());
    KillingFileSystem killing(kill_at);
    lumetra::platform::FileSystemOverride installed(killing);

    std::printf("pid %d\n", static_cast<int>(::getpid()));
    char const* const tools[] = { "codex", "claude", "opencode" };
    for (int step = first; step < first + count && step < 6; ++step) {
        std::printf("step %d\n", step);
        std::fflush(stdout);
        std::string const tool = tools[step / 2];
        Answer answer;
        if (step % 2 == 0) {
            json input { { "tool", tool }, { "endpoint", endpoint }, { "apiKey", "sk-crash" }, { "model", "alpha" },
                { "requiresOpenaiAuth", false } };
            answer = dispatch("apply_setup", { { "input", input }, { "locale", "en" } });
        } else {
            answer = dispatch("restore_setup", { { "tool", tool }, { "locale", "en" } });
        }
        if (!answer.ok) {
            std::printf("failed %d %s\n", step, answer.payload.c_str());
            std::fflush(stdout);
            return 2;
        }
    }
    std::printf("calls %ld\ndone\n", killing.calls());
    std::fflush(stdout);
    // The dispatcher's pools are not torn down in order; leave at once.
    std::_Exit(0);
}

} // namespace

int main(int argc, char** argv)
{
    return lumetra::testing_support::run_or_serve(argc, argv, run_commands);
}
