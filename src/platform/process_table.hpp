#pragma once

#include <cstdint>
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

// Every live process at the moment of the call. Processes that end while the table is read are left
// out, and so are those that have already exited and wait only to be reaped: they run nothing and
// can no longer be stopped. An unreadable table gives an empty list.
[[nodiscard]] std::vector<ProcessInfo> snapshot_processes();

// The pid of this program.
[[nodiscard]] std::uint32_t current_process_id();

} // namespace lumetra::platform
