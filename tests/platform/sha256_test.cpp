#include "platform/sha256.hpp"

#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace lumetra::platform {
namespace {

struct DigestCase {
    std::string_view bytes;
    std::string_view hex;
};

class Sha256Hex : public testing::TestWithParam<DigestCase> { };

TEST_P(Sha256Hex, GivesTheLowerCaseDigest)
{
    EXPECT_EQ(sha256_hex(GetParam().bytes), GetParam().hex);
}

INSTANTIATE_TEST_SUITE_P(Cases, Sha256Hex,
    testing::Values(DigestCase { "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855" },
        DigestCase { "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad" },
        DigestCase {
            std::string_view("\0\xff", 2), "06eb7d6a69ee19e5fbdf749018d3d2abfa04bcbd1365db312eb86dc7169389b8" }));

} // namespace
} // namespace lumetra::platform
