#include "support/forked_runs.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace lumetra::testing_support {
namespace {

constexpr std::string_view SERVE = "--serve";
constexpr std::string_view PLAIN = "plain";
constexpr std::string_view OWN_PID_NAMESPACE = "own-pid-namespace";
// Far above what any run takes; a server that says nothing for this long has failed.
constexpr std::chrono::seconds ANSWER_LIMIT { 300 };

// The test's side writes its requests to a socket, with MSG_NOSIGNAL: a server that has died must
// fail the run, not end the test with SIGPIPE.
enum class Channel { Pipe, Socket };

bool write_all(int fd, std::string_view bytes, Channel channel = Channel::Pipe)
{
    while (!bytes.empty()) {
        ssize_t const written = channel == Channel::Socket ? ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL)
                                                           : ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

int wait_for(pid_t pid)
{
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return status;
}

// An exit status that says how a child ended, as a shell reports it.
int as_exit_status(int status)
{
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
}

// In a forked child: runs the body in a new pid namespace, where it is the second process, under an
// init of its own that mounts the namespace's /proc (so the process table the body reads is the
// namespace's) and waits for it. Killing this process kills the namespace.
int run_in_own_pid_namespace(RunBody const& body, std::vector<std::string> const& arguments)
{
    if (::unshare(CLONE_NEWPID | CLONE_NEWNS) != 0)
        return 125;
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return 125;
    // The init holds the read end; when this process dies the write end closes, which the init
    // checks once it has asked to die with its parent, since that may have happened before.
    int lifeline[2];
    if (::pipe2(lifeline, O_CLOEXEC) != 0)
        return 125;
    pid_t const init = ::fork();
    if (init < 0)
        return 125;
    if (init == 0) {
        ::close(lifeline[1]);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        pollfd parent_gone { lifeline[0], POLLIN, 0 };
        if (::poll(&parent_gone, 1, 0) != 0)
            ::_exit(125);
        if (::mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0)
            ::_exit(125);
        pid_t const worker = ::fork();
        if (worker < 0)
            ::_exit(125);
        if (worker == 0)
            ::_exit(body(arguments));
        ::_exit(as_exit_status(wait_for(worker)));
    }
    ::close(lifeline[0]);
    return as_exit_status(wait_for(init));
}

std::vector<std::string> split(std::string_view line)
{
    std::vector<std::string> fields;
    for (;;) {
        auto const tab = line.find('\t');
        fields.emplace_back(line.substr(0, tab));
        if (tab == std::string_view::npos)
            return fields;
        line.remove_prefix(tab + 1);
    }
}

// One run: forks it, tells its pid, passes on its output and then its status.
bool serve_run(RunBody const& body, std::vector<std::string> fields)
{
    bool const own_namespace = fields.front() == OWN_PID_NAMESPACE;
    if (!own_namespace && fields.front() != PLAIN)
        return false;
    fields.erase(fields.begin());
    int output[2];
    if (::pipe2(output, O_CLOEXEC) != 0)
        return false;
    pid_t const pid = ::fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        // dup2 clears close-on-exec on the copy; the server's own ends close with the originals.
        ::dup2(output[1], STDOUT_FILENO);
        int const null = ::open("/dev/null", O_RDONLY);
        ::dup2(null, STDIN_FILENO);
        ::_exit(own_namespace ? run_in_own_pid_namespace(body, fields) : body(fields));
    }
    ::close(output[1]);
    bool answered = write_all(STDOUT_FILENO, "pid " + std::to_string(pid) + "\n");
    char bytes[8192];
    for (;;) {
        ssize_t const count = ::read(output[0], bytes, sizeof bytes);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            break;
        answered = answered && write_all(STDOUT_FILENO, "out " + std::to_string(count) + "\n")
            && write_all(STDOUT_FILENO, std::string_view(bytes, static_cast<std::size_t>(count)));
    }
    ::close(output[0]);
    int const status = wait_for(pid);
    return answered && write_all(STDOUT_FILENO, "end " + std::to_string(status) + "\n");
}

int serve(RunBody const& body)
{
    std::string pending;
    char bytes[4096];
    for (;;) {
        auto const newline = pending.find('\n');
        if (newline != std::string::npos) {
            std::string const line = pending.substr(0, newline);
            pending.erase(0, newline + 1);
            if (!serve_run(body, split(line)))
                return 1;
            continue;
        }
        ssize_t const count = ::read(STDIN_FILENO, bytes, sizeof bytes);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return count == 0 && pending.empty() ? 0 : 1;
        pending.append(bytes, static_cast<std::size_t>(count));
    }
}

} // namespace

int run_or_serve(int argc, char** argv, RunBody const& body)
{
    if (argc == 2 && argv[1] == SERVE)
        return serve(body);
    return body(std::vector<std::string>(argv + 1, argv + argc));
}

ForkedRuns::ForkedRuns(std::filesystem::path const& program)
{
    int requests[2];
    int answers[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, requests) != 0)
        return;
    if (::pipe2(answers, O_CLOEXEC) != 0) {
        ::close(requests[0]);
        ::close(requests[1]);
        return;
    }
    std::string const path = program.string();
    m_server = ::fork();
    if (m_server == 0) {
        ::dup2(requests[0], STDIN_FILENO);
        ::dup2(answers[1], STDOUT_FILENO);
        int const null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDERR_FILENO);
        ::execl(path.c_str(), path.c_str(), SERVE.data(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(requests[0]);
    ::close(answers[1]);
    m_requests = requests[1];
    m_answers = answers[0];
    if (m_server < 0) {
        ::close(m_requests);
        ::close(m_answers);
        m_requests = m_answers = -1;
    }
}

ForkedRuns::~ForkedRuns()
{
    if (!m_run_ended && m_run > 0)
        ::kill(m_run, SIGKILL);
    if (m_requests >= 0)
        ::close(m_requests);
    if (m_answers >= 0)
        ::close(m_answers);
    // With its input closed the server ends; one still passing on a run's output ends on the
    // closed answer pipe.
    if (m_server > 0)
        wait_for(m_server);
}

bool ForkedRuns::fill(std::size_t size)
{
    char bytes[8192];
    while (m_buffer.size() < size) {
        pollfd ready { m_answers, POLLIN, 0 };
        int const polled = ::poll(&ready, 1, static_cast<int>(std::chrono::milliseconds(ANSWER_LIMIT).count()));
        if (polled < 0 && errno == EINTR)
            continue;
        if (polled <= 0)
            return false;
        ssize_t const count = ::read(m_answers, bytes, sizeof bytes);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return false;
        m_buffer.append(bytes, static_cast<std::size_t>(count));
    }
    return true;
}

std::optional<std::string> ForkedRuns::read_header()
{
    std::size_t newline;
    while ((newline = m_buffer.find('\n')) == std::string::npos) {
        if (!fill(m_buffer.size() + 1))
            return std::nullopt;
    }
    std::string header = m_buffer.substr(0, newline);
    m_buffer.erase(0, newline + 1);
    return header;
}

// Reads one "out" or "end" frame of the current run.
bool ForkedRuns::read_frame()
{
    auto const header = read_header();
    if (!header)
        return false;
    if (header->starts_with("out ")) {
        std::size_t const size = std::strtoul(header->c_str() + 4, nullptr, 10);
        if (!fill(size))
            return false;
        m_run_output.append(m_buffer, 0, size);
        m_buffer.erase(0, size);
        return true;
    }
    if (header->starts_with("end ")) {
        m_run_status = std::atoi(header->c_str() + 4);
        m_run_ended = true;
        return true;
    }
    return false;
}

pid_t ForkedRuns::start(std::vector<std::string> const& arguments, RunLaunch launch)
{
    if (m_requests < 0 || !m_run_ended)
        return -1;
    std::string request(launch == RunLaunch::OwnPidNamespace ? OWN_PID_NAMESPACE : PLAIN);
    for (auto const& argument : arguments) {
        if (argument.find_first_of("\t\n") != std::string::npos)
            return -1;
        request += "\t" + argument;
    }
    request += "\n";
    if (!write_all(m_requests, request, Channel::Socket))
        return -1;
    auto const header = read_header();
    if (!header || !header->starts_with("pid "))
        return -1;
    m_run = static_cast<pid_t>(std::atol(header->c_str() + 4));
    m_run_ended = false;
    m_run_status = -1;
    m_run_output.clear();
    return m_run;
}

std::string const& ForkedRuns::output_until(std::size_t size)
{
    while (!m_run_ended && m_run_output.size() < size) {
        if (!read_frame())
            break;
    }
    return m_run_output;
}

ForkedRuns::Ended ForkedRuns::finish()
{
    while (!m_run_ended) {
        if (!read_frame()) {
            // The server failed: the run, if it still lives, must not outlast the test's checks.
            if (m_run > 0)
                ::kill(m_run, SIGKILL);
            m_run_ended = true;
            m_run_status = -1;
        }
    }
    return Ended { m_run_status, std::move(m_run_output) };
}

} // namespace lumetra::testing_support
