#include "platform/writeback.hpp"

#include <fcntl.h>

namespace lumetra::platform {

void start_writeback(int fd, std::uint64_t offset, std::uint64_t length) noexcept
{
    // Declined (a file system without writeback, an interrupted call) is no error: the sync that
    // follows writes what is left.
    (void)::sync_file_range(fd, static_cast<off64_t>(offset), static_cast<off64_t>(length), SYNC_FILE_RANGE_WRITE);
}

} // namespace lumetra::platform
