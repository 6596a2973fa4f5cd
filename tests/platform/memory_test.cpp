/*
 * Tests prefer_large_pages, reading /proc/self/smaps to see which large pages of a range the
 * kernel marks as advised. A fixture maps fresh memory, aligns a base to a large page and fills it
 * with a pattern. Each case then clears the advice, advises one offset and size, checks each of
 * the eight pages' flags, and confirms the pattern survived.
 */
#include "platform/memory.hpp"

#include <sys/mman.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace lumetra::platform {
namespace {

// 2 MiB (2 << 20), the large-page size the cases and alignment are built on.
constexpr std::size_t LARGE = std::size_t { 2 } << 20;

// The flags the kernel keeps for the mapping that holds `address` ("hg": large pages advised).
std::optional<std::string> mapping_flags(void const* address)
{
    // A header line whose first field parses as hex "start-end" opens a mapping, and the VmFlags
    // line after it belongs to that mapping. Headers are told from field lines like "Size:"
    // because their first colon comes after a space.
    auto const wanted = reinterpret_cast<std::uintptr_t>(address);
    std::ifstream maps("/proc/self/smaps");
    std::string line;
    bool inside = false;
    while (std::getline(maps, line)) {
        std::uintptr_t start = 0;
        std::uintptr_t end = 0;
        char dash = 0;
        std::istringstream fields(line);
        if (fields >> std::hex >> start >> dash >> end && dash == '-' && line.find(' ') != std::string::npos
            && line.find(':') > line.find(' ')) {
            inside = start <= wanted && wanted < end;
            continue;
        }
        if (inside && line.starts_with("VmFlags:"))
            return line.substr(8) + ' ';
    }
    return std::nullopt;
}

bool advised(void const* address)
{
    auto const flags = mapping_flags(address);
    // Searching with spaces on both sides matches the whole flag "hg" and not two letters inside a
    // longer flag.
    return flags && flags->find(" hg ") != std::string::npos;
}

// Eight large pages of fresh memory, aligned to a large page, filled with a pattern.
class LargePageAdvice : public testing::Test {
protected:
    void SetUp() override
    {
        // Ten large pages are mapped so that an aligned run of eight always fits: aligning up
        // skips less than one large page.
        m_mapping = ::mmap(nullptr, 10 * LARGE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(m_mapping, MAP_FAILED);
        auto const start = reinterpret_cast<std::uintptr_t>(m_mapping);
        // Rounds start up to the next multiple of LARGE; a start 0x1000 past a boundary moves
        // forward by LARGE - 0x1000.
        m_base = reinterpret_cast<unsigned char*>((start + LARGE - 1) & ~(LARGE - 1));
        // Writes one byte per 4 KiB page, derived from the page's index, so pattern_intact can
        // tell if any page's content changed.
        for (std::size_t index = 0; index < 8 * LARGE; index += 4096)
            m_base[index] = static_cast<unsigned char>(index / 4096);
        // The skip comes after the mapping is made, so TearDown still unmaps it.
        if (!large_pages_known())
            GTEST_SKIP() << "this kernel has no large pages to advise";
    }
    void TearDown() override
    {
        if (m_mapping != MAP_FAILED)
            ::munmap(m_mapping, 10 * LARGE);
    }

    // Treats the presence of the transparent huge page control file as the sign that the kernel
    // supports large pages.
    static bool large_pages_known() { return std::ifstream("/sys/kernel/mm/transparent_hugepage/enabled").good(); }

    [[nodiscard]] bool pattern_intact() const
    {
        for (std::size_t index = 0; index < 8 * LARGE; index += 4096) {
            if (m_base[index] != static_cast<unsigned char>(index / 4096))
                return false;
        }
        return true;
    }

    void* m_mapping = MAP_FAILED;
    unsigned char* m_base = nullptr;
};

TEST_F(LargePageAdvice, AdvisesOnlyTheWholeLargePagesOfTheRange)
{
    struct Case {
        std::size_t offset;
        std::size_t size;
        // Which of the eight large pages end up advised.
        bool pages[8];
    };
    // Only large pages lying wholly inside [offset, offset+size) are advised. For example, offset
    // 16 with size 4×LARGE covers pages 1 to 3 entirely, while pages 0 and 4 are cut. LARGE+1 with
    // size LARGE spans two pages but contains neither, and a size of zero advises nothing.
    Case const cases[] = {
        { 0, 8 * LARGE, { true, true, true, true, true, true, true, true } },
        { 16, 4 * LARGE, { false, true, true, true, false, false, false, false } },
        { LARGE, 2 * LARGE - 1, { false, true, false, false, false, false, false, false } },
        { LARGE + 1, LARGE, { false, false, false, false, false, false, false, false } },
        { 0, LARGE - 1, { false, false, false, false, false, false, false, false } },
        { 3 * LARGE, 0, { false, false, false, false, false, false, false, false } },
    };
    for (auto const& each : cases) {
        // Each case starts from memory without the advice.
        ASSERT_EQ(::madvise(m_base, 8 * LARGE, MADV_NOHUGEPAGE), 0);
        prefer_large_pages(m_base + each.offset, each.size);
        for (std::size_t page = 0; page < 8; ++page) {
            // Probes the middle of each large page, so the lookup finds that page's mapping even
            // if the advice split the mapping at page boundaries.
            EXPECT_EQ(advised(m_base + page * LARGE + LARGE / 2), each.pages[page])
                << "offset " << each.offset << ", size " << each.size << ", large page " << page;
        }
        EXPECT_TRUE(pattern_intact()) << "offset " << each.offset << ", size " << each.size;
    }
}

} // namespace
} // namespace lumetra::platform
