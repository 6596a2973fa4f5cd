#include "platform/worker_thread.hpp"

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/sha256.hpp"

namespace lumetra::platform {
namespace {

// Jobs run one at a time, in the order given, on a thread other than the caller's; the caller may
// reuse what a job read once `run` has taken the next one or `wait` has returned.
TEST(WorkerThread, RunsJobsInTurnBesideTheCaller)
{
    WorkerThread worker;
    std::vector<int> order;
    std::thread::id seen;
    for (int index = 0; index < 200; ++index)
        worker.run([&order, &seen, index] {
            order.push_back(index);
            seen = std::this_thread::get_id();
        });
    worker.wait();
    ASSERT_EQ(order.size(), 200U);
    for (int index = 0; index < 200; ++index)
        EXPECT_EQ(order[static_cast<std::size_t>(index)], index);
    EXPECT_NE(seen, std::this_thread::get_id());
}

// Pieces digested beside the caller, two buffers in turn, give the digest of the whole.
TEST(WorkerThread, DigestsPiecesInTwoBuffersInTurn)
{
    WorkerThread worker;
    Sha256 digest;
    std::string whole;
    std::string buffers[2];
    for (std::size_t index = 0; index < 64; ++index) {
        std::string& buffer = buffers[index % 2];
        worker.wait(); // The job before may still read the other buffer, never this one.
        buffer.assign(1000 + index * 997, static_cast<char>('a' + index % 26));
        whole += buffer;
        std::string_view const piece = buffer;
        worker.run([&digest, piece] { digest.add(piece); });
    }
    worker.wait();
    EXPECT_EQ(digest.hex(), sha256_hex(whole));
}

// Going away, it waits for the job in hand.
TEST(WorkerThread, WaitsForTheJobInHandWhenItGoes)
{
    bool done = false;
    {
        WorkerThread worker;
        worker.run([&done] {
            std::string const large(std::size_t { 8 } << 20, 'q');
            done = sha256_hex(large).size() == 64;
        });
    }
    EXPECT_TRUE(done);
}

} // namespace
} // namespace lumetra::platform
