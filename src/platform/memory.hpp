#pragma once

#include <cstddef>

namespace lumetra::platform {

// Asks the kernel to back the whole 2 MiB pieces of [data, data + size) with large pages where it
// can. Touching a text of tens of megabytes for the first time otherwise takes one fault per 4 KiB
// page, which cost more than writing the text itself. Only advice: the memory, its contents and its
// owner stay as they are, and a kernel that declines changes nothing. Ranges shorter than one large
// page are left alone.
void prefer_large_pages(void* data, std::size_t size) noexcept;

// The size from which a buffer about to be filled is worth the advice.
inline constexpr std::size_t LARGE_PAGE_WORTHWHILE = std::size_t { 8 } << 20;

} // namespace lumetra::platform
