/*
 * Applies a process filter to a table already in hand, showing each record to it through a
 * RecordProbe.
 */
#include "platform/process_table.hpp"

namespace lumetra::platform {

std::vector<ProcessInfo> filter_processes(std::vector<ProcessInfo> table, ProcessFilter const& keep)
{
    // An empty filter keeps every record, so the table comes back unchanged.
    if (keep)
        std::erase_if(table, [&](ProcessInfo const& process) { return !keep(RecordProbe(process)); });
    return table;
}

} // namespace lumetra::platform
