/*
 * Tests the application context that build_app_context assembles from the embedded page: one
 * window with fixed size and colours, product identity and package version, bundle icons and a
 * permission list. Several tests compare the context with files under the source tree,
 * app-config/app.json and the 32-pixel icon, so the program and its packaging description stay in
 * step. The startup tests cover obtain_app_context and its one-line error text. The last groups
 * check check_builtin_permission against exact command names and check_opener_url against the
 * allowed URL forms.
 */
#include "shell/context.hpp"

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zlib.h>

namespace lumetra::shell::context_test {
namespace {

using testing::HasSubstr;

constexpr std::array<std::uint8_t, 3> SOME_BYTES { 1, 2, 3 };

// A page of two files; the content is irrelevant to the context, only the keys count.
constexpr std::array<EmbeddedAsset, 2> PAGE {
    EmbeddedAsset { "/index.html", SOME_BYTES, 10 },
    EmbeddedAsset { "/assets/index-abc.js", SOME_BYTES, 20 },
};

AppContext built_context()
{
    auto context = build_app_context(PAGE);
    EXPECT_TRUE(context) << context.error();
    return std::move(*context);
}

TEST(AppContext, DescribesTheOneWindow)
{
    auto const context = built_context();
    ASSERT_EQ(context.windows.size(), 1u);
    auto const& window = context.windows.front();
    EXPECT_EQ(window.label, "main");
    EXPECT_EQ(window.title, "Lumetra 코딩도구 설정");
    EXPECT_EQ(std::pair(window.width, window.height), std::pair(880, 740));
    EXPECT_EQ(std::pair(window.min_width, window.min_height), std::pair(720, 560));
    EXPECT_TRUE(window.centered);
    EXPECT_EQ(window.background, (Rgba { 246, 247, 251, 255 }));
    // window.page has no leading slash, so one is added to form the asset key it must resolve to.
    EXPECT_NE(find_asset(context.assets, "/" + window.page), nullptr);
    // find_window returns a pointer into context.windows, so a match is that same element, and
    // nullptr is returned for an unknown label.
    EXPECT_EQ(find_window(context, "main"), &window);
    EXPECT_EQ(find_window(context, "other"), nullptr);
}

TEST(AppContext, CarriesIdentityAndPackageVersion)
{
    auto const context = built_context();
    EXPECT_EQ(context.identity.product_name, "Lumetra Tool");
    // The version itself is written once, in app-config/app.json; the test below holds the two together.
    EXPECT_THAT(context.identity.version, testing::MatchesRegex("[0-9]+\\.[0-9]+\\.[0-9]+"));
    EXPECT_EQ(context.identity.identifier, "kr.perlwick.lumetra.tool");
    EXPECT_EQ(context.package.short_name, "lumetra-tool");
    // The package version is the identity's version read as a semantic version.
    EXPECT_EQ(fmt::format("{}.{}.{}", context.package.version.major, context.package.version.minor,
                  context.package.version.patch),
        context.identity.version);
    // Neither a content security policy nor an asset protocol is set in the context.
    EXPECT_FALSE(context.security.content_security_policy);
    EXPECT_FALSE(context.security.asset_protocol);
}

TEST(AppContext, BundleIconsExistInTheirOrder)
{
    auto const context = built_context();
    EXPECT_THAT(context.bundle_icons,
        testing::ElementsAre(
            "icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns", "icons/icon.ico"));
    // Icon paths are relative to app-config, and each one must name a non-empty file.
    for (auto const& icon : context.bundle_icons) {
        auto const path = std::filesystem::path(LUMETRA_SOURCE_DIR) / "app-config" / icon;
        EXPECT_GT(std::filesystem::file_size(path), 0u) << path;
    }
}

// Reads the pixels of a PNG as written by app-config/make_icons.py: RGBA, 8 bits, one IDAT, filter 0.
std::vector<std::uint8_t> read_simple_png(std::filesystem::path const& path, int side)
{
    // Returns an empty vector for any shape it does not expect, which callers catch by checking
    // the size.
    std::ifstream in(path, std::ios::binary);
    std::string const file((std::istreambuf_iterator<char>(in)), {});
    // The first occurrence of IDAT is taken as the chunk type; the four bytes before it hold the
    // chunk length, big-endian.
    auto const start = file.find("IDAT");
    if (start == std::string::npos || start < 4)
        return {};
    auto const* length_bytes = reinterpret_cast<unsigned char const*>(file.data() + start - 4);
    uLong const length
        = (uLong(length_bytes[0]) << 24) | (length_bytes[1] << 16) | (length_bytes[2] << 8) | length_bytes[3];
    // Each row is one filter byte plus side*4 RGBA bytes: for side 32 that gives 32 × 129 = 4128
    // bytes.
    std::vector<std::uint8_t> raw(static_cast<std::size_t>(side) * (side * 4 + 1));
    uLongf raw_size = raw.size();
    // The data begins right after the four type bytes; uncompress fails instead of overflowing if
    // the inflated data exceeds raw_size.
    if (uncompress(raw.data(), &raw_size, reinterpret_cast<Bytef const*>(file.data() + start + 4), length) != Z_OK)
        return {};
    std::vector<std::uint8_t> pixels;
    for (int row = 0; row < side; ++row) {
        auto const* line = raw.data() + row * (side * 4 + 1);
        // Only filter type 0 stores the pixels unchanged; any other filter would need undoing, so
        // that row is refused.
        if (line[0] != 0)
            return {};
        // Dropping every row's filter byte leaves side*side*4 bytes, which is 4096 for the
        // 32-pixel icon.
        pixels.insert(pixels.end(), line + 1, line + 1 + side * 4);
    }
    return pixels;
}

TEST(AppContext, DefaultWindowIconIsTheBundledSmallIcon)
{
    auto const context = built_context();
    auto const& icon = context.default_window_icon;
    EXPECT_EQ(icon.width, 32);
    EXPECT_EQ(icon.height, 32);
    ASSERT_EQ(icon.rgba.size(), 4096u);
    auto const bundled = read_simple_png(std::filesystem::path(LUMETRA_SOURCE_DIR) / "app-config/icons/32x32.png", 32);
    ASSERT_EQ(bundled.size(), 4096u);
    EXPECT_TRUE(std::equal(bundled.begin(), bundled.end(), icon.rgba.begin()));
}

// The build takes the identity from app-config/app.json; the rest of the file describes the same context
// for packaging and must not drift from the program.
TEST(AppContext, MatchesTheDescriptionInAppConfig)
{
    std::ifstream in(std::filesystem::path(LUMETRA_SOURCE_DIR) / "app-config/app.json");
    // With exceptions off, a parse error yields a discarded value instead of throwing.
    auto const description = nlohmann::json::parse(in, nullptr, false);
    ASSERT_FALSE(description.is_discarded());
    auto const context = built_context();
    EXPECT_EQ(description["productName"], context.identity.product_name);
    EXPECT_EQ(description["version"], context.identity.version);
    EXPECT_EQ(description["identifier"], context.identity.identifier);
    EXPECT_EQ(description["package"]["description"], context.package.description);
    EXPECT_EQ(description["build"]["frontendDist"], context.build.frontend_dist);
    EXPECT_EQ(description["bundle"]["icon"], nlohmann::json(context.bundle_icons));
    ASSERT_EQ(description["windows"].size(), context.windows.size());
    auto const& window = description["windows"][0];
    auto const& settings = context.windows.front();
    EXPECT_EQ(window["label"], settings.label);
    EXPECT_EQ(window["url"], settings.page);
    EXPECT_EQ(window["title"], settings.title);
    EXPECT_EQ(window["width"], settings.width);
    EXPECT_EQ(window["height"], settings.height);
    EXPECT_EQ(window["minWidth"], settings.min_width);
    EXPECT_EQ(window["minHeight"], settings.min_height);
    EXPECT_EQ(window["center"], settings.centered);
    // The file stores the background as lower-case hex without alpha, so 246, 247, 251 must appear
    // as #f6f7fb.
    EXPECT_EQ(window["backgroundColor"],
        fmt::format(
            "#{:02x}{:02x}{:02x}", settings.background.red, settings.background.green, settings.background.blue));
    EXPECT_TRUE(description["security"]["csp"].is_null());
    auto const& grant = description["permissions"][0];
    // Only the first grant is compared, and its windows list must hold exactly the one window the
    // context grants.
    EXPECT_EQ(grant["windows"], nlohmann::json::array({ context.permissions.front().window }));
    EXPECT_EQ(grant["permissions"], nlohmann::json(context.permissions.front().permission_sets));
}

TEST(AppContext, RefusesAPageWithoutItsEntryFile)
{
    constexpr std::array<EmbeddedAsset, 1> only_script { EmbeddedAsset { "/assets/index-abc.js", SOME_BYTES, 20 } };
    auto const context = build_app_context(only_script);
    ASSERT_FALSE(context);
    EXPECT_THAT(context.error(), HasSubstr("/index.html"));
    // An empty table has no entry file either and must be refused as well.
    EXPECT_FALSE(build_app_context({}));
}

TEST(AppContext, RefusesAKeyListedTwice)
{
    constexpr std::array<EmbeddedAsset, 2> twice {
        EmbeddedAsset { "/index.html", SOME_BYTES, 10 },
        EmbeddedAsset { "/index.html", SOME_BYTES, 11 },
    };
    auto const context = build_app_context(twice);
    ASSERT_FALSE(context);
    // The two entries differ only in recorded size, so the repeated key alone makes them
    // duplicates.
    EXPECT_THAT(context.error(), HasSubstr("twice"));
}

TEST(StartupThread, HandsTheContextBack)
{
    auto const context = obtain_app_context(PAGE);
    ASSERT_TRUE(context) << context.error().reason;
    // Equal data pointers show that the returned context refers to the caller's asset array rather
    // than to a copy.
    EXPECT_EQ(context->assets.data(), PAGE.data());
    EXPECT_EQ(context->windows.front().label, "main");
}

TEST(StartupThread, ReportsAFailedContextAsOneLine)
{
    // An empty page has no /index.html, so creation fails and the failure comes back tagged
    // ContextCreation.
    auto const context = obtain_app_context({});
    ASSERT_FALSE(context);
    EXPECT_EQ(context.error().kind, StartupFailure::ContextCreation);
    auto const line = describe_startup_error(context.error());
    EXPECT_THAT(line, HasSubstr("the generated application context failed during its creation"));
    // No newline, so the message fits on a single log line.
    EXPECT_EQ(line.find('\n'), std::string::npos);
}

TEST(StartupThread, NamesTheStackInAThreadFailure)
{
    auto const line
        = describe_startup_error(StartupError { StartupFailure::ThreadCreation, "Resource temporarily unavailable" });
    // A thread failure puts the stack size first, then the system's reason after a colon.
    EXPECT_EQ(line, "unable to create thread with 8MiB stack: Resource temporarily unavailable");
}

TEST(PermissionList, HoldsTheBuiltInCommandsTheShellImplements)
{
    EXPECT_THAT(resolved_builtin_commands(),
        testing::ElementsAre("plugin:opener|open_url", "plugin:window|set_title", "plugin:window|title"));
    // Every resolved name must also count as built-in, so no command is granted without the shell
    // implementing it.
    for (auto const name : resolved_builtin_commands())
        EXPECT_TRUE(is_builtin_command(name)) << name;

    auto const context = built_context();
    ASSERT_EQ(context.permissions.size(), 1u);
    EXPECT_EQ(context.permissions.front().window, "main");
    EXPECT_THAT(context.permissions.front().permission_sets,
        testing::ElementsAre("core:default", "opener:default", "core:window:allow-set-title"));
}

struct PermissionCase {
    std::string_view label;
    std::string_view name;
    bool allowed;
};

class PermissionCheck : public testing::TestWithParam<PermissionCase> { };

TEST_P(PermissionCheck, AllowsExactlyTheGrantedCommands)
{
    auto const [label, name, allowed] = GetParam();
    auto const context = built_context();
    // Matching is exact: a trailing space or a capital W fails, and so does the right name under
    // another window label.
    auto const result = check_builtin_permission(context.permissions, label, name);
    EXPECT_EQ(result.has_value(), allowed) << name;
    if (!result) {
        // A refusal must name the command it refused.
        EXPECT_THAT(result.error(), HasSubstr(std::string(name)));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, PermissionCheck,
    testing::Values(PermissionCase { "main", "plugin:window|set_title", true },
        PermissionCase { "main", "plugin:opener|open_url", true },
        PermissionCase { "main", "plugin:window|title", true },
        PermissionCase { "main", "plugin:window|set_size", false },
        PermissionCase { "main", "plugin:window|close", false },
        PermissionCase { "main", "plugin:window|is_visible", false },
        PermissionCase { "main", "plugin:app|version", false },
        PermissionCase { "main", "plugin:opener|open_path", false },
        PermissionCase { "main", "plugin:window|set_title ", false },
        PermissionCase { "main", "plugin:Window|set_title", false },
        PermissionCase { "main", "plugin:shell|execute", false },
        PermissionCase { "other", "plugin:window|set_title", false }));

struct OpenerCase {
    std::string_view url;
    bool allowed;
};

class OpenerScope : public testing::TestWithParam<OpenerCase> { };

TEST_P(OpenerScope, OpensOnlyMailTelAndWebUrls)
{
    auto const [url, allowed] = GetParam();
    auto const context = built_context();
    auto const result = check_opener_url(context.permissions.front(), url);
    EXPECT_EQ(result.has_value(), allowed) << url;
    if (!result) {
        EXPECT_THAT(result.error(), HasSubstr("only mailto:, tel:, http:// and https:// URLs"));
    }
}

// The scheme matches regardless of case, as HTTPS shows, but http and https need their two slashes
// and mailto its colon; an empty string, a space before or inside the URL, or a trailing newline
// are all refused.
INSTANTIATE_TEST_SUITE_P(Cases, OpenerScope,
    testing::Values(OpenerCase { "https://example.com/download", true }, OpenerCase { "http://127.0.0.1:8080/", true },
        OpenerCase { "HTTPS://EXAMPLE.COM/", true }, OpenerCase { "mailto:help@example.com", true },
        OpenerCase { "tel:+82-2-000-0000", true }, OpenerCase { "file:///etc/passwd", false },
        OpenerCase { "javascript:alert(1)", false }, OpenerCase { "ftp://example.com/", false },
        OpenerCase { "https:example.com", false }, OpenerCase { "mailto", false }, OpenerCase { "", false },
        OpenerCase { "https://example.com/a b", false }, OpenerCase { "https://example.com/\n", false },
        OpenerCase { " https://example.com/", false }));

} // namespace
} // namespace lumetra::shell::context_test
