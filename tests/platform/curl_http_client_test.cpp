/*
 * Exercises the platform HTTP client end to end against local listeners. The Http fixture clears
 * proxy variables, builds one client with a 10-second limit and serves replies from a LocalServer
 * that records each request it receives; tests that need other limits build their own client.
 * OneShotServer is used where the raw request head must be read or where a port must be closed.
 * The cases cover query encoding, header validation before sending, redirects and the redirect
 * limit, time limits on the head and the body, status reporting on failure, and proxy variable
 * choice.
 */
#include "platform/http.hpp"

#include <cstdlib>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/local_http.hpp"
#include "support/param_names.hpp"
#include "support/scratch_environment.hpp"

namespace {

using lumetra::platform::form_encode;
using lumetra::platform::HeaderKind;
using lumetra::platform::HttpClient;
using lumetra::platform::HttpClientOptions;
using lumetra::platform::HttpHeader;
using lumetra::platform::HttpRequest;
using lumetra::platform::make_http_client;
using lumetra::testing_support::case_name;
using lumetra::testing_support::clear_proxy_variables;
using lumetra::testing_support::EnvironmentGuard;
using lumetra::testing_support::LocalProxy;
using lumetra::testing_support::LocalReply;
using lumetra::testing_support::LocalServer;
using lumetra::testing_support::OneShotServer;
using testing::HasSubstr;
using testing::IsEmpty;

// The EnvironmentGuard member is declared before SetUp edits the environment, and proxy variables
// are cleared so requests go straight to the local server.
class Http : public testing::Test {
protected:
    void SetUp() override
    {
        clear_proxy_variables();
        auto client = make_http_client(HttpClientOptions { .timeout = std::chrono::seconds(10) });
        ASSERT_TRUE(client) << client.error();
        m_client = std::move(*client);
    }

    EnvironmentGuard m_environment;
    LocalServer m_server;
    std::unique_ptr<HttpClient> m_client;
};

TEST_F(Http, AppendsFormEncodedQueryPairsToTheUrlQuery)
{
    m_server.reply("/p", LocalReply { .body = "ok" });
    auto const response = m_client->get(HttpRequest {
        .url = m_server.origin() + "/p?a=1", .headers = {}, .query = { { "x y", "a&b=c" }, { "k", "\xc3\xa9~" } } });
    ASSERT_TRUE(response) << response.error().description;
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->body, "ok");
    ASSERT_EQ(m_server.requests().size(), 1u);
    EXPECT_EQ(m_server.requests()[0].target, "/p?a=1&x+y=a%26b%3Dc&k=%C3%A9%7E");
}

TEST(FormEncode, KeepsOnlyTheUnreservedFormCharacters)
{
    // Only letters, digits and the four characters * - . _ pass through unchanged.
    EXPECT_EQ(form_encode("aZ09*-._"), "aZ09*-._");
    // A space becomes "+", so a literal "+" must be escaped as %2B to stay distinguishable; the
    // empty string stays empty.
    EXPECT_EQ(form_encode(" /?#+%"), "+%2F%3F%23%2B%25");
    EXPECT_EQ(form_encode(""), "");
}

TEST_F(Http, ReturnsFailureStatusesWithTheirBodies)
{
    // A 1 MiB body behind a 500 status is still a response, not an error, and arrives whole.
    std::string const large(1 << 20, 'x');
    m_server.reply("/big", LocalReply { .status = 500, .body = large, .content_type = "text/plain" });
    auto const response = m_client->get(HttpRequest { .url = m_server.origin() + "/big" });
    ASSERT_TRUE(response) << response.error().description;
    EXPECT_EQ(response->status, 500);
    EXPECT_EQ(response->body, large);
}

TEST_F(Http, SendsHeadersAsGiven)
{
    // A raw listener, because the test server library drops headers with empty values.
    OneShotServer server(LocalReply { .body = "ok" });
    auto const response = m_client->get(HttpRequest { .url = server.origin() + "/h",
        .headers = { { .name = "X-Tabbed", .value = "a\tb" }, { .name = "X-Empty", .value = "" },
            { .name = "X-Wide", .value = "\xea\xb0\x80" } } });
    ASSERT_TRUE(response) << response.error().description;
    auto const head = server.request_head();
    EXPECT_THAT(head, testing::StartsWith("GET /h HTTP/1.1\r\n"));
    EXPECT_THAT(head, HasSubstr("\r\nAccept: */*\r\n"));
    EXPECT_THAT(head, HasSubstr("\r\nX-Tabbed: a\tb\r\n"));
    EXPECT_THAT(head, HasSubstr("\r\nX-Empty:\r\n"));
    EXPECT_THAT(head, HasSubstr("\r\nX-Wide: \xea\xb0\x80\r\n"));
}

// Requests that must fail before a byte leaves the process.
struct UnsendableCase {
    // Used by case_name to name each instantiated case.
    std::string_view label;
    std::string url; // empty: the local server's
    HttpHeader header;
};

class HttpUnsendable : public Http, public testing::WithParamInterface<UnsendableCase> { };

TEST_P(HttpUnsendable, FailsWithoutSending)
{
    auto const& param = GetParam();
    m_server.reply("/x", LocalReply {});
    // An empty url means the local server's /x path, which is served so that any request that got
    // through would be recorded.
    HttpRequest request { .url = param.url.empty() ? m_server.origin() + "/x" : param.url, .headers = {} };
    // A header is added only when it has a name or a value, so the URL cases carry no extra header
    // while EmptyName, which has a value, does.
    if (!param.header.name.empty() || !param.header.value.empty())
        request.headers.push_back(param.header);
    auto const response = m_client->get(request);
    ASSERT_FALSE(response);
    // Each refusal is reported as a non-timeout error with at least one cause, and the server saw
    // no request.
    EXPECT_FALSE(response.error().timed_out);
    EXPECT_THAT(response.error().causes, testing::Not(IsEmpty()));
    EXPECT_THAT(m_server.requests(), IsEmpty());
}

// Values with LF, CR, NUL, DEL or 0x1F and names with a space, a colon or no text are refused; a
// tab in a value is accepted in SendsHeadersAsGiven. The URL cases lack a scheme or host, use ftp,
// or leave an IPv6 bracket open.
INSTANTIATE_TEST_SUITE_P(Cases, HttpUnsendable,
    testing::Values(UnsendableCase { "LineFeedInValue", "", { .name = "Authorization", .value = "Bearer a\nX: y" } },
        UnsendableCase { "CarriageReturnInValue", "", { .name = "Authorization", .value = "a\rb" } },
        UnsendableCase { "NulInValue", "", { .name = "X-Key", .value = std::string("a\0b", 3) } },
        UnsendableCase { "DeleteInValue", "", { .name = "X-Key", .value = "a\x7f" } },
        UnsendableCase { "UnitSeparatorInValue", "", { .name = "X-Key", .value = "\x1f" } },
        UnsendableCase { "SpaceInName", "", { .name = "X Key", .value = "v" } },
        UnsendableCase { "ColonInName", "", { .name = "X:Key", .value = "v" } },
        UnsendableCase { "EmptyName", "", { .name = "", .value = "v" } }, UnsendableCase { "BareWord", "provider", {} },
        UnsendableCase { "NoHost", "http://", {} }, UnsendableCase { "OtherScheme", "ftp://127.0.0.1/x", {} },
        UnsendableCase { "BrokenAddress", "http://[::1/x", {} }),
    case_name<UnsendableCase>);

TEST_F(Http, FollowsRedirectsWithinTheOrigin)
{
    // A relative Location stays on the same origin, so the credential-kind Authorization header is
    // sent again with the second request.
    m_server.reply("/start", LocalReply { .status = 302, .headers = { { "Location", "/end?x=1" } } });
    m_server.reply("/end", LocalReply { .body = "done" });
    auto const response = m_client->get(HttpRequest { .url = m_server.origin() + "/start",
        .headers = { { .name = "Authorization", .value = "Bearer k", .kind = HeaderKind::Credential } } });
    ASSERT_TRUE(response) << response.error().description;
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->body, "done");
    auto const requests = m_server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].target, "/end?x=1");
    EXPECT_EQ(requests[1].header("Authorization"), "Bearer k");
}

TEST_F(Http, DropsCredentialsWhenARedirectLeavesTheOrigin)
{
    LocalServer other;
    other.reply("/end", LocalReply { .body = "elsewhere" });
    // The other LocalServer listens on a different origin; there the credential-kind header is
    // dropped while the ordinary accept header is kept.
    m_server.reply("/start", LocalReply { .status = 307, .headers = { { "Location", other.origin() + "/end" } } });
    auto const response = m_client->get(HttpRequest { .url = m_server.origin() + "/start",
        .headers = { { .name = "x-litellm-api-key", .value = "k", .kind = HeaderKind::Credential },
            { .name = "accept", .value = "application/json" } } });
    ASSERT_TRUE(response) << response.error().description;
    EXPECT_EQ(response->body, "elsewhere");
    auto const received = other.requests().at(0);
    EXPECT_FALSE(received.has_header("x-litellm-api-key"));
    EXPECT_EQ(received.header("accept"), "application/json");
}

TEST_F(Http, StopsAfterTheRedirectLimit)
{
    // Each of /r0 to /r10 answers 301 to the next number, and /r11 answers with a body.
    for (int step = 0; step <= 10; ++step)
        m_server.reply(fmt::format("/r{}", step),
            LocalReply { .status = 301, .headers = { { "Location", fmt::format("/r{}", step + 1) } } });
    m_server.reply("/r11", LocalReply { .body = "end" });

    // Starting at /r1 takes ten redirects to reach /r11, which the client follows.
    auto const ten = m_client->get(HttpRequest { .url = m_server.origin() + "/r1" });
    ASSERT_TRUE(ten) << ten.error().description;
    EXPECT_EQ(ten->body, "end");

    // Starting at /r0 needs eleven redirects, one more than followed, so the request fails with a
    // cause that mentions redirects.
    auto const eleven = m_client->get(HttpRequest { .url = m_server.origin() + "/r0" });
    ASSERT_FALSE(eleven);
    EXPECT_THAT(eleven.error().causes.at(0), HasSubstr("redirects"));
}

TEST_F(Http, ReportsItsOwnTimeLimit)
{
    // The server holds the reply for 5 seconds against a 200-millisecond limit, so the error is
    // flagged as timed out.
    m_server.reply("/slow", LocalReply { .body = "late", .delay = std::chrono::seconds(5) });
    auto client = make_http_client(HttpClientOptions { .timeout = std::chrono::milliseconds(200) });
    ASSERT_TRUE(client);
    auto const response = (*client)->get(HttpRequest { .url = m_server.origin() + "/slow" });
    ASSERT_FALSE(response);
    EXPECT_TRUE(response.error().timed_out);
}

TEST_F(Http, TimeLimitCoversTheBody)
{
    // The head arrives at once and only the body is delayed, so a limit that stopped at the head
    // would let this succeed.
    m_server.reply("/slow-body", LocalReply { .body = "0123456789", .body_delay = std::chrono::seconds(5) });
    auto client = make_http_client(HttpClientOptions { .timeout = std::chrono::milliseconds(300) });
    ASSERT_TRUE(client);
    auto const response = (*client)->get(HttpRequest { .url = m_server.origin() + "/slow-body" });
    ASSERT_FALSE(response);
    EXPECT_TRUE(response.error().timed_out);

    // The same reply arrives whole when the limit leaves room for it.
    m_server.reply("/slow-body", LocalReply { .body = "0123456789", .body_delay = std::chrono::milliseconds(50) });
    auto const whole = m_client->get(HttpRequest { .url = m_server.origin() + "/slow-body" });
    ASSERT_TRUE(whole) << whole.error().description;
    EXPECT_EQ(whole->body, "0123456789");
}

TEST_F(Http, BodyThatBreaksOffCarriesTheStatusThatArrived)
{
    // The server sends status 201 and then breaks off the body; the error still carries 201.
    m_server.reply("/cut", LocalReply { .status = 201, .body = "0123456789", .cut_body = true });
    auto const cut = m_client->get(HttpRequest { .url = m_server.origin() + "/cut" });
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error().status, std::optional<std::uint16_t>(201));

    // The head with status 200 arrives and the body stalls for 20 seconds, so the timeout error
    // keeps that 200.
    m_server.reply("/stall", LocalReply { .body = "0123456789", .body_delay = std::chrono::seconds(20) });
    auto client = make_http_client(HttpClientOptions { .timeout = std::chrono::milliseconds(300) });
    ASSERT_TRUE(client);
    auto const stalled = (*client)->get(HttpRequest { .url = m_server.origin() + "/stall" });
    ASSERT_FALSE(stalled);
    EXPECT_TRUE(stalled.error().timed_out);
    EXPECT_EQ(stalled.error().status, std::optional<std::uint16_t>(200));

    // Before any answer there is no status.
    m_server.reply("/late", LocalReply { .body = "x", .delay = std::chrono::seconds(20) });
    auto const late = (*client)->get(HttpRequest { .url = m_server.origin() + "/late" });
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error().status, std::nullopt);
}

TEST_F(Http, ChainOfARefusedConnectionNamesTheRefusal)
{
    std::string origin;
    {
        OneShotServer const closed(LocalReply {});
        origin = closed.origin();
    }
    auto const response = m_client->get(HttpRequest { .url = origin + "/x" });
    ASSERT_FALSE(response);
    EXPECT_FALSE(response.error().timed_out);
    EXPECT_THAT(response.error().description, HasSubstr(origin));
    std::string causes;
    for (auto const& cause : response.error().causes)
        causes += cause + "\n";
    EXPECT_THAT(causes, HasSubstr("refused"));
    // The description names the origin, while the causes mention the refusal but not the address
    // 127.0.0.1.
    EXPECT_THAT(causes, testing::Not(HasSubstr("127.0.0.1")));
}

TEST_F(Http, LowerCaseProxyVariableWins)
{
    m_server.reply("/x", LocalReply { .body = "via" });
    LocalProxy const proxy;
    ::setenv("http_proxy", proxy.origin().c_str(), 1);
    ::setenv("HTTP_PROXY", "http://127.0.0.1:1", 1);
    auto const response = m_client->get(HttpRequest { .url = m_server.origin() + "/x" });
    ASSERT_TRUE(response) << response.error().description;
    EXPECT_EQ(proxy.requests().size(), 1u);
}

TEST_F(Http, HttpsProxyIsNotUsedForPlainHttp)
{
    m_server.reply("/x", LocalReply { .body = "direct" });
    ::setenv("HTTPS_PROXY", "http://127.0.0.1:1", 1);
    auto const response = m_client->get(HttpRequest { .url = m_server.origin() + "/x" });
    ASSERT_TRUE(response) << response.error().description;
    EXPECT_EQ(response->body, "direct");
}

TEST(MakeHttpClient, RefusesALimitThatIsNotPositive)
{
    // A zero timeout and a negative redirect count are each refused when the client is built.
    EXPECT_FALSE(make_http_client(HttpClientOptions { .timeout = std::chrono::milliseconds(0) }));
    EXPECT_FALSE(make_http_client(HttpClientOptions { .max_redirects = -1 }));
}

} // namespace
