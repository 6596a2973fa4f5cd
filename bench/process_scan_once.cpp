// One scan of a tool's processes, as a program of its own: what the benchmark sets beside `ps` and
// `pgrep -f`, each paying its own start, its own reading of the process table and its own exit.
//   process_scan_once [tool, default codex]
// Prints the number of the tool's processes found.

#include <cstdio>
#include <string>

#include "tools/processes.hpp"

int main(int argc, char** argv)
{
    std::string const id = argc > 1 ? argv[1] : "codex";
    auto const tool = lumetra::store::tool_from_id(id);
    if (!tool) {
        std::fprintf(stderr, "process_scan_once: Unknown tool\n");
        return 1;
    }
    auto const scan = lumetra::tools::scan_tool_processes(*tool);
    if (!scan) {
        std::fprintf(stderr, "process_scan_once: %s\n", scan.error().c_str());
        return 1;
    }
    std::printf("%zu\n", scan->size());
    return 0;
}
