/*
 * Checks the embedded copy of the page build and the helpers that serve it. When built with page
 * assets, the table from embedded_asset_table is compared file by file with the build folder on
 * disk. Every local script or style that index.html names must also be found in that table.
 * decode_asset is driven with a small compressed buffer, both whole and cut or mislabelled, and
 * content_type_for is checked on the file extensions the page uses.
 */
#include "shell/assets.hpp"

#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/scratch_environment.hpp"

namespace lumetra::shell {
namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;

#ifdef LUMETRA_WITH_PAGE_ASSETS

using testing_support::read_file;

// Folder that the page build writes to, under the source tree; each table key is a path relative
// to it with a leading slash.
fs::path page_folder()
{
    return fs::path(LUMETRA_SOURCE_DIR) / "frontend" / "dist";
}

TEST(EmbeddedAssets, HoldEveryFileOfThePageBuildDecodedToItsContent)
{
    auto const table = embedded_asset_table();
    std::set<std::string> on_disk;
    // Each regular file becomes a key such as /assets/x.js, in the same form as asset.key, so the
    // two sets can be compared at the end.
    for (auto const& item : fs::recursive_directory_iterator(page_folder())) {
        if (item.is_regular_file())
            on_disk.insert("/" + fs::relative(item.path(), page_folder()).generic_string());
    }
    std::set<std::string> embedded;
    for (auto const& asset : table) {
        embedded.insert(std::string(asset.key));
        auto decoded = decode_asset(asset);
        ASSERT_TRUE(decoded) << decoded.error();
        EXPECT_EQ(decoded->size(), asset.decoded_size) << asset.key;
        // The stored bytes must be fewer than the decoded size, so an asset that compression did
        // not shrink fails here.
        EXPECT_LT(asset.stored.size(), asset.decoded_size) << asset.key << " is stored uncompressed";
        // substr(1) drops the key's leading slash so that it joins the build folder as a relative
        // path.
        EXPECT_EQ(*decoded, read_file(page_folder() / std::string(asset.key.substr(1))))
            << asset.key << " differs from the page build; rebuild after `npm run build`";
    }
    // Set equality catches both files missing from the table and keys with no file behind them.
    EXPECT_EQ(embedded, on_disk);
}

TEST(EmbeddedAssets, ServeEveryFileThatIndexHtmlLoads)
{
    auto const table = embedded_asset_table();
    auto const* index = find_asset(table, "/index.html");
    ASSERT_NE(index, nullptr);
    auto html = decode_asset(*index);
    ASSERT_TRUE(html) << html.error();
    // Captures src or href values that start with one slash followed by something other than a
    // slash or quote, so a bare "/" and protocol-relative references starting with two slashes are
    // not counted.
    std::regex const local_reference(R"re((?:src|href)="(/[^/"][^"]*)")re");
    int references = 0;
    for (auto it = std::sregex_iterator(html->begin(), html->end(), local_reference); it != std::sregex_iterator();
         ++it) {
        ++references;
        EXPECT_NE(find_asset(table, (*it)[1].str()), nullptr) << (*it)[1].str();
    }
    EXPECT_GT(references, 0) << "index.html loads no script";
}

#else

TEST(EmbeddedAssets, HoldEveryFileOfThePageBuildDecodedToItsContent)
{
    GTEST_SKIP() << "built without the desktop shell, so without the embedded page";
}

#endif

std::vector<std::uint8_t> compressed_hello()
{
    // "hello, hello, hello" compressed with `brotli -q 11`.
    return { 0x1f, 0x12, 0x00, 0xf8, 0x8d, 0x94, 0x6e, 0xde, 0x44, 0x09, 0x52, 0x86, 0x96, 0x6c, 0x2c, 0x6f, 0x11, 0x4f,
        0x24, 0xd0, 0x71, 0x00 };
}

TEST(DecodeAsset, DecodesToTheRecordedSize)
{
    auto const stored = compressed_hello();
    // 19 is the length of the text named in compressed_hello's comment; decode_asset checks the
    // decoded result against this recorded size.
    auto decoded = decode_asset(EmbeddedAsset { "/hello.txt", stored, 19 });
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(*decoded, "hello, hello, hello");
}

struct DamageCase {
    std::size_t keep; // bytes of the stored data kept
    std::size_t recorded_size;
};

class DecodeDamaged : public testing::TestWithParam<DamageCase> { };

TEST_P(DecodeDamaged, RefusesInsteadOfServingPartOfAFile)
{
    auto stored = compressed_hello();
    stored.resize(GetParam().keep);
    auto decoded = decode_asset(EmbeddedAsset { "/hello.txt", stored, GetParam().recorded_size });
    ASSERT_FALSE(decoded);
    EXPECT_THAT(decoded.error(), HasSubstr("/hello.txt is damaged"));
}

// The whole 22 bytes decode to 19, so recorded sizes of 18 and 20 are both wrong; cutting the data
// to 10 bytes leaves an incomplete stream; and an empty buffer with size 0 is refused as well.
INSTANTIATE_TEST_SUITE_P(Cases, DecodeDamaged,
    testing::Values(DamageCase { 10, 19 }, // truncated
        DamageCase { 22, 18 }, // longer than recorded
        DamageCase { 22, 20 }, // shorter than recorded
        DamageCase { 0, 0 })); // nothing stored

TEST(ContentType, LetsTheWebViewLoadModulesAndStyles)
{
    EXPECT_EQ(content_type_for("/index.html"), "text/html; charset=utf-8");
    EXPECT_EQ(content_type_for("/assets/index-p5VoJWnp.js"), "text/javascript; charset=utf-8");
    EXPECT_EQ(content_type_for("/assets/index--ZywpF18.css"), "text/css; charset=utf-8");
    EXPECT_EQ(content_type_for("/assets/logo.svg"), "image/svg+xml");
    EXPECT_EQ(content_type_for("/assets/blob"), "application/octet-stream");
}

} // namespace
} // namespace lumetra::shell
