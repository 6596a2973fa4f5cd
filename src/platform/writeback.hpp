#pragma once

#include <cstdint>

// Starting the device's writing of a file's new bytes early, so that the sync that makes them
// durable later has less to wait for.
namespace lumetra::platform {

// Asks the kernel to start writing `length` bytes from `offset` of the open file out to its device,
// without waiting for them. Only advice: it cannot fail, and durability still needs a sync.
void start_writeback(int fd, std::uint64_t offset, std::uint64_t length) noexcept;

} // namespace lumetra::platform
