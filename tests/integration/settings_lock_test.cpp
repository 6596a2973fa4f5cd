// Two applies and a restore started together: the settings lock lets one run at a time, and the
// restore, issued on the calling thread while an apply holds the lock, waits for it. What an apply
// does under the lock is made visible by a keychain that takes a second to store the key and notes
// when it began and ended (the tool's own program starts before the lock, while the provider is
// checked, so its run says nothing of the lock).

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include "integration/setup_fixture.hpp"
#include "platform/keychain.hpp"
#include "platform/keychain_memory.hpp"
#include "store/key_store.hpp"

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

// Stores keys in memory, a second for each, and notes when each store began and ended.
class SlowKeychain final : public platform::Keychain {
public:
    Result<std::optional<std::string>> get_password(std::string_view service, std::string_view account) override
    {
        return m_items.get_password(service, account);
    }
    Result<void> set_password(std::string_view service, std::string_view account, std::string_view password) override
    {
        std::int64_t const start = wall_clock_nanoseconds();
        {
            std::lock_guard const lock(m_mutex);
            m_log.push_back({ start, 0 });
        }
        std::this_thread::sleep_for(std::chrono::seconds(1));
        auto stored = m_items.set_password(service, account, password);
        std::lock_guard const lock(m_mutex);
        for (auto& interval : m_log) {
            if (interval.start == start)
                interval.end = wall_clock_nanoseconds();
        }
        return stored;
    }
    Result<bool> delete_password(std::string_view service, std::string_view account) override
    {
        return m_items.delete_password(service, account);
    }

    [[nodiscard]] std::vector<Interval> log() const
    {
        std::lock_guard const lock(m_mutex);
        return m_log;
    }

private:
    platform::MemoryKeychain m_items;
    mutable std::mutex m_mutex;
    std::vector<Interval> m_log;
};

TEST(SettingsLock, SerializesAppliesAndARestoreStartedTogether)
{
    SetupHome home;
    home.install_claude();
    auto const keychain = std::make_shared<SlowKeychain>();
    store::use_keychain(keychain);

    auto first = std::async(std::launch::async, [&] { return home.apply(home.input("claude", "alpha", "sk-1")); });
    auto second = std::async(std::launch::async, [&] { return home.apply(home.input("claude", "beta", "sk-2")); });
    // Issue the restore once the first apply holds the lock and sits in its one-second key store.
    auto const give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (keychain->log().empty() && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::int64_t const restore_issued = wall_clock_nanoseconds();
    auto const restored = home.restore("claude");
    std::int64_t const restore_done = wall_clock_nanoseconds();
    // The restore's own last write, read before the apply that may follow it can be done with the
    // file (it stores its key, a second, after writing it). The answer reaches this thread some time
    // after the restore let the lock go, long enough on a loaded machine for the next apply to have
    // begun, so the time of the answer says when the restore ended only as an upper bound.
    std::int64_t const restore_wrote = modified_nanoseconds(home.path(".claude/settings.json"));
    ASSERT_TRUE(restored.ok) << restored.payload;

    auto const one = first.get();
    auto const two = second.get();
    ASSERT_TRUE(one && one->ok) << (one ? one->payload : "no answer");
    ASSERT_TRUE(two && two->ok) << (two ? two->payload : "no answer");

    auto intervals = keychain->log();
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
