#include "platform/memory.hpp"

#include <cstdint>

#include <sys/mman.h>

namespace lumetra::platform {

namespace {

// The large page of x86-64 and of arm64 with 4 KiB pages; where the kernel's differs, the advice
// covers fewer or no whole pieces and is merely weaker.
constexpr std::uintptr_t LARGE_PAGE = std::uintptr_t { 2 } << 20;

} // namespace

void prefer_large_pages(void* data, std::size_t size) noexcept
{
    auto const start = reinterpret_cast<std::uintptr_t>(data);
    if (data == nullptr || size < LARGE_PAGE || start > UINTPTR_MAX - size)
        return;
    std::uintptr_t const begin = (start + LARGE_PAGE - 1) & ~(LARGE_PAGE - 1);
    std::uintptr_t const end = (start + size) & ~(LARGE_PAGE - 1);
    if (end <= begin)
        return;
    // Declined advice (no large pages in this kernel, or memory the kernel will not split) is no
    // error of the caller's: the pages are then the usual ones.
    (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

} // namespace lumetra::platform
