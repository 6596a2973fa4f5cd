#include "platform/subprocess.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include "platform/runtime.hpp"

extern char** environ;

namespace lumetra::platform {

namespace {

// A program that prints without end must not take the application's memory with it; beyond this
// the pipe is still drained (so the child never blocks) but the bytes are dropped.
constexpr std::size_t CAPTURE_LIMIT = 16 * 1024 * 1024;

std::string system_error(int error)
{
    return std::strerror(error);
}

void close_fd(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

ExitStatus decode_status(int status)
{
    ExitStatus result;
    if (WIFEXITED(status)) {
        result.exited = true;
        result.code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
    }
    return result;
}

// Reads what is there without blocking. Returns false once the write end is closed everywhere.
bool drain(int fd, std::string& into)
{
    std::array<char, 65536> buffer {};
    for (;;) {
        ssize_t const count = ::read(fd, buffer.data(), buffer.size());
        if (count > 0) {
            std::size_t const room = CAPTURE_LIMIT - std::min(CAPTURE_LIMIT, into.size());
            into.append(buffer.data(), std::min(room, static_cast<std::size_t>(count)));
            continue;
        }
        if (count == 0)
            return false;
        if (errno == EINTR)
            continue;
        // EAGAIN: nothing more for now. Any other error ends the stream as well.
        return errno == EAGAIN || errno == EWOULDBLOCK;
    }
}

// The child leads a group of its own (its id is the group's id), and an unreaped child keeps that
// id from being reused, so the signal cannot reach anyone else's processes.
bool kill_group(pid_t pid)
{
    if (::kill(-pid, SIGKILL) == 0)
        return true;
    // Only a child that could not be moved into its own group is missing one.
    return ::kill(pid, SIGKILL) == 0;
}

// The children not reaped yet, so that an application that ends takes them (and what they started)
// with it instead of leaving a hung program behind. Never destroyed: a pool thread may reap a child
// while the process ends.
std::mutex running_mutex;
std::set<pid_t>& running_children()
{
    static auto* const children = new std::set<pid_t>();
    return *children;
}

void track_child(pid_t pid)
{
    std::lock_guard lock(running_mutex);
    running_children().insert(pid);
    // The end marks itself before it takes this lock to kill the children it finds, so a child
    // started while it ran is either among those or sees the mark here.
    if (ending())
        kill_group(pid);
}

void forget_child(pid_t pid)
{
    std::lock_guard lock(running_mutex);
    running_children().erase(pid);
}

int open_pidfd(pid_t pid)
{
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    errno = ENOSYS;
    return -1;
#endif
}

// Owns what posix_spawn needs, so every exit path frees it.
struct SpawnSetup {
    posix_spawn_file_actions_t actions {};
    posix_spawnattr_t attributes {};
    bool actions_ready = false;
    bool attributes_ready = false;
    std::array<int, 2> output_pipe { -1, -1 };
    std::array<int, 2> error_pipe { -1, -1 };

    ~SpawnSetup()
    {
        if (actions_ready)
            posix_spawn_file_actions_destroy(&actions);
        if (attributes_ready)
            posix_spawnattr_destroy(&attributes);
        for (int& fd : output_pipe)
            close_fd(fd);
        for (int& fd : error_pipe)
            close_fd(fd);
    }
};

Result<void> connect_stream(SpawnSetup& setup, Stream const& stream, int target, std::array<int, 2>& pipe_ends)
{
    int error = 0;
    switch (stream.kind()) {
    case Stream::Kind::Null:
        error = posix_spawn_file_actions_addopen(
            &setup.actions, target, "/dev/null", target == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
        break;
    case Stream::Kind::File:
        if (stream.fd() < 0)
            return fail(fmt::format("stream {}: no descriptor to connect", target));
        error = posix_spawn_file_actions_adddup2(&setup.actions, stream.fd(), target);
        break;
    case Stream::Kind::Capture: {
        if (target == STDIN_FILENO)
            return fail("standard input cannot be captured");
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0)
            return fail(fmt::format("pipe for stream {}: {}", target, system_error(errno)));
        pipe_ends = { ends[0], ends[1] };
        // Only the parent's end may be non-blocking; the child writes as usual.
        int const flags = ::fcntl(ends[0], F_GETFL);
        if (flags < 0 || ::fcntl(ends[0], F_SETFL, flags | O_NONBLOCK) != 0)
            return fail(fmt::format("pipe for stream {}: {}", target, system_error(errno)));
        error = posix_spawn_file_actions_adddup2(&setup.actions, ends[1], target);
        break;
    }
    }
    if (error != 0)
        return fail(fmt::format("stream {}: {}", target, system_error(error)));
    return {};
}

} // namespace

// ---- TempFile ----

Result<TempFile> TempFile::create()
{
    // In memory where the system allows: a file on disk, even one without a name, costs an inode
    // made and freed in the file system's journal for every version probe.
    if (int const fd = ::memfd_create("lumetra-output", MFD_CLOEXEC); fd >= 0)
        return TempFile(fd);
    std::error_code ignored;
    std::filesystem::path folder = std::filesystem::temp_directory_path(ignored);
    if (folder.empty())
        folder = "/tmp";
    int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        // A file system without unnamed files: create a named one and take its name away at once.
        std::string pattern = (folder / "lumetra-XXXXXX").string();
        fd = ::mkostemp(pattern.data(), O_CLOEXEC);
        if (fd >= 0)
            ::unlink(pattern.c_str());
    }
    if (fd < 0)
        return fail(fmt::format("temporary file in {}: {}", folder.string(), system_error(errno)));
    return TempFile(fd);
}

TempFile::TempFile(TempFile&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1))
{
}

TempFile& TempFile::operator=(TempFile&& other) noexcept
{
    if (this != &other) {
        close_fd(m_fd);
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

TempFile::~TempFile()
{
    close_fd(m_fd);
}

Result<int> TempFile::duplicate() const
{
    int const copy = ::fcntl(m_fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0)
        return fail(system_error(errno));
    return copy;
}

Result<std::uint64_t> TempFile::size() const
{
    struct stat status { };
    if (::fstat(m_fd, &status) != 0)
        return fail(system_error(errno));
    return static_cast<std::uint64_t>(status.st_size);
}

Result<std::string> TempFile::read_from_start(std::size_t limit) const
{
    // The child shared this file's offset, which now stands at the end of what it wrote.
    if (::lseek(m_fd, 0, SEEK_SET) != 0)
        return fail(system_error(errno));
    std::size_t const wanted = limit == SIZE_MAX ? limit : limit + 1;
    std::string text;
    std::array<char, 65536> buffer {};
    while (text.size() < wanted) {
        std::size_t const chunk = std::min(buffer.size(), wanted - text.size());
        ssize_t const count = ::read(m_fd, buffer.data(), chunk);
        if (count < 0) {
            if (errno == EINTR)
                continue;
            return fail(system_error(errno));
        }
        if (count == 0)
            break;
        text.append(buffer.data(), static_cast<std::size_t>(count));
    }
    return text;
}

// ---- Child ----

Result<Child> Child::spawn(
    std::filesystem::path const& program, std::vector<std::string> const& arguments, SpawnOptions const& options)
{
    if (ending())
        return fail("the application is ending");
    SpawnSetup setup;
    if (int const error = posix_spawn_file_actions_init(&setup.actions); error != 0)
        return fail(system_error(error));
    setup.actions_ready = true;
    if (int const error = posix_spawnattr_init(&setup.attributes); error != 0)
        return fail(system_error(error));
    setup.attributes_ready = true;

    std::array<int, 2> no_pipe { -1, -1 };
    LUMETRA_TRY_STEP(connect_stream(setup, options.input, STDIN_FILENO, no_pipe));
    LUMETRA_TRY_STEP(connect_stream(setup, options.output, STDOUT_FILENO, setup.output_pipe));
    LUMETRA_TRY_STEP(connect_stream(setup, options.error, STDERR_FILENO, setup.error_pipe));

    // The desktop shell and the HTTP layer ignore SIGPIPE and may block signals on their threads;
    // the child starts with neither.
    sigset_t empty;
    sigemptyset(&empty);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&setup.attributes, &empty);
    posix_spawnattr_setsigdefault(&setup.attributes, &defaults);
    // A process group of its own: a program that is killed takes the helpers it started with it
    // (a shell script's commands, a tool's node process), instead of leaving them running unseen.
    posix_spawnattr_setpgroup(&setup.attributes, 0);
    posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

    std::string const program_text = program.string();
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 2);
    argv.push_back(const_cast<char*>(program_text.c_str()));
    for (auto const& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    pid_t pid = -1;
    // glibc reports a failed exec (missing file, no permission, bad format) as the result of the call.
    if (int const error
        = ::posix_spawn(&pid, program_text.c_str(), &setup.actions, &setup.attributes, argv.data(), environ);
        error != 0)
        return fail(system_error(error));

    track_child(pid);
    Child child;
    child.m_pid = pid;
    child.m_pidfd = open_pidfd(pid); // -1 on an old kernel: waiting then falls back to polling.
    close_fd(setup.output_pipe[1]);
    close_fd(setup.error_pipe[1]);
    child.m_output_pipe = std::exchange(setup.output_pipe[0], -1);
    child.m_error_pipe = std::exchange(setup.error_pipe[0], -1);
    return child;
}

Child::Child(Child&& other) noexcept
    : m_pid(std::exchange(other.m_pid, -1))
    , m_pidfd(std::exchange(other.m_pidfd, -1))
    , m_output_pipe(std::exchange(other.m_output_pipe, -1))
    , m_error_pipe(std::exchange(other.m_error_pipe, -1))
    , m_output(std::move(other.m_output))
    , m_error(std::move(other.m_error))
    , m_status(std::exchange(other.m_status, std::nullopt))
{
}

Child& Child::operator=(Child&& other) noexcept
{
    if (this != &other) {
        release();
        m_pid = std::exchange(other.m_pid, -1);
        m_pidfd = std::exchange(other.m_pidfd, -1);
        m_output_pipe = std::exchange(other.m_output_pipe, -1);
        m_error_pipe = std::exchange(other.m_error_pipe, -1);
        m_output = std::move(other.m_output);
        m_error = std::move(other.m_error);
        m_status = std::exchange(other.m_status, std::nullopt);
    }
    return *this;
}

Child::~Child()
{
    release();
}

void Child::release()
{
    if (m_pid > 0 && !m_status) {
        kill_group(m_pid);
        int status = 0;
        while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) { }
        forget_child(m_pid);
    }
    m_pid = -1;
    close_fd(m_pidfd);
    close_fd(m_output_pipe);
    close_fd(m_error_pipe);
}

Result<ExitStatus> Child::wait()
{
    LUMETRA_TRY(outcome, wait_until(std::nullopt));
    return **outcome;
}

Result<std::optional<ExitStatus>> Child::wait_for(std::chrono::seconds limit)
{
    return wait_until(std::chrono::steady_clock::now() + limit);
}

Result<void> Child::kill()
{
    if (m_pid <= 0 || m_status)
        return {};
    if (!kill_group(m_pid))
        return fail(fmt::format("SIGKILL to {}: {}", m_pid, system_error(errno)));
    return {};
}

Result<ExitStatus> Child::kill_and_reap()
{
    if (m_status)
        return *m_status;
    (void)kill();
    return wait();
}

Result<std::optional<ExitStatus>> Child::wait_until(std::optional<std::chrono::steady_clock::time_point> deadline)
{
    if (m_status)
        return m_status;
    if (m_pid <= 0)
        return fail("no child to wait for");

    for (;;) {
        std::array<pollfd, 3> watched {};
        nfds_t count = 0;
        int pidfd_slot = -1;
        int output_slot = -1;
        int error_slot = -1;
        if (m_pidfd >= 0) {
            pidfd_slot = static_cast<int>(count);
            watched[count++] = { m_pidfd, POLLIN, 0 };
        }
        if (m_output_pipe >= 0) {
            output_slot = static_cast<int>(count);
            watched[count++] = { m_output_pipe, POLLIN, 0 };
        }
        if (m_error_pipe >= 0) {
            error_slot = static_cast<int>(count);
            watched[count++] = { m_error_pipe, POLLIN, 0 };
        }

        int timeout = -1;
        if (deadline) {
            auto const left
                = std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
            timeout = static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, 60'000));
        }
        if (m_pidfd < 0) // Without a pidfd the end of the child is only seen by asking.
            timeout = timeout < 0 ? 20 : std::min(timeout, 20);

        int const ready = ::poll(watched.data(), count, timeout);
        if (ready < 0 && errno != EINTR)
            return fail(fmt::format("wait for {}: {}", m_pid, system_error(errno)));

        if (ready > 0) {
            if (output_slot >= 0 && watched[output_slot].revents != 0 && !drain(m_output_pipe, m_output))
                close_fd(m_output_pipe);
            if (error_slot >= 0 && watched[error_slot].revents != 0 && !drain(m_error_pipe, m_error))
                close_fd(m_error_pipe);
        }

        bool const maybe_ended = m_pidfd < 0 || (ready > 0 && pidfd_slot >= 0 && watched[pidfd_slot].revents != 0);
        if (maybe_ended) {
            int status = 0;
            pid_t reaped = 0;
            do
                reaped = ::waitpid(m_pid, &status, m_pidfd < 0 ? WNOHANG : 0);
            while (reaped < 0 && errno == EINTR);
            if (reaped < 0)
                return fail(fmt::format("wait for {}: {}", m_pid, system_error(errno)));
            if (reaped == m_pid) {
                m_status = decode_status(status);
                forget_child(m_pid);
                // What the child wrote before it ended is in the pipes now; a grandchild that still
                // holds them open is not waited for.
                if (m_output_pipe >= 0) {
                    drain(m_output_pipe, m_output);
                    close_fd(m_output_pipe);
                }
                if (m_error_pipe >= 0) {
                    drain(m_error_pipe, m_error);
                    close_fd(m_error_pipe);
                }
                close_fd(m_pidfd);
                return m_status;
            }
        }

        if (deadline && std::chrono::steady_clock::now() >= *deadline)
            return std::optional<ExitStatus>();
    }
}

void kill_running_children()
{
    std::lock_guard lock(running_mutex);
    for (pid_t const pid : running_children())
        kill_group(pid);
}

Result<std::optional<Completed>> run_captured_for(
    std::filesystem::path const& program, std::vector<std::string> const& arguments, std::chrono::seconds limit)
{
    LUMETRA_TRY(child, Child::spawn(program, arguments, { Stream::null(), Stream::capture(), Stream::capture() }));
    LUMETRA_TRY(status, child->wait_for(limit));
    if (!*status) {
        LUMETRA_TRY_STEP(child->kill_and_reap());
        return std::optional<Completed>();
    }
    return Completed { **status, child->captured_output(), child->captured_error() };
}

Result<Completed> run_captured(std::filesystem::path const& program, std::vector<std::string> const& arguments)
{
    LUMETRA_TRY(child, Child::spawn(program, arguments, { Stream::null(), Stream::capture(), Stream::capture() }));
    LUMETRA_TRY(status, child->wait());
    return Completed { *status, child->captured_output(), child->captured_error() };
}

} // namespace lumetra::platform
