#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

#include "result.hpp"

// Child processes: started with posix_spawn, waited for through a pidfd, never left as zombies.
// The child gets the application's own environment and working folder; every descriptor the
// application opened stays closed in it (they are all close-on-exec), except the three it is given.
namespace lumetra::platform {

// Where one standard stream of the child goes.
class Stream {
public:
    enum class Kind { Null, Capture, File };

    // /dev/null: reads see end of file at once, writes are dropped.
    [[nodiscard]] static Stream null() { return Stream(Kind::Null, -1); }
    // A pipe that the parent drains into memory while it waits (output streams only).
    [[nodiscard]] static Stream capture() { return Stream(Kind::Capture, -1); }
    // An open descriptor of the caller's (for example a TempFile); the caller keeps ownership.
    [[nodiscard]] static Stream file(int fd) { return Stream(Kind::File, fd); }

    [[nodiscard]] Kind kind() const { return m_kind; }
    [[nodiscard]] int fd() const { return m_fd; }

private:
    Stream(Kind kind, int fd)
        : m_kind(kind)
        , m_fd(fd)
    {
    }
    Kind m_kind;
    int m_fd;
};

struct SpawnOptions {
    Stream input = Stream::null();
    Stream output = Stream::null();
    Stream error = Stream::null();
};

// How a child ended.
struct ExitStatus {
    bool exited = false; // ended through exit(); otherwise killed by `signal`
    int code = 0;
    int signal = 0;

    [[nodiscard]] bool success() const { return exited && code == 0; }
};

// An anonymous temporary file (in memory, or without a name in the temporary folder where memory
// files are refused; it disappears when closed), for output that a caller reads after the child has
// ended.
class TempFile {
public:
    [[nodiscard]] static Result<TempFile> create();

    TempFile(TempFile&& other) noexcept;
    TempFile& operator=(TempFile&& other) noexcept;
    TempFile(TempFile const&) = delete;
    TempFile& operator=(TempFile const&) = delete;
    ~TempFile();

    [[nodiscard]] int fd() const { return m_fd; }
    // A close-on-exec duplicate of the descriptor, for a child of its own.
    [[nodiscard]] Result<int> duplicate() const;
    [[nodiscard]] Result<std::uint64_t> size() const;
    // Rewinds and reads at most `limit` bytes plus one, so a caller can tell "too long" from "exactly
    // at the limit".
    [[nodiscard]] Result<std::string> read_from_start(std::size_t limit) const;

private:
    explicit TempFile(int fd)
        : m_fd(fd)
    {
    }
    int m_fd = -1;
};

// One started child, the leader of a process group of its own. Destroying a child that has not been
// reaped kills its group with SIGKILL and reaps it.
class Child {
public:
    // `program` is run as given (no PATH search; a bare name resolves against the working folder).
    // argv[0] is the program's path. A program that cannot be started fails here with the reason,
    // and so does every spawn once the application has begun to end.
    [[nodiscard]] static Result<Child> spawn(
        std::filesystem::path const& program, std::vector<std::string> const& arguments, SpawnOptions const& options);

    Child(Child&& other) noexcept;
    Child& operator=(Child&& other) noexcept;
    Child(Child const&) = delete;
    Child& operator=(Child const&) = delete;
    ~Child();

    [[nodiscard]] pid_t pid() const { return m_pid; }
    [[nodiscard]] bool reaped() const { return m_status.has_value(); }

    // Waits until the child ends and reaps it.
    [[nodiscard]] Result<ExitStatus> wait();
    // Waits at most `limit`; nothing when the child is still running then (it is left running).
    [[nodiscard]] Result<std::optional<ExitStatus>> wait_for(std::chrono::seconds limit);
    // Sends SIGKILL to the child's whole process group unless the child has been reaped already.
    [[nodiscard]] Result<void> kill();
    // SIGKILL to the group (a failure to send is ignored: the child may have just ended) and reap.
    [[nodiscard]] Result<ExitStatus> kill_and_reap();

    // What the child wrote to captured streams; complete once it has been reaped.
    [[nodiscard]] std::string const& captured_output() const { return m_output; }
    [[nodiscard]] std::string const& captured_error() const { return m_error; }

private:
    Child() = default;
    Result<std::optional<ExitStatus>> wait_until(std::optional<std::chrono::steady_clock::time_point> deadline);
    void release();

    pid_t m_pid = -1;
    int m_pidfd = -1;
    int m_output_pipe = -1;
    int m_error_pipe = -1;
    std::string m_output;
    std::string m_error;
    std::optional<ExitStatus> m_status;
};

// What a run with captured streams gives back.
struct Completed {
    ExitStatus status;
    std::string output;
    std::string error;
};

// Starts the program with standard input null and output and error captured, and waits for it
// without a time limit.
[[nodiscard]] Result<Completed> run_captured(
    std::filesystem::path const& program, std::vector<std::string> const& arguments);

// The same with a time limit: a child still running after `limit` is killed with its process group
// and reaped, and the answer is nothing.
[[nodiscard]] Result<std::optional<Completed>> run_captured_for(
    std::filesystem::path const& program, std::vector<std::string> const& arguments, std::chrono::seconds limit);

// Kills the process group of every child that has not been reaped, for an application that ends
// while tasks still wait on their children; the children themselves stay unreaped (their owners
// reap them). Once the application is ending, a child that starts after this is killed as well.
void kill_running_children();

} // namespace lumetra::platform
