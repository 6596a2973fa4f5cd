// Runs safe-write transactions over three files in a folder until it is killed. It continues from the
// highest generation it finds, says "ready" once it has read the files, and never stops by itself.
//
//   safe_write_crasher <folder>
//   safe_write_crasher --serve    (runs forked for each request; see support/forked_runs.hpp)

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "config/crash_text.hpp"
#include "config/safe_write.hpp"
#include "support/forked_runs.hpp"

namespace {

namespace fs = std::filesystem;

std::vector<fs::path> targets(fs::path const& folder)
{
    // The test may make any of them a symbolic link; the layer writes the link's target.
    return { folder / "lumetra-models.json", folder / "lumetra-models-state.json", folder / "config.toml" };
}

int write_until_killed(std::vector<std::string> const& arguments)
{
    if (arguments.size() != 1) {
        std::fprintf(stderr, "usage: safe_write_crasher <folder>\n");
        return 64;
    }
    fs::path const folder = arguments[0];
    auto const paths = targets(folder);
    std::uint64_t generation = 0;
    for (int file = 0; file < lumetra::crash_test::FILE_COUNT; ++file) {
        auto text = lumetra::config::read_text_file(paths[file]);
        if (!text)
            continue;
        if (auto found = lumetra::crash_test::crash_generation(*text, file); found && *found > generation)
            generation = *found;
    }
    std::fputs("ready\n", stdout);
    std::fflush(stdout);
    for (;;) {
        ++generation;
        std::vector<lumetra::config::FileWrite> entries;
        for (int file = 0; file < lumetra::crash_test::FILE_COUNT; ++file)
            entries.push_back({ paths[file], lumetra::crash_test::crash_text(file, generation) });
        auto written = lumetra::config::write_file_transaction(entries);
        if (!written) {
            std::fprintf(stderr, "transaction failed: %s\n", written.error().c_str());
            return 2;
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    return lumetra::testing_support::run_or_serve(argc, argv, write_until_killed);
}
