// A child that runs transactions is killed with SIGKILL at random moments, again and again; after each
// kill every target and every backup must hold one whole text, never a torn one, and no file may go
// back to an older generation.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "config/crash_text.hpp"
#include "config/safe_write.hpp"
#include "support/file_fixture.hpp"
#include "support/forked_runs.hpp"
#include "support/scratch_environment.hpp"

namespace lumetra::config {
namespace {

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::ScratchFolder;

// Every run is one kill. The limit is far above what the kills take, even in the sanitized build on
// a loaded machine; reaching it fails the test rather than letting fewer kills pass.
constexpr int KILLS = 300;
constexpr auto TIME_LIMIT = std::chrono::minutes(10);

fs::path crasher_program()
{
    return fs::path(LUMETRA_BINARY_DIR) / "safe_write_crasher";
}

// Starts a run of the child in `folder` and waits for its "ready" line; returns its pid, or -1. Every
// run is forked from one server: a fresh start of the sanitized program costs more than a kill.
pid_t start_crasher(testing_support::ForkedRuns& runs, fs::path const& folder)
{
    pid_t const pid = runs.start({ folder.string() });
    if (pid <= 0)
        return -1;
    if (runs.output_until(6) != "ready\n") {
        ::kill(pid, SIGKILL);
        runs.finish();
        return -1;
    }
    return pid;
}

// How long one transaction of the child takes in this build on this machine (the sanitized build's
// take several times as long): the child runs in a folder of its own until its first file holds the
// third generation. Zero when it did not get there within a minute.
std::chrono::microseconds transaction_time(testing_support::ForkedRuns& runs)
{
    constexpr std::uint64_t TRANSACTIONS = 3;
    ScratchFolder folder;
    pid_t const pid = start_crasher(runs, folder.path());
    if (pid <= 0)
        return {};
    auto const started = std::chrono::steady_clock::now();
    auto const give_up = started + std::chrono::minutes(1);
    std::chrono::microseconds took {};
    while (std::chrono::steady_clock::now() < give_up) {
        auto const generation = crash_test::crash_generation(read_file(folder / "lumetra-models.json"), 0);
        if (generation && *generation >= TRANSACTIONS) {
            took = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started)
                / TRANSACTIONS;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ::kill(pid, SIGKILL);
    runs.finish();
    return took;
}

TEST(SafeWriteCrash, KilledTransactionsNeverLeaveTornFiles)
{
    ASSERT_TRUE(fs::exists(crasher_program())) << "build the safe_write_crasher program first";
    // The check below must see a cut or mixed text for what it is.
    std::string const sample = crash_test::crash_text(1, 7);
    ASSERT_TRUE(crash_test::is_whole_crash_text(sample, 1));
    ASSERT_FALSE(crash_test::is_whole_crash_text(sample.substr(0, sample.size() - 1), 1));
    ASSERT_FALSE(crash_test::is_whole_crash_text(sample.substr(0, 4096), 1));
    ASSERT_FALSE(crash_test::is_whole_crash_text(
        crash_test::crash_text(1, 7).substr(0, 40) + crash_test::crash_text(1, 8).substr(40), 1));
    ScratchFolder folder;
    // One target is a symbolic link into another folder, so the crash also hits a link's target.
    fs::create_directory(folder / "dotfiles");
    std::ofstream(folder / "dotfiles/config.toml").close();
    fs::create_symlink("dotfiles/config.toml", folder / "config.toml");
    std::vector<fs::path> const written_files { folder / "lumetra-models.json", folder / "lumetra-models-state.json",
        folder / "dotfiles/config.toml" };

    // The kills fall within about the first two transactions after the child is ready, however fast
    // they run here: at a fixed 45 ms the sanitized build's child was always killed inside its first
    // one, so no file ever got past its empty start.
    testing_support::ForkedRuns crasher(crasher_program());
    auto const one_transaction = transaction_time(crasher);
    ASSERT_GT(one_transaction.count(), 0) << "the crasher did not write three transactions within a minute";
    long const delay_limit_us = std::max<long>(45000, 2 * one_transaction.count());
    std::mt19937 random(20261215);
    std::uniform_int_distribution<long> delay_us(0, delay_limit_us);
    std::vector<std::uint64_t> last_generation(crash_test::FILE_COUNT, 0);
    int runs = 0;
    int torn = 0;
    int went_back = 0;
    int interrupted_mid_transaction = 0;
    auto const started = std::chrono::steady_clock::now();

    while (runs < KILLS) {
        ASSERT_LT(std::chrono::steady_clock::now() - started, TIME_LIMIT)
            << "only " << runs << " of " << KILLS << " kills within the limit";
        pid_t const pid = start_crasher(crasher, folder.path());
        ASSERT_GT(pid, 0) << "the crasher did not start";
        std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
        ::kill(pid, SIGKILL);
        int const status = crasher.finish().status;
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
            << "the crasher ended by itself with status " << status;
        ++runs;

        std::vector<std::uint64_t> generations;
        for (int file = 0; file < crash_test::FILE_COUNT; ++file) {
            fs::path const& target = written_files[file];
            std::string const text = read_file(target);
            // Empty only before the first generation ever reached this file.
            bool const untouched = text.empty() && last_generation[file] == 0;
            if (!untouched && !crash_test::is_whole_crash_text(text, file)) {
                ++torn;
                ADD_FAILURE() << "run " << runs << ": torn " << target << " (" << text.size() << " bytes)";
                continue;
            }
            std::uint64_t const generation = untouched ? 0 : *crash_test::crash_generation(text, file);
            if (generation < last_generation[file])
                ++went_back;
            last_generation[file] = generation;
            generations.push_back(generation);

            fs::path const backup = backup_path(target);
            if (fs::exists(backup)) {
                std::string const saved = read_file(backup);
                // The very first backup of the linked file holds its empty start.
                bool const first_backup = saved.empty() && file == 2;
                if (!first_backup && !crash_test::is_whole_crash_text(saved, file)) {
                    ++torn;
                    ADD_FAILURE() << "run " << runs << ": torn backup " << backup;
                }
            }
        }
        if (generations.size() == static_cast<std::size_t>(crash_test::FILE_COUNT)
            && !(generations[0] == generations[1] && generations[1] == generations[2]))
            ++interrupted_mid_transaction;
    }

    int leftover_temporary_files = 0;
    for (auto const& entry : fs::recursive_directory_iterator(folder.path()))
        leftover_temporary_files += entry.path().filename().string().ends_with(".tmp") ? 1 : 0;

    std::cout << "crash test: " << runs << " runs killed with SIGKILL, " << torn << " torn files, " << went_back
              << " files back to an older generation, " << interrupted_mid_transaction
              << " runs that left the files at different generations, " << leftover_temporary_files
              << " temporary files left by killed writes, last generation " << last_generation[0] << ", kills up to "
              << delay_limit_us / 1000 << " ms after the ready line (one transaction took "
              << one_transaction.count() / 1000 << " ms)\n";
    RecordProperty("runs", runs);
    RecordProperty("torn_files", torn);
    EXPECT_EQ(torn, 0);
    EXPECT_EQ(went_back, 0);
    EXPECT_GT(last_generation[0], 0U) << "no kill came after a whole transaction";
    EXPECT_TRUE(fs::is_symlink(folder / "config.toml"));
}

} // namespace
} // namespace lumetra::config
