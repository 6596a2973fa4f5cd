#include "platform/process_table.hpp"

#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <string_view>

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lumetra::platform {

namespace {

// Reads a whole /proc file through one descriptor; these files report no size, so read to the end.
bool read_proc_file(int directory, char const* name, std::string& out)
{
    out.clear();
    int const descriptor = ::openat(directory, name, O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        return false;
    std::array<char, 4096> buffer;
    bool ok = true;
    for (;;) {
        ssize_t const count = ::read(descriptor, buffer.data(), buffer.size());
        if (count < 0) {
            if (errno == EINTR)
                continue;
            ok = false;
            break;
        }
        if (count == 0)
            break;
        out.append(buffer.data(), static_cast<std::size_t>(count));
    }
    ::close(descriptor);
    return ok;
}

template <class Number> bool parse_number(std::string_view text, Number& value)
{
    auto const [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

// The boot time that start times count from. It is read once per snapshot, so every process of
// one snapshot is measured against the same instant, and it moves only when the clock is set.
std::uint64_t boot_time_seconds()
{
    std::string stat;
    int const root = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (root < 0)
        return 0;
    bool const ok = read_proc_file(root, "stat", stat);
    ::close(root);
    if (!ok)
        return 0;
    std::string_view rest = stat;
    for (;;) {
        auto const line_end = rest.find('\n');
        auto const line = rest.substr(0, line_end);
        if (line.starts_with("btime ")) {
            std::uint64_t seconds = 0;
            if (parse_number(line.substr(6), seconds))
                return seconds;
            return 0;
        }
        if (line_end == std::string_view::npos)
            return 0;
        rest.remove_prefix(line_end + 1);
    }
}

// The kernel appends " (deleted)" to the executable link of a program whose file was removed or
// replaced while it runs, as a tool's self-update does. The program is still the tool and still
// running, so the mark is not part of its path; a file whose real name ends that way is kept whole.
std::string without_deleted_mark(std::string const& link, std::string target)
{
    constexpr std::string_view MARK = " (deleted)";
    if (!std::string_view(target).ends_with(MARK))
        return target;
    struct stat running { };
    struct stat named { };
    bool const same_file = ::stat(link.c_str(), &running) == 0 && ::stat(target.c_str(), &named) == 0
        && running.st_dev == named.st_dev && running.st_ino == named.st_ino;
    if (!same_file)
        target.resize(target.size() - MARK.size());
    return target;
}

struct StatFields {
    std::string name;
    char state = '?';
    std::uint32_t flags = 0;
    std::uint64_t start_ticks = 0;

    // Exited and waiting to be reaped, or already on its way out (the kernel's PF_EXITING): such a
    // process runs nothing, can no longer be stopped, and has given up its executable link.
    [[nodiscard]] bool ended() const { return state == 'Z' || state == 'X' || (flags & 0x4u) != 0; }
};

// /proc/<pid>/stat: "pid (name) state ppid ..."; the name may itself hold ")" and blanks, so it
// ends at the last ")". The flags are the 9th field, the start time the 22nd, in clock ticks since boot.
bool parse_stat(std::string_view stat, StatFields& fields)
{
    auto const open = stat.find('(');
    auto const close = stat.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open)
        return false;
    fields.name.assign(stat.substr(open + 1, close - open - 1));
    std::string_view rest = stat.substr(close + 1);
    // Fields after the name start at number 3 (state); the start time is number 22.
    for (int number = 3; number <= 22; ++number) {
        auto const start = rest.find_first_not_of(' ');
        if (start == std::string_view::npos)
            return false;
        rest.remove_prefix(start);
        auto const end = rest.find(' ');
        auto const token = rest.substr(0, end);
        if (number == 3)
            fields.state = token.empty() ? '?' : token.front();
        if (number == 9 && !parse_number(token, fields.flags))
            return false;
        if (number == 22)
            return parse_number(token, fields.start_ticks);
        if (end == std::string_view::npos)
            return false;
        rest.remove_prefix(end);
    }
    return false;
}

std::optional<std::uint32_t> parse_real_uid(std::string_view status)
{
    auto const at = status.find("\nUid:");
    if (at == std::string_view::npos)
        return std::nullopt;
    std::string_view rest = status.substr(at + 5);
    auto const start = rest.find_first_not_of(" \t");
    if (start == std::string_view::npos)
        return std::nullopt;
    rest.remove_prefix(start);
    auto const end = rest.find_first_of(" \t\n");
    std::uint32_t uid = 0;
    if (!parse_number(rest.substr(0, end), uid))
        return std::nullopt;
    return uid;
}

std::vector<std::string> split_arguments(std::string_view cmdline)
{
    std::vector<std::string> arguments;
    while (!cmdline.empty()) {
        auto const end = cmdline.find('\0');
        arguments.emplace_back(cmdline.substr(0, end));
        if (end == std::string_view::npos)
            break;
        cmdline.remove_prefix(end + 1);
    }
    return arguments;
}

// Reads the parts of one /proc/<pid> entry as they are asked for.
class ProcProbe final : public ProcessProbe {
public:
    ProcProbe(std::uint32_t pid, std::string_view pid_text)
        : m_pid(pid)
        , m_folder(folder_of(pid_text))
    {
    }

    std::uint32_t pid() const override { return m_pid; }

    std::optional<std::string> const& executable() const override
    {
        if (!m_executable_read) {
            m_executable_read = true;
            std::array<char, PATH_MAX> buffer;
            std::string const link = m_folder + "exe";
            ssize_t const length = ::readlink(link.c_str(), buffer.data(), buffer.size());
            if (length > 0 && static_cast<std::size_t>(length) < buffer.size())
                m_executable = without_deleted_mark(link, std::string(buffer.data(), static_cast<std::size_t>(length)));
        }
        return m_executable;
    }

    std::string const& name() const override
    {
        if (!m_name_read) {
            m_name_read = true;
            // comm holds the same name as stat, at a fraction of the cost.
            if (read_file("comm", m_text)) {
                if (!m_text.empty() && m_text.back() == '\n')
                    m_text.pop_back();
                m_name = m_text;
            }
        }
        return m_name;
    }

    std::vector<std::string> const& arguments() const override
    {
        if (!m_arguments_read) {
            m_arguments_read = true;
            if (read_file("cmdline", m_text))
                m_arguments = split_arguments(m_text);
        }
        return m_arguments;
    }

    // The rest of the record; false when the process has ended or waits only to be reaped.
    bool complete(std::uint64_t boot_time, std::uint64_t ticks_per_second, ProcessInfo& process) const
    {
        StatFields stat;
        if (!read_file("stat", m_text) || !parse_stat(m_text, stat) || stat.ended())
            return false;
        process.pid = m_pid;
        process.started_at = boot_time + stat.start_ticks / ticks_per_second;
        process.executable = executable();
        process.arguments = arguments();
        process.name = m_name_read ? m_name : std::move(stat.name);
        if (read_file("status", m_text))
            process.owner_uid = parse_real_uid(m_text);
        return true;
    }

private:
    static std::string folder_of(std::string_view pid_text)
    {
        std::string folder = "/proc/";
        folder += pid_text;
        folder += '/';
        return folder;
    }

    bool read_file(char const* name, std::string& out) const
    {
        return read_proc_file(AT_FDCWD, (m_folder + name).c_str(), out);
    }

    std::uint32_t m_pid;
    std::string m_folder;
    mutable bool m_executable_read = false;
    mutable bool m_name_read = false;
    mutable bool m_arguments_read = false;
    mutable std::optional<std::string> m_executable;
    mutable std::string m_name;
    mutable std::vector<std::string> m_arguments;
    mutable std::string m_text;
};

} // namespace

std::vector<ProcessInfo> snapshot_processes(ProcessFilter const& keep)
{
    std::vector<ProcessInfo> processes;
    DIR* const proc = ::opendir("/proc");
    if (proc == nullptr)
        return processes;
    std::uint64_t const boot_time = boot_time_seconds();
    long const ticks = ::sysconf(_SC_CLK_TCK);
    std::uint64_t const ticks_per_second = ticks > 0 ? static_cast<std::uint64_t>(ticks) : 100;

    while (dirent* const entry = ::readdir(proc)) {
        std::string_view const pid_text = entry->d_name;
        std::uint32_t pid = 0;
        if (!parse_number(pid_text, pid))
            continue;
        ProcProbe const probe(pid, pid_text);
        if (keep && !keep(probe))
            continue;
        ProcessInfo process;
        if (probe.complete(boot_time, ticks_per_second, process))
            processes.push_back(std::move(process));
    }
    ::closedir(proc);
    return processes;
}

std::uint32_t current_process_id()
{
    return static_cast<std::uint32_t>(::getpid());
}

} // namespace lumetra::platform
