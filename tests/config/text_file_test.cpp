#include "config/text_file.hpp"

#include <string_view>

#include <gtest/gtest.h>

namespace lumetra::config {
namespace {

struct SamePathCase {
    std::string_view left;
    std::string_view right;
    bool same;
};

class SamePath : public testing::TestWithParam<SamePathCase> { };

TEST_P(SamePath, ComparesComponentByComponent)
{
    auto const& [left, right, same] = GetParam();
    EXPECT_EQ(same_path(std::string(left), std::string(right)), same) << left << " / " << right;
    EXPECT_EQ(same_path(std::string(right), std::string(left)), same) << right << " / " << left;
}

INSTANTIATE_TEST_SUITE_P(Cases, SamePath,
    testing::Values(SamePathCase { "/a/b", "/a/b", true }, SamePathCase { "/a//b/", "/a/b", true },
        SamePathCase { "/a/./b", "/a/b", true }, SamePathCase { "a/b", "/a/b", false },
        SamePathCase { "./a", "a", false }, SamePathCase { "./a", "./a/.", true }, SamePathCase { ".", "./", true },
        SamePathCase { "/", "//", true }, SamePathCase { "/a/b", "/a/b/c", false },
        SamePathCase { "/a/../b", "/b", false }, SamePathCase { "", ".", false }, SamePathCase { "", "", true },
        SamePathCase { "/a/bc", "/a/b/c", false }));

} // namespace
} // namespace lumetra::config
