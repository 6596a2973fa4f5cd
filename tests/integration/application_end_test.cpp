// The application's end while its commands run, without the window (the window's close and the
// signals lead to the same end): a tool detection whose programs hang, each with a helper of its
// own; a verify against a server that takes the connection and never answers; an apply of Claude
// Code whose version probe hangs while the apply holds the settings lock; an MCP registration
// waiting for that lock. The end must come within its limit with every pool thread joined, leave no
// program or helper running, let go of the settings lock, and start nothing afterwards.
//
// The end cannot be undone in a process, so this program holds this one test alone.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "integration/setup_fixture.hpp"
#include "platform/runtime.hpp"
#include "platform/subprocess.hpp"
#include "store/settings.hpp"

namespace lumetra {
namespace {

using namespace std::chrono_literals;
using testing_support::read_file;
using testing_support::SetupHome;

// Takes connections (the kernel completes them from the backlog) and never answers.
class SilentServer {
public:
    SilentServer()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(m_fd, reinterpret_cast<sockaddr*>(&address), length) == 0 && ::listen(m_fd, 16) == 0
            && ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            m_port = ntohs(address.sin_port);
    }
    ~SilentServer() { ::close(m_fd); }
    SilentServer(SilentServer const&) = delete;
    SilentServer& operator=(SilentServer const&) = delete;
    [[nodiscard]] int port() const { return m_port; }

private:
    int m_fd = -1;
    int m_port = 0;
};

// A command's answer, or how it ended without one.
struct Pending {
    std::future<testing_support::CommandAnswer> answer;
};

Pending dispatch(std::string name, nlohmann::json args)
{
    auto promise = std::make_shared<std::promise<testing_support::CommandAnswer>>();
    Pending pending { promise->get_future() };
    app::CommandCall call { std::move(name), std::move(args), app::Responder([promise](bool ok, std::string payload) {
                               promise->set_value({ ok, std::move(payload) });
                           }) };
    EXPECT_TRUE(app::dispatch_command(call));
    return pending;
}

std::vector<pid_t> recorded(std::filesystem::path const& list)
{
    std::vector<pid_t> pids;
    std::istringstream lines(read_file(list));
    for (pid_t pid = 0; lines >> pid;)
        pids.push_back(pid);
    return pids;
}

// Running, and not a zombie: in a container without an init nobody may ever reap an orphan.
bool alive(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    auto const end = text.rfind(')');
    return end != std::string::npos && end + 2 < text.size() && text[end + 2] != 'Z';
}

bool poll_until(std::chrono::seconds limit, auto condition)
{
    for (auto const give_up = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < give_up;
         std::this_thread::sleep_for(20ms)) {
        if (condition())
            return true;
    }
    return condition();
}

TEST(ApplicationEnd, StopsEveryRunningCommandAndLeavesNothingBehind)
{
    SetupHome home;
    SilentServer silent;
    ASSERT_NE(silent.port(), 0);
    auto const pids = home.path("pids");
    // Each program records itself and a helper it starts, then hangs (PATH holds only the fakes).
    std::string const hang = "echo $$ >> \"$HOME/pids\"\n"
                             "/bin/sh -c 'echo $$ >> \"$HOME/pids\"; exec /bin/sleep 100000' &\n"
                             "exec /bin/sleep 100000";
    for (auto const* tool : { "claude", "codex", "opencode" })
        home.install_program(tool, hang);

    auto detection = dispatch("detect_tools", nlohmann::json::object());
    auto verify = dispatch("verify_endpoint",
        { { "endpoint", "http://127.0.0.1:" + std::to_string(silent.port()) }, { "apiKey", "sk-silent" },
            { "locale", "en" } });
    auto apply = dispatch("apply_setup", { { "input", home.input("claude") }, { "locale", "en" } });
    // Three detection probes and the apply's version probe, each with its helper.
    ASSERT_TRUE(poll_until(60s, [&] { return recorded(pids).size() >= 8; })) << read_file(pids);
    auto connect = dispatch("connect_mcp",
        { { "input", { { "client", "codex" }, { "endpoint", "https://gw.example/mcp" }, { "replaceExisting", true } } },
            { "locale", "en" } });

    auto const started = std::chrono::steady_clock::now();
    bool const joined = platform::wind_down();
    auto const took = std::chrono::steady_clock::now() - started;
    std::cout << "the end took " << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms\n";
    EXPECT_TRUE(joined) << "every pool thread ends within the limit";
    EXPECT_LT(took, platform::Runtime::STOP_LIMIT + 2s);

    std::vector<pid_t> left;
    EXPECT_TRUE(poll_until(60s,
        [&] {
            left.clear();
            for (pid_t const pid : recorded(pids))
                if (alive(pid))
                    left.push_back(pid);
            return left.empty();
        }))
        << left.size() << " programs or helpers are still running";

    // The settings lock is free for another instance. (The apply starts its version probe while the
    // provider is checked, so it may have ended before it ever took the lock and made its folder.)
    auto const lock_path = store::settings_lock_path();
    ASSERT_TRUE(lock_path) << lock_path.error();
    std::filesystem::create_directories(lock_path->parent_path());
    int const other = ::open(lock_path->c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(other, 0);
    EXPECT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
    ::close(other);

    // A running write finishes: the files are whole, either the user's or the apply's.
    for (auto const& file : { home.path(".claude/settings.json"), home.settings_file() }) {
        if (std::filesystem::exists(file)) {
            EXPECT_TRUE(nlohmann::json::parse(read_file(file), nullptr, false).is_object()) << file;
        }
    }
    for (auto* pending : { &detection, &verify, &apply, &connect })
        EXPECT_EQ(pending->answer.wait_for(0s), std::future_status::ready) << "every command ended one way or another";

    // Nothing starts any more: a command is dropped unanswered, and no program is started.
    auto late = dispatch("detect_tools", nlohmann::json::object());
    ASSERT_EQ(late.answer.wait_for(0s), std::future_status::ready);
    EXPECT_THROW((void)late.answer.get(), std::future_error);
    auto spawned = platform::Child::spawn("/bin/true", {}, {});
    ASSERT_FALSE(spawned);
    EXPECT_EQ(spawned.error(), "the application is ending");
}

} // namespace
} // namespace lumetra
