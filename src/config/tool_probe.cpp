/*
 * Runs a program with its standard output going to a temporary file and its input and error
 * discarded, then waits a bounded time for it to succeed. A file that cannot be made is recorded
 * in `failure`. A failed spawn or an unresolved tool leaves `child` empty, so `finished` returns
 * false.
 */
#include "config/tool_probe.hpp"

#include <tuple>
#include <utility>

#include "tools/cli_location.hpp"

namespace lumetra::config {

ToolProbe ToolProbe::start(std::filesystem::path const& program, std::vector<std::string> const& arguments)
{
    ToolProbe probe;
    auto output = platform::TempFile::create();
    if (!output) {
        probe.failure = std::move(output.error());
        return probe;
    }
    auto child = platform::Child::spawn(program, arguments,
        platform::SpawnOptions { .input = platform::Stream::null(),
            .output = platform::Stream::file(output->fd()),
            .error = platform::Stream::null() });
    probe.output.emplace(std::move(*output));
    if (child)
        probe.child.emplace(std::move(*child));
    return probe;
}

ToolProbe ToolProbe::start(store::Tool tool, std::vector<std::string> const& arguments)
{
    auto const program = tools::resolve_tool_cli(store::tool_id(tool));
    if (!program)
        return ToolProbe();
    return start(*program, arguments);
}

bool ToolProbe::finished(std::chrono::seconds limit)
{
    if (!child)
        return false;
    auto const status = child->wait_for(limit);
    // Only a wait that worked, produced a status, and a successful status counts; anything else
    // falls through.
    if (status && *status && (*status)->success())
        return true;
    // False is returned either way, so the outcome of the kill is ignored.
    if (!child->reaped())
        std::ignore = child->kill_and_reap();
    return false;
}

} // namespace lumetra::config
