// Two applies and a restore started together: the settings lock lets one run at a time, and the
// restore, issued on the calling thread while an apply holds the lock, waits for it.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <future>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include "integration/setup_fixture.hpp"

namespace lumetra {
namespace {

using testing_support::read_file;
using testing_support::SetupHome;

std::int64_t wall_clock_nanoseconds()
{
    timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return std::int64_t { now.tv_sec } * 1'000'000'000 + now.tv_nsec;
}

// When the file was last written, by the kernel's clock for file times (a tick coarse at most).
std::int64_t modified_nanoseconds(std::filesystem::path const& path)
{
    struct stat status { };
    EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
    return std::int64_t { status.st_mtim.tv_sec } * 1'000'000'000 + status.st_mtim.tv_nsec;
}

struct Interval {
    std::int64_t start = 0;
    std::int64_t end = 0;
};

// The fake program writes "start <ns>" and "end <ns>" around a one-second sleep.
std::vector<Interval> probe_intervals(std::string const& log)
{
    std::vector<Interval> intervals;
    std::istringstream lines(log);
    std::string word;
    std::int64_t value = 0;
    while (lines >> word >> value) {
        if (word == "start") {
            intervals.push_back({ value, 0 });
        } else {
            EXPECT_FALSE(intervals.empty());
            EXPECT_EQ(intervals.back().end, 0) << "two probes overlapped";
            intervals.back().end = value;
        }
    }
    return intervals;
}

TEST(SettingsLock, SerializesAppliesAndARestoreStartedTogether)
{
    SetupHome home;
    home.install_program("claude",
        "printf 'start %s\\n' \"$(/bin/date +%s%N)\" >> \"$HOME/probe.log\"\n/bin/sleep 1\n"
        "printf 'end %s\\n' \"$(/bin/date +%s%N)\" >> \"$HOME/probe.log\"\necho 2.1.300");

    auto first = std::async(std::launch::async, [&] { return home.apply(home.input("claude", "alpha", "sk-1")); });
    auto second = std::async(std::launch::async, [&] { return home.apply(home.input("claude", "beta", "sk-2")); });
    // Issue the restore once the first apply holds the lock and sits in its one-second probe.
    auto const give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (read_file(home.path("probe.log")).find("start") == std::string::npos
        && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::int64_t const restore_issued = wall_clock_nanoseconds();
    auto const restored = home.restore("claude");
    std::int64_t const restore_done = wall_clock_nanoseconds();
    // The restore's own last write, read before the apply that may follow it can write the file (it
    // sits in its one-second probe first). The answer reaches this thread some time after the
    // restore let the lock go, long enough on a loaded machine for the next apply's probe to have
    // begun, so the time of the answer says when the restore ended only as an upper bound.
    std::int64_t const restore_wrote = modified_nanoseconds(home.path(".claude/settings.json"));
    ASSERT_TRUE(restored.ok) << restored.payload;

    auto const one = first.get();
    auto const two = second.get();
    ASSERT_TRUE(one && one->ok) << (one ? one->payload : "no answer");
    ASSERT_TRUE(two && two->ok) << (two ? two->payload : "no answer");

    auto intervals = probe_intervals(read_file(home.path("probe.log")));
    ASSERT_EQ(intervals.size(), 2U);
    std::ranges::sort(intervals, {}, &Interval::start);
    EXPECT_LT(intervals[0].end, intervals[1].start) << "the second apply ran while the first held the lock";
    ASSERT_LT(restore_issued, intervals[0].end) << "the restore was meant to arrive during the first apply";
    for (auto const& interval : intervals)
        EXPECT_FALSE(restore_wrote > interval.start && restore_wrote < interval.end)
            << "the restore wrote while an apply held the lock";
    EXPECT_GT(restore_done, intervals[0].end) << "the restore waited for the apply that held the lock";

    // Whatever ran last, settings.json is one whole document of one run.
    auto const settings = nlohmann::json::parse(read_file(home.path(".claude/settings.json")));
    EXPECT_TRUE(settings.is_object());
}

} // namespace
} // namespace lumetra
