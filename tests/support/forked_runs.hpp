#pragma once

// Runs of a helper program that a test starts, and kills, hundreds of times. A sanitized program
// takes about a tenth of a second to start (loading, relocating, the sanitizers' set-up) before it
// does anything; the crash tests would spend most of their time there. So the program is started
// once, with "--serve", and every run is a child forked from it: a process in the state the
// program's main finds at a fresh start, doing the run and nothing before it.
//
// The protocol on the server's standard streams, one run at a time:
//   test -> server: "<launch>\t<argument>\t...\n", <launch> being "plain" or "own-pid-namespace"
//   server -> test: "pid <n>\n", then "out <size>\n<bytes>" as the run writes to its standard
//                   output, then "end <wait status>\n"
// The pid is the one to kill the run by. In a pid namespace of its own the run's body is the
// namespace's second process (the first is a small init that waits for it), so it has the same pid
// at every launch, as in a sandboxed desktop; killing the given pid kills the whole namespace, and
// the status is then "killed", or an exit with 128 + the signal that ended the body.

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace lumetra::testing_support {

enum class RunLaunch { Plain, OwnPidNamespace };

// The body of one run: its arguments (without the program's name); the value is its exit status.
using RunBody = std::function<int(std::vector<std::string> const&)>;

// For a helper program's main: with "--serve" as the only argument, serves runs of `body` until its
// standard input ends, and returns the program's exit status; otherwise runs `body` once with the
// program's own arguments.
int run_or_serve(int argc, char** argv, RunBody const& body);

// The test's side: the server started from `program`, and the run it is doing.
class ForkedRuns {
public:
    explicit ForkedRuns(std::filesystem::path const& program);
    ForkedRuns(ForkedRuns const&) = delete;
    ForkedRuns& operator=(ForkedRuns const&) = delete;
    ~ForkedRuns();

    // Starts a run; returns the pid to kill it by, or -1 when the server has gone or did not answer.
    pid_t start(std::vector<std::string> const& arguments, RunLaunch launch = RunLaunch::Plain);

    // What the run has written, once it has written at least `size` bytes or ended.
    std::string const& output_until(std::size_t size);

    struct Ended {
        int status = -1; // A wait status; -1 when the server failed.
        std::string output;
    };
    // Waits for the run's end.
    Ended finish();

private:
    std::optional<std::string> read_header();
    bool read_frame();
    bool fill(std::size_t size);

    pid_t m_server = -1;
    int m_requests = -1;
    int m_answers = -1;
    std::string m_buffer;
    pid_t m_run = -1;
    bool m_run_ended = true;
    int m_run_status = -1;
    std::string m_run_output;
};

} // namespace lumetra::testing_support
