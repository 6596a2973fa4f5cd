/*
 * Checks the SHA-256 helpers in two ways. sha256_hex hashes a whole byte string at once and gives
 * lower-case hex. A Sha256 object is fed pieces through add and must end with the same hex as
 * hashing their concatenation in one call, including when nothing was added at all.
 */
#include "platform/sha256.hpp"

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace lumetra::platform {
namespace {

// bytes is a string_view so that a zero byte inside the input survives; the third case passes an
// explicit length of 2, since a plain literal would end at the zero.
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

// Pieces of every size around SHA-256's 64-byte block, and a few large ones.
std::vector<std::string> pieces()
{
    std::vector<std::string> out;
    // Sizes 0, 7, 14 and so on up to 196 cross the 64-byte block edges several times. The letter
    // follows the size, so neighbouring pieces differ: size 70 gives 'a' + 70 % 26 = 's'.
    for (std::size_t size = 0; size < 200; size += 7)
        out.push_back(std::string(size, static_cast<char>('a' + size % 26)));
    // 3 << 20 is 3,145,728 bytes.
    out.push_back(std::string(std::size_t { 3 } << 20, 'z'));
    out.push_back("end");
    return out;
}

TEST(Sha256, KnownDigests)
{
    EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // A Sha256 that never received add must still give the digest of empty input.
    Sha256 nothing;
    EXPECT_EQ(nothing.hex(), sha256_hex(""));
}

TEST(Sha256, PiecesGiveTheDigestOfTheWhole)
{
    std::string whole;
    Sha256 digest;
    for (auto const& piece : pieces()) {
        digest.add(piece);
        whole += piece;
    }
    EXPECT_EQ(digest.hex(), sha256_hex(whole));
}

} // namespace
} // namespace lumetra::platform
