#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// The operating system's process table, read fresh on every call.
namespace lumetra::platform {

struct ProcessInfo {
    std::uint32_t pid = 0;
    std::string name; // the short name the kernel keeps (may be cut short), raw bytes
    std::optional<std::string> executable; // raw bytes; missing when it cannot be read (another user, a kernel task)
    std::vector<std::string> arguments; // raw bytes, the program's own argv
    std::optional<std::uint32_t> owner_uid; // the real user id; missing when it cannot be read
    std::uint64_t started_at = 0; // whole seconds since the Unix epoch, the same number on every snapshot
};

// What a filter sees of one process before the rest of it is read. Each part is read from the
// system the first time it is asked for, so a filter that looks only at the executable path costs
// one read per process.
class ProcessProbe {
public:
    [[nodiscard]] virtual std::uint32_t pid() const = 0;
    [[nodiscard]] virtual std::optional<std::string> const& executable() const = 0;
    [[nodiscard]] virtual std::string const& name() const = 0;
    [[nodiscard]] virtual std::vector<std::string> const& arguments() const = 0;

protected:
    ~ProcessProbe() = default;
};

// A probe over a record already in hand.
class RecordProbe final : public ProcessProbe {
public:
    explicit RecordProbe(ProcessInfo const& process)
        : m_process(process)
    {
    }
    std::uint32_t pid() const override { return m_process.pid; }
    std::optional<std::string> const& executable() const override { return m_process.executable; }
    std::string const& name() const override { return m_process.name; }
    std::vector<std::string> const& arguments() const override { return m_process.arguments; }

private:
    ProcessInfo const& m_process;
};

// Keeps a process when it returns true; an empty filter keeps every process.
using ProcessFilter = std::function<bool(ProcessProbe const&)>;

// Every live process at the moment of the call that the filter keeps. Processes that end while the
// table is read are left out, and so are those that have already exited and wait only to be reaped:
// they run nothing and can no longer be stopped. An unreadable table gives an empty list.
[[nodiscard]] std::vector<ProcessInfo> snapshot_processes(ProcessFilter const& keep = {});

// The same filter over a table already in hand (one read earlier, or one a test stages).
[[nodiscard]] std::vector<ProcessInfo> filter_processes(std::vector<ProcessInfo> table, ProcessFilter const& keep);

// The pid of this program.
[[nodiscard]] std::uint32_t current_process_id();

} // namespace lumetra::platform
