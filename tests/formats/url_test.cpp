#include "formats/url.hpp"

#include <gmock/gmock.h>

#include <string>
#include <string_view>

using namespace lumetra;

namespace {

// expected is the serialized URL, or, for a refused input, "!" followed by a part of the error text.
struct UrlCase {
    std::string_view input;
    std::string_view expected;
};

std::ostream& operator<<(std::ostream& out, UrlCase const& c)
{
    return out << testing::PrintToString(std::string(c.input));
}

class ParseUrl : public testing::TestWithParam<UrlCase> { };

TEST_P(ParseUrl, SerializesToTheCanonicalFormOrRefuses)
{
    auto const& [input, expected] = GetParam();
    auto const result = url::parse(input);
    if (expected.starts_with('!')) {
        ASSERT_FALSE(result) << input << " gave " << result->href();
        EXPECT_THAT(result.error(), testing::HasSubstr(std::string(expected.substr(1))));
        return;
    }
    ASSERT_TRUE(result) << input << ": " << result.error();
    EXPECT_EQ(result->href(), expected);
    // Serializing is stable: what we print parses back to itself.
    auto const again = url::parse(result->href());
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(again->href(), expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, ParseUrl,
    testing::Values(
        // What the MCP address rule relies on: the entered text after "https://" was put in front.
        UrlCase { "https://lumetra.example", "https://lumetra.example/" },
        UrlCase { "https://lumetra.example:8443/mcp/", "https://lumetra.example:8443/mcp/" },
        UrlCase { "http://LUMETRA.Example/", "http://lumetra.example/" },
        UrlCase { "HTTPS://lumetra.example:443/mcp", "https://lumetra.example/mcp" },
        UrlCase { "https://lumetra.example/a/../mcp/./", "https://lumetra.example/mcp/" },
        UrlCase { "https://lumetra.example/MCP", "https://lumetra.example/MCP" },
        UrlCase { "https://lumetra.example//", "https://lumetra.example//" }, UrlCase { "https://", "!no host" },
        UrlCase { "https:///", "!no host" }, UrlCase { "ftp://lumetra.example/", "ftp://lumetra.example/" },
        UrlCase { "file:///etc/hosts", "file:///etc/hosts" },
        UrlCase { "https://user@lumetra.example/", "https://user@lumetra.example/" },
        UrlCase { "https://user:secret@lumetra.example/", "https://user:secret@lumetra.example/" },
        UrlCase { "https://lumetra.example/mcp?", "https://lumetra.example/mcp?" },
        UrlCase { "https://lumetra.example/mcp#", "https://lumetra.example/mcp#" },
        UrlCase { "  \t https://lumetra.example/\n ", "https://lumetra.example/" },
        UrlCase { "https://lumetra.exa\nmple/m\tcp", "https://lumetra.example/mcp" },
        // International domains go out in their ASCII form (non-transitional: ß stays ß).
        UrlCase { "https://예시.한국/mcp", "https://xn--vv4b11d.xn--3e0b707e/mcp" },
        UrlCase { "https://bücher.de/", "https://xn--bcher-kva.de/" },
        UrlCase { "https://BÜCHER.de/", "https://xn--bcher-kva.de/" },
        UrlCase { "https://straße.de/", "https://xn--strae-oqa.de/" },
        UrlCase { "https://ＥＸＡＭＰＬＥ．ｃｏｍ/", "https://example.com/" },
        UrlCase { "http://example。com/", "http://example.com/" },
        UrlCase { "http://XN--BCHER-KVA.de/", "http://xn--bcher-kva.de/" },
        UrlCase { "http://xn--a.com/", "!international label" }, UrlCase { "http://xn--/", "!international label" },
        // IPv4 in every number form, and what is not one.
        UrlCase { "http://0x7f.1/", "http://127.0.0.1/" }, UrlCase { "http://127.1/", "http://127.0.0.1/" },
        UrlCase { "http://2130706433/", "http://127.0.0.1/" }, UrlCase { "http://0177.0.0.1/", "http://127.0.0.1/" },
        UrlCase { "http://0X7F.00.0.01/", "http://127.0.0.1/" }, UrlCase { "http://127.0.0.1./", "http://127.0.0.1/" },
        UrlCase { "http://%30x7f.1/", "http://127.0.0.1/" }, UrlCase { "http://1.0x/", "http://1.0.0.0/" },
        UrlCase { "http://4294967295/", "http://255.255.255.255/" }, UrlCase { "http://4294967296/", "!IPv4" },
        UrlCase { "http://256.0.0.1/", "!IPv4" }, UrlCase { "http://1.2.3.4.5/", "!IPv4" },
        UrlCase { "http://1.2.3.08/", "!IPv4" }, UrlCase { "http://1.2.3.0x/", "http://1.2.3.0/" },
        UrlCase { "http://1.2.3.09a/", "http://1.2.3.09a/" }, // does not end in a number: a domain
        // IPv6: the first longest run of zeros is compressed, a single zero is not, hex in lower case.
        UrlCase { "http://[0:0:0:0:0:0:0:1]/", "http://[::1]/" },
        UrlCase { "http://[2001:0DB8:0000:0000:0001:0000:0000:0001]/", "http://[2001:db8::1:0:0:1]/" },
        UrlCase { "http://[1:0:2:0:3:0:4:0]/", "http://[1:0:2:0:3:0:4:0]/" },
        UrlCase { "http://[::]/", "http://[::]/" }, UrlCase { "http://[ffff::]:80/", "http://[ffff::]/" },
        UrlCase { "http://[::ffff:192.168.0.1]/", "http://[::ffff:c0a8:1]/" },
        UrlCase { "http://[::1.2.3.04]/", "!IPv6" }, UrlCase { "http://[::1/", "!not closed" },
        UrlCase { "http://[::1::2]/", "!IPv6" }, UrlCase { "http://[1:2:3:4:5:6:7:8:9]/", "!IPv6" },
        // Hosts with characters a domain cannot hold.
        UrlCase { "http://exa mple.com/", "!forbidden" }, UrlCase { "http://exa%20mple.com/", "!forbidden" },
        UrlCase { "http://a<b/", "!forbidden" }, UrlCase { "http://a%b/", "!forbidden" },
        UrlCase { "http://ex%41mple.com/", "http://example.com/" },
        // Ports: a default one is dropped, leading zeros are fine, the range is checked.
        UrlCase { "http://h:80/", "http://h/" }, UrlCase { "https://h:443/", "https://h/" },
        UrlCase { "ws://h:80/", "ws://h/" }, UrlCase { "wss://h:443/", "wss://h/" },
        UrlCase { "ftp://h:21/", "ftp://h/" }, UrlCase { "http://h:443/", "http://h:443/" },
        UrlCase { "http://h:00000080/", "http://h/" }, UrlCase { "http://h:65535/", "http://h:65535/" },
        UrlCase { "http://h:65536/", "!out of range" }, UrlCase { "http://h:99999999999999999999/", "!out of range" },
        UrlCase { "http://h:8a/", "!invalid port" }, UrlCase { "http://h:/", "http://h/" },
        UrlCase { "foo://h:21/", "foo://h:21/" },
        // Paths: percent-encoding and dot segments, including their encoded forms.
        UrlCase { "http://h/a b/ä/\"<>`{}^", "http://h/a%20b/%C3%A4/%22%3C%3E%60%7B%7D%5E" },
        UrlCase { "http://h/%2e%2E/x/.%2e/y/%2E", "http://h/y/" }, UrlCase { "http://h/a/b/../../../..", "http://h/" },
        UrlCase { "http://h/%zz%41%", "http://h/%zz%41%" }, UrlCase { "http://h\\a\\b", "http://h/a/b" },
        UrlCase { "foo://h/a\\b", "foo://h/a\\b" }, UrlCase { "http:h/x", "http://h/x" },
        // Query and fragment: their own sets; an empty one is kept.
        UrlCase { "http://h/?a b'\"#f g`", "http://h/?a%20b%27%22#f%20g%60" }, UrlCase { "foo://h/?'", "foo://h/?'" },
        UrlCase { "http://h?#", "http://h/?#" },
        // Credentials are percent-encoded; an empty password is dropped.
        UrlCase { "http://us er:p@ss@h/", "http://us%20er:p%40ss@h/" }, UrlCase { "http://user:@h/", "http://user@h/" },
        UrlCase { "http://@h/", "http://h/" }, UrlCase { "http://user@/", "!credentials without a host" },
        // Other schemes: scheme and host are reported, paths may be opaque.
        UrlCase { "mailto:Someone@Example.com", "mailto:Someone@Example.com" },
        UrlCase { "foo://Host/x/../y", "foo://Host/y" }, UrlCase { "foo://[1:0::]:80/", "foo://[1::]:80/" },
        UrlCase { "sc://ñ/", "sc://%C3%B1/" }, UrlCase { "non-spec:/.//p", "non-spec:/.//p" },
        UrlCase { "foo://a b/", "!forbidden" },
        // file URLs keep drive letters and turn localhost into the empty host.
        UrlCase { "file://localhost/etc", "file:///etc" }, UrlCase { "file:///C|/x/../..", "file:///C:/" },
        UrlCase { "file:c:\\x\\y", "file:///c:/x/y" }, UrlCase { "file://server/share", "file://server/share" },
        // Not absolute.
        UrlCase { "", "!no scheme" }, UrlCase { "lumetra.example/mcp", "!no scheme" },
        UrlCase { "//h/", "!no scheme" }));

TEST(UrlComponents, TellAnEmptyQueryAndFragmentFromNone)
{
    auto const bare = url::parse("https://h/mcp");
    auto const empty = url::parse("https://h/mcp?#");
    ASSERT_TRUE(bare && empty);
    EXPECT_EQ(bare->query(), std::nullopt);
    EXPECT_EQ(bare->fragment(), std::nullopt);
    EXPECT_EQ(empty->query(), std::optional<std::string>(""));
    EXPECT_EQ(empty->fragment(), std::optional<std::string>(""));
}

TEST(UrlComponents, ReportEachPartSerialized)
{
    auto const result = url::parse("HTTPS://us%65r:pa%20ss@Bücher.DE:8443/a/./b?q=1#top");
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->scheme(), "https");
    EXPECT_TRUE(result->is_special());
    EXPECT_EQ(result->username(), "us%65r");
    EXPECT_EQ(result->password(), "pa%20ss");
    EXPECT_EQ(result->host(), std::optional<std::string>("xn--bcher-kva.de"));
    EXPECT_EQ(result->port(), std::optional<std::uint16_t>(8443));
    EXPECT_EQ(result->path(), "/a/b");
    EXPECT_EQ(result->query(), std::optional<std::string>("q=1"));
    EXPECT_EQ(result->fragment(), std::optional<std::string>("top"));

    auto const mail = url::parse("mailto:a@b.c");
    ASSERT_TRUE(mail);
    EXPECT_EQ(mail->host(), std::nullopt);
    EXPECT_TRUE(mail->has_opaque_path());
    EXPECT_EQ(mail->path(), "a@b.c");

    auto const file = url::parse("file:///tmp");
    ASSERT_TRUE(file);
    EXPECT_EQ(file->host(), std::optional<std::string>(""));
}

TEST(UrlSetPath, ReplacesThePathAndKeepsTheRest)
{
    auto result = url::parse("https://h:8443/a/b/");
    ASSERT_TRUE(result);
    result->set_path("/mcp");
    EXPECT_EQ(result->href(), "https://h:8443/mcp");
    result->set_path("x/../y ?#");
    EXPECT_EQ(result->href(), "https://h:8443/y%20%3F%23");
    EXPECT_EQ(result->query(), std::nullopt);
}

struct RelativeCase {
    std::string_view input;
    std::string_view base;
    std::string_view expected;
};

class ParseRelativeUrl : public testing::TestWithParam<RelativeCase> { };

TEST_P(ParseRelativeUrl, ResolvesAgainstTheBase)
{
    auto const& [input, base_text, expected] = GetParam();
    auto const base = url::parse(base_text);
    ASSERT_TRUE(base) << base.error();
    auto const result = url::parse(input, *base);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->href(), expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, ParseRelativeUrl,
    testing::Values(RelativeCase { "c", "http://h/a/b", "http://h/a/c" },
        RelativeCase { "../c", "http://h/a/b/", "http://h/a/c" },
        RelativeCase { "/c?x", "http://h/a/b?q", "http://h/c?x" },
        RelativeCase { "?x", "http://h/a/b?q#f", "http://h/a/b?x" },
        RelativeCase { "#g", "http://h/a?q#f", "http://h/a?q#g" },
        RelativeCase { "//other/x", "https://h/a", "https://other/x" },
        RelativeCase { "#x", "mailto:a@b", "mailto:a@b#x" }, RelativeCase { "x", "file:///C:/a/b", "file:///C:/a/x" },
        RelativeCase { "/x", "file:///C:/a/b", "file:///C:/x" }));

TEST(ParseRelativeUrl, RefusesARelativeReferenceToAnOpaquePath)
{
    auto const base = url::parse("mailto:a@b");
    ASSERT_TRUE(base);
    EXPECT_FALSE(url::parse("x", *base));
}

TEST(ParseUrl, ReplacesIllFormedUtf8)
{
    auto const result = url::parse("http://h/\xFF?\xC3");
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->href(), "http://h/%EF%BF%BD?%EF%BF%BD");
    EXPECT_FALSE(url::parse("http://\xFF.com/"));
}

TEST(ParseHost, ReturnsTheSerializedHost)
{
    EXPECT_EQ(url::parse_host("0x7f.1"), "127.0.0.1");
    EXPECT_EQ(url::parse_host("[::1]"), "[::1]");
    EXPECT_EQ(url::parse_host("Bücher.de"), "xn--bcher-kva.de");
    EXPECT_FALSE(url::parse_host(""));
    EXPECT_FALSE(url::parse_host("a b"));
}

} // namespace
