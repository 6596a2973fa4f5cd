/*
 * Checks the provider check end to end: verify_provider first asks for the model list, then for
 * model information, and turns the outcome into a VerifyResult with ok, status, detail, models and
 * model_meta. The Verify fixture drives it against a recording LocalServer, with proxy variables
 * cleared for each case and put back afterwards, and helpers build the two JSON bodies.
 * Parameterized suites feed it failing statuses, unusable or broken bodies, raw byte answers with
 * interim statuses and redirects, and network, TLS, DNS, proxy and client-building failures.
 * Smaller suites pin normalize_endpoint, provider_base_url, network_error_message, status_line and
 * verify_result_json on their own.
 */
#include "provider/verify.hpp"

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/local_http.hpp"
#include "support/param_names.hpp"
#include "support/scratch_environment.hpp"

namespace {

using lumetra::platform::HttpClientOptions;
using lumetra::platform::HttpError;
using lumetra::provider::network_error_message;
using lumetra::provider::normalize_endpoint;
using lumetra::provider::provider_base_url;
using lumetra::provider::status_line;
using lumetra::provider::verify_provider;
using lumetra::provider::verify_result_json;
using lumetra::provider::VerifyResult;
using lumetra::store::Language;
using lumetra::testing_support::case_name;
using lumetra::testing_support::clear_proxy_variables;
using lumetra::testing_support::EnvironmentGuard;
using lumetra::testing_support::LocalProxy;
using lumetra::testing_support::LocalReply;
using lumetra::testing_support::LocalServer;
using lumetra::testing_support::OneShotServer;
using lumetra::testing_support::RawReply;
using lumetra::testing_support::RawServer;
using lumetra::testing_support::ScratchFolder;
using lumetra::testing_support::Transport;
using nlohmann::json;
using testing::ElementsAre;
using testing::IsEmpty;

// The key every case sends unless it passes its own, so header expectations such as "Bearer
// sk-test-key" derive from it.
constexpr std::string_view KEY = "sk-test-key";

// The texts the user sees, as the product defines them.
namespace text {
// Given only for 401 and 403 on the list request; other list statuses get the generic "The
// endpoint returned …" line built from status_line.
constexpr std::string_view AUTH_EN = "Connected to the endpoint, but API key authentication failed.";
constexpr std::string_view AUTH_KO = "엔드포인트에 연결했지만 API 키 인증에 실패했습니다.";
constexpr std::string_view BAD_LIST_EN = "Could not read the model list response.";
constexpr std::string_view BAD_LIST_KO = "모델 목록 응답을 읽지 못했습니다.";
// Given for any status outside success on the info request, whatever its code, including 402 and
// 500.
constexpr std::string_view NO_ACCESS_EN = "Could not confirm chat model types. Check access to /v1/model/info.";
constexpr std::string_view NO_ACCESS_KO
    = "모델 상세 정보를 조회하지 못해 chat 타입을 확인할 수 없습니다. /v1/model/info 접근 권한을 확인하세요.";
constexpr std::string_view BAD_INFO_EN = "Invalid model/info response.";
constexpr std::string_view BAD_INFO_KO = "모델 상세 정보 응답이 올바르지 않습니다.";
// Reported with status 200, since the provider did answer both requests; it only had no listed id
// marked as chat.
constexpr std::string_view NO_CHAT_EN = "No chat models are available for this API key.";
constexpr std::string_view NO_CHAT_KO = "이 API 키로 사용할 수 있는 chat 타입 모델이 없습니다.";
// Chosen whenever the error is marked as timed out, even if a cause also names a certificate
// problem.
constexpr std::string_view TIMEOUT_EN = "The request timed out. Check your network and VPN, then try again.";
constexpr std::string_view TIMEOUT_KO
    = "서버 연결 시간이 초과됐습니다. 네트워크와 VPN 상태를 확인한 뒤 다시 시도하세요.";
// Ranked before DNS: causes naming both a certificate and a lookup give this text.
constexpr std::string_view TLS_EN = "The secure connection (TLS/certificate) failed. Check the system clock, "
                                    "trusted system certificates, and corporate security proxy settings.";
constexpr std::string_view TLS_KO = "보안 연결(TLS/인증서)에 실패했습니다. Mac의 날짜·시간과 키체인의 신뢰 "
                                    "인증서, 회사 보안 프록시 설정을 확인하세요.";
// Ranked before the refused text: causes naming both "refused" and "DNS" give this one.
constexpr std::string_view DNS_EN = "The server address could not be resolved (DNS). Check the endpoint, "
                                    "internet connection, and VPN/DNS settings.";
constexpr std::string_view DNS_KO
    = "서버 주소를 찾지 못했습니다(DNS). 엔드포인트 주소, 인터넷 연결 및 VPN/DNS 설정을 확인하세요.";
constexpr std::string_view REFUSED_EN = "The server or proxy refused the connection. Check the address, port, "
                                        "server status, and system proxy settings.";
constexpr std::string_view REFUSED_KO
    = "서버 또는 프록시가 연결을 거부했습니다. 주소와 포트, 서버 상태 및 시스템 프록시 설정을 확인하세요.";
// The fallback when no cause matches, and also the answer when the request cannot even be formed.
constexpr std::string_view GENERIC_EN = "The network connection failed. Check internet access, system proxy, "
                                        "VPN, and firewall access for Lumetra Tool, then try again.";
constexpr std::string_view GENERIC_KO = "네트워크 연결에 실패했습니다. 인터넷 연결, 시스템 프록시, VPN 및 "
                                        "방화벽의 Lumetra Tool 연결 허용 여부를 확인한 뒤 다시 시도하세요.";
} // namespace text

// Builds a list answer in the given order; for example, list_body({"a"}) gives
// {"data":[{"id":"a","object":"model"}],"object":"list"}, with keys sorted by the default json
// object, and an empty vector gives an empty data array.
std::string list_body(std::vector<std::string> const& ids)
{
    json data = json::array();
    for (auto const& id : ids)
        data.push_back({ { "id", id }, { "object", "model" } });
    return json { { "object", "list" }, { "data", data } }.dump();
}

// Marks every name as chat with a context window of 8192 inside model_info;
// SucceedsWithModelsInByteOrder expects that window to reach catalog_fields, while
// KeepsOnlyChatModelsOfTheListedIds puts mode at the top level of an entry and is accepted as
// well.
std::string info_body(std::vector<std::string> const& chat_names)
{
    json data = json::array();
    for (auto const& name : chat_names)
        data.push_back(
            { { "model_name", name }, { "model_info", { { "mode", "chat" }, { "context_window", 8192 } } } });
    return json { { "data", data } }.dump();
}

// Every failure must also leave models and model_meta empty, not just clear ok; status is nullopt
// for cases where the check holds no final answer to report.
void expect_failure(VerifyResult const& result, std::string_view detail, std::optional<std::uint16_t> status)
{
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.detail, detail);
    EXPECT_EQ(result.status, status);
    EXPECT_THAT(result.models, IsEmpty());
    EXPECT_THAT(result.model_meta, IsEmpty());
}

// Every case runs without proxy variables of the machine it runs on, and gets them back afterwards.
class Verify : public testing::Test {
protected:
    // Members are built before SetUp runs, so m_environment already exists when the variables are
    // cleared here and when a test sets its own.
    void SetUp() override { clear_proxy_variables(); }

    // Sends the endpoint through provider_base_url first, so a test may pass a bare origin or one
    // ending in "/v1/": origin + "/v1/" becomes origin + "/v1". Defaults are English, KEY and a
    // ten-second limit.
    [[nodiscard]] static VerifyResult verify(std::string const& endpoint, bool english = true,
        std::string_view key = KEY, std::chrono::milliseconds timeout = std::chrono::seconds(10))
    {
        return verify_provider(provider_base_url(endpoint), key, english ? Language::English : Language::Korean,
            HttpClientOptions { .timeout = timeout });
    }

    // Sets both routes; a later reply on the same path replaces one of them, which VerifyStatus
    // and VerifyBrokenBody rely on to break a single request.
    void serve(std::vector<std::string> const& listed, std::vector<std::string> const& chat)
    {
        m_server.reply("/v1/models", LocalReply { .body = list_body(listed) });
        m_server.reply("/v1/model/info", LocalReply { .body = info_body(chat) });
    }

    // Restores the variables this file clears or sets with setenv, so one case's proxy never leaks
    // into the next.
    EnvironmentGuard m_environment;
    // Records requests in arrival order, so requests()[0] is always the list request and [1] the
    // info request.
    LocalServer m_server;
};

TEST_F(Verify, SendsBothRequestsWithTheirOwnHeaders)
{
    serve({ "gpt-a" }, { "gpt-a" });
    auto const result = verify(m_server.origin() + "/v1/");
    ASSERT_TRUE(result.ok) << result.detail;

    auto const requests = m_server.requests();
    ASSERT_EQ(requests.size(), 2u);
    auto const& list = requests[0];
    EXPECT_EQ(list.method, "GET");
    EXPECT_EQ(list.target, "/v1/models");
    EXPECT_EQ(list.header("Authorization"), fmt::format("Bearer {}", KEY));
    EXPECT_EQ(list.header("Accept"), "*/*");
    EXPECT_FALSE(list.has_header("x-litellm-api-key"));

    auto const& info = requests[1];
    EXPECT_EQ(info.method, "GET");
    EXPECT_EQ(info.target, "/v1/model/info?include_team_models=false&healthy_only=false");
    EXPECT_EQ(info.header("Accept"), "application/json");
    EXPECT_EQ(info.header("x-litellm-api-key"), KEY);
    EXPECT_FALSE(info.has_header("Authorization"));
}

// Byte order puts "Zeta" first because 'Z' is 0x5A and 'a' is 0x61; model_meta runs parallel to
// models, so index i describes models[i].
TEST_F(Verify, SucceedsWithModelsInByteOrder)
{
    serve({ "b-model", "a-model", "Zeta" }, { "a-model", "b-model", "Zeta" });
    auto const english = verify(m_server.origin());
    EXPECT_TRUE(english.ok);
    EXPECT_EQ(english.status, 200);
    EXPECT_EQ(english.detail, "Connected — loaded 3 available models.");
    EXPECT_THAT(english.models, ElementsAre("Zeta", "a-model", "b-model"));
    ASSERT_EQ(english.model_meta.size(), 3u);
    for (std::size_t index = 0; index < english.models.size(); ++index)
        EXPECT_EQ(english.model_meta[index].id, english.models[index]);
    EXPECT_EQ(english.model_meta[0].catalog_fields["context_window"], 8192);

    auto const korean = verify(m_server.origin(), false);
    EXPECT_TRUE(korean.ok);
    EXPECT_EQ(korean.detail, "연결 성공 — 사용 가능한 모델 3개를 불러왔습니다.");
}

// Of the listed entries only "a" and "b" survive: the empty id, the number 7, the entry without
// id, "embed" (embedding mode), "c" and " b " have no chat entry in info, and "unlisted" is chat
// but was never listed; "b" appears once.
TEST_F(Verify, KeepsOnlyChatModelsOfTheListedIds)
{
    m_server.reply("/v1/models",
        LocalReply { .body = R"({"data":[{"id":" b "},{"id":"a"},{"id":"b"},{"id":""},{"id":7},{"object":"model"},
                                          {"id":"embed"},{"id":"c"}]})" });
    m_server.reply("/v1/model/info",
        LocalReply { .body = R"({"data":[{"model_name":"a","mode":"chat"},{"model_name":"b","mode":"chat"},
                                          {"model_name":"embed","mode":"embedding"},{"model_name":"unlisted","mode":"chat"}]})" });
    auto const result = verify(m_server.origin());
    ASSERT_TRUE(result.ok) << result.detail;
    EXPECT_THAT(result.models, ElementsAre("a", "b"));
    EXPECT_EQ(result.detail, "Connected — loaded 2 available models.");
}

// An empty list does not end the check early: each call still sends the info request, so two calls
// make four requests, with the second one going to model info.
TEST_F(Verify, EmptyListStillAsksForModelInformation)
{
    serve({}, { "a" });
    expect_failure(verify(m_server.origin()), text::NO_CHAT_EN, 200);
    expect_failure(verify(m_server.origin(), false), text::NO_CHAT_KO, 200);
    auto const requests = m_server.requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[1].path, "/v1/model/info");
}

// A status outside success on either request, and the answer it gives.
struct StatusCase {
    // Also becomes the generated test name through case_name.
    std::string_view label;
    // Which request gets the bad status; the other keeps the normal reply from serve.
    std::string_view failing_path;
    // Kept as int for LocalReply and cast to std::uint16_t for the expected status.
    int status;
    bool english;
    std::string_view detail;
};

// Reuses the Verify fixture, so each parameter gets the same server and cleared proxies.
class VerifyStatus : public Verify, public testing::WithParamInterface<StatusCase> { };

TEST_P(VerifyStatus, TellsTheFailureApart)
{
    auto const& param = GetParam();
    serve({ "a" }, { "a" });
    // The error body is valid JSON, so only the status can cause the failure.
    m_server.reply(std::string(param.failing_path), LocalReply { .status = param.status, .body = R"({"error":"x"})" });
    expect_failure(verify(m_server.origin(), param.english), param.detail, static_cast<std::uint16_t>(param.status));
    // A failed model list ends the check before the second request.
    EXPECT_EQ(m_server.requests().size(), param.failing_path == "/v1/models" ? 1u : 2u);
}

// The list request reports its status either as the auth text (401, 403) or through status_line,
// so unregistered 499 reads "<unknown status code>"; the info request maps every failing status,
// 402 and 500 included, to the access text.
INSTANTIATE_TEST_SUITE_P(Cases, VerifyStatus,
    testing::Values(StatusCase { "List401", "/v1/models", 401, true, text::AUTH_EN },
        StatusCase { "List403Korean", "/v1/models", 403, false, text::AUTH_KO },
        StatusCase { "List402", "/v1/models", 402, true, "The endpoint returned 402 Payment Required." },
        StatusCase { "List404", "/v1/models", 404, true, "The endpoint returned 404 Not Found." },
        StatusCase { "List404Korean", "/v1/models", 404, false, "엔드포인트가 404 Not Found 응답을 반환했습니다." },
        StatusCase { "List500", "/v1/models", 500, true, "The endpoint returned 500 Internal Server Error." },
        StatusCase { "ListUnregistered", "/v1/models", 499, true, "The endpoint returned 499 <unknown status code>." },
        StatusCase { "Info401", "/v1/model/info", 401, true, text::NO_ACCESS_EN },
        StatusCase { "Info403", "/v1/model/info", 403, true, text::NO_ACCESS_EN },
        StatusCase { "Info402", "/v1/model/info", 402, true, text::NO_ACCESS_EN },
        StatusCase { "Info404Korean", "/v1/model/info", 404, false, text::NO_ACCESS_KO },
        StatusCase { "Info500", "/v1/model/info", 500, true, text::NO_ACCESS_EN }),
    case_name<StatusCase>);

// Bodies the check cannot use.
struct BodyCase {
    // Also becomes the generated test name through case_name.
    std::string_view label;
    std::string_view list;
    std::string_view info;
    bool english;
    std::string_view detail;
    // 200 when the list body is unusable, nullopt when the info body is; the no-chat case, which
    // parsed fine, keeps 200.
    std::optional<std::uint16_t> status;
};

class VerifyBody : public Verify, public testing::WithParamInterface<BodyCase> { };

// Both routes are replaced with raw text, so a case controls each body exactly.
TEST_P(VerifyBody, ReportsWhichAnswerWasUnusable)
{
    auto const& param = GetParam();
    m_server.reply("/v1/models", LocalReply { .body = std::string(param.list) });
    m_server.reply("/v1/model/info", LocalReply { .body = std::string(param.info) });
    expect_failure(verify(m_server.origin(), param.english), param.detail, param.status);
}

// A usable list must be a JSON object holding a data array: HTML, a top-level array, an object
// under data, a missing data key and truncated JSON are all rejected. For info, an empty body,
// "{}" and an object under data are rejected as well.
INSTANTIATE_TEST_SUITE_P(Cases, VerifyBody,
    testing::Values(BodyCase { "ListNotJson", "<html>", R"({"data":[]})", true, text::BAD_LIST_EN, 200 },
        BodyCase { "ListIsArray", R"([{"id":"a"}])", R"({"data":[]})", false, text::BAD_LIST_KO, 200 },
        BodyCase { "ListDataIsObject", R"({"data":{"id":"a"}})", R"({"data":[]})", true, text::BAD_LIST_EN, 200 },
        BodyCase { "ListWithoutData", R"({"models":[]})", R"({"data":[]})", true, text::BAD_LIST_EN, 200 },
        BodyCase { "ListTruncated", R"({"data":[{"id":"a"})", R"({"data":[]})", true, text::BAD_LIST_EN, 200 },
        BodyCase { "InfoNotJson", R"({"data":[{"id":"a"}]})", "not json", true, text::BAD_INFO_EN, std::nullopt },
        BodyCase { "InfoNotJsonKorean", R"({"data":[{"id":"a"}]})", "", false, text::BAD_INFO_KO, std::nullopt },
        BodyCase { "InfoEmptyObject", R"({"data":[{"id":"a"}]})", "{}", true, text::BAD_INFO_EN, std::nullopt },
        BodyCase {
            "InfoDataIsObject", R"({"data":[{"id":"a"}]})", R"({"data":{}})", true, text::BAD_INFO_EN, std::nullopt },
        BodyCase { "InfoWithoutChatModels", R"({"data":[{"id":"a"}]})",
            R"({"data":[{"model_name":"a","mode":"embedding"}]})", true, text::NO_CHAT_EN, 200 }),
    case_name<BodyCase>);

// A body that breaks off or stalls after the status line: the provider did answer, so its status
// decides first and the unreadable body is reported as such, never as a network failure.
enum class BodyFault { Cut, Stall };
// One request whose body is cut off or stalled after a valid status line, with the texts expected
// in each language.
struct BrokenBodyCase {
    std::string_view label;
    std::string_view path; // the request whose body breaks
    int status;
    BodyFault fault;
    std::string_view english;
    std::string_view korean;
    // The status the result must carry; it follows the list status, while an unreadable info body
    // at 200 leaves none.
    std::optional<std::uint16_t> answered;
};

// Lets gtest print just the label in failure output instead of a byte dump of the struct.
void PrintTo(BrokenBodyCase const& item, std::ostream* out)
{
    *out << item.label;
}

// Reuses the Verify fixture, so each parameter gets the same server and cleared proxies.
class VerifyBrokenBody : public Verify, public testing::WithParamInterface<BrokenBodyCase> { };

TEST_P(VerifyBrokenBody, IsReportedAsTheUnreadableAnswer)
{
    auto const& item = GetParam();
    serve({ "a" }, { "a" });
    // The body would parse if it arrived whole, so only the cut or the stall can make it
    // unreadable.
    std::string const body = item.path == "/v1/models" ? list_body({ "a" }) : info_body({ "a" });
    LocalReply reply { .status = item.status, .body = body };
    if (item.fault == BodyFault::Cut)
        reply.cut_body = true;
    else
        reply.body_delay = std::chrono::seconds(20);
    // Replaces the normal reply that serve set for this path; the other request still gets its
    // valid answer.
    m_server.reply(std::string(item.path), reply);
    // The stalled body runs into the client's limit; a cut one fails at once.
    auto const limit = item.fault == BodyFault::Stall ? std::chrono::milliseconds(500) : std::chrono::seconds(10);
    // Both languages run against the same server, so the reply setup must survive repeated
    // requests.
    expect_failure(verify(m_server.origin(), true, KEY, limit), item.english, item.answered);
    expect_failure(verify(m_server.origin(), false, KEY, limit), item.korean, item.answered);
}

// A 401 or 500 whose body breaks still reports its status text; an info body broken at 200 gives
// the bad-info text with no status, while an info 403 broken gives the access text with 403.
INSTANTIATE_TEST_SUITE_P(Cases, VerifyBrokenBody,
    testing::Values(
        BrokenBodyCase { "ListCut", "/v1/models", 200, BodyFault::Cut, text::BAD_LIST_EN, text::BAD_LIST_KO, 200 },
        BrokenBodyCase { "ListStalls", "/v1/models", 200, BodyFault::Stall, text::BAD_LIST_EN, text::BAD_LIST_KO, 200 },
        BrokenBodyCase {
            "ListCutAfterAuthFailure", "/v1/models", 401, BodyFault::Cut, text::AUTH_EN, text::AUTH_KO, 401 },
        BrokenBodyCase { "ListCutAfterServerError", "/v1/models", 500, BodyFault::Cut,
            "The endpoint returned 500 Internal Server Error.",
            "엔드포인트가 500 Internal Server Error 응답을 반환했습니다.", 500 },
        BrokenBodyCase {
            "InfoCut", "/v1/model/info", 200, BodyFault::Cut, text::BAD_INFO_EN, text::BAD_INFO_KO, std::nullopt },
        BrokenBodyCase {
            "InfoStalls", "/v1/model/info", 200, BodyFault::Stall, text::BAD_INFO_EN, text::BAD_INFO_KO, std::nullopt },
        BrokenBodyCase { "InfoCutAfterRefusal", "/v1/model/info", 403, BodyFault::Cut, text::NO_ACCESS_EN,
            text::NO_ACCESS_KO, 403 }),
    case_name<BrokenBodyCase>);

// Answers written byte by byte. Only a final status from a complete header block is the provider's
// answer: an interim 100 or 103, or headers that break off, leave the no-response outcome; a redirect
// is followed whatever becomes of its body, and then the next hop decides.
struct RawCase {
    // One raw byte answer for a single request, and the outcome expected from it in each language.
    std::string_view label;
    std::string_view path; // the request that gets the raw answer; the other one is answered normally
    std::string_view bytes; // {next}: the origin of a server that answers both requests; {dead}: a refused one
    // Whether the raw server closes the connection after the bytes or stalls with it open.
    RawReply::End end;
    std::string_view english; // empty: success
    std::string_view korean;
    // Expected result status; nullopt where no final status from a complete header block was read.
    std::optional<std::uint16_t> status;
};

// Lets gtest print just the label in failure output instead of a byte dump of the struct.
void PrintTo(RawCase const& item, std::ostream* out)
{
    *out << item.label;
}

// Reuses the Verify fixture, so each parameter gets the same server and cleared proxies.
class VerifyRawAnswer : public Verify, public testing::WithParamInterface<RawCase> { };

// An origin where nothing listens: its port was free a moment ago.
std::string refused_origin()
{
    // The origin string is copied out before the probe is destroyed at return, which closes its
    // listener.
    RawServer const probe;
    return probe.origin();
}

// Replaces every occurrence of each mark; for example "Location: {next}/v1/models" becomes the
// next server's origin followed by "/v1/models".
std::string with_origins(std::string_view bytes, std::string const& next, std::string const& dead)
{
    std::string text(bytes);
    for (auto const& [mark, origin] : { std::pair<std::string, std::string> { "{next}", next }, { "{dead}", dead } }) {
        // Each search starts over from the beginning of the text after a replacement.
        for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark))
            text.replace(at, mark.size(), origin);
    }
    return text;
}

TEST_P(VerifyRawAnswer, CountsOnlyAFinalStatus)
{
    auto const& item = GetParam();
    // m_server is the {next} hop; it lists "a" and "b" but marks only "a" as chat.
    serve({ "a", "b" }, { "a" });
    std::string const dead = refused_origin();
    // Answers with exact bytes, so interim statuses, cut headers and short redirect bodies can be
    // produced.
    RawServer raw;
    // A complete 200 whose Content-Length matches the body, used for whichever request is not
    // under test.
    auto const good = [](std::string const& body) {
        return RawReply { .bytes
            = fmt::format("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: {}\r\n\r\n{}",
                body.size(), body) };
    };
    raw.reply("/v1/models", good(list_body({ "a", "b" })));
    raw.reply("/v1/model/info", good(info_body({ "a" })));
    // Set after the two normal replies, so the answer under test replaces one of them.
    raw.reply(std::string(item.path),
        RawReply { .bytes = with_origins(item.bytes, m_server.origin(), dead), .end = item.end });
    // A stalled answer runs into the client's limit; the others end at once.
    auto const limit = item.end == RawReply::End::Stall && item.english != "" ? std::chrono::milliseconds(500)
                                                                              : std::chrono::seconds(10);
    // Both languages run against the same servers; the raw reply must answer again for the second
    // pass.
    for (bool const english : { true, false }) {
        auto const result = verify(raw.origin(), english, KEY, limit);
        // An empty english text marks success; models holds only "a" because info marks only that
        // id as chat.
        if (item.english.empty()) {
            EXPECT_TRUE(result.ok) << result.detail;
            EXPECT_EQ(result.status, item.status);
            EXPECT_THAT(result.models, ElementsAre("a"));
        } else {
            expect_failure(result, english ? item.english : item.korean, item.status);
        }
    }
}

// An interim status with no final one after it; with a stall this ends in the timeout text and no
// status.
constexpr std::string_view CONTINUE_THEN_NOTHING = "HTTP/1.1 100 Continue\r\n\r\n";
// An interim status and then nothing; closing here gives the generic text, not a status.
constexpr std::string_view EARLY_HINTS = "HTTP/1.1 103 Early Hints\r\nLink: </a.css>; rel=preload\r\n\r\n";
// The final 200 after the hint is a complete answer: its Content-Length of 21 is exactly the
// length of {"data":[{"id":"a"}]}.
constexpr std::string_view EARLY_HINTS_THEN_LIST
    = "HTTP/1.1 103 Early Hints\r\nLink: </a.css>; rel=preload\r\n\r\n"
      "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 21\r\n\r\n{\"data\":[{\"id\":\"a\"}]}";
// Content-Length 58 is exactly the length of the info body that follows, which marks "a" as chat
// under model_info.
constexpr std::string_view EARLY_HINTS_THEN_INFO
    = "HTTP/1.1 103 Early Hints\r\n\r\n"
      "HTTP/1.1 200 OK\r\nContent-Length: "
      "58\r\n\r\n{\"data\":[{\"model_name\":\"a\",\"model_info\":{\"mode\":\"chat\"}}]}";
// The header block breaks off mid-name with no blank line, so no final status exists and the
// generic text follows.
constexpr std::string_view HEADERS_CUT = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Len";
// Declares 400 body bytes but sends only a few; the redirect is still followed, whether the body
// is cut or stalls.
constexpr std::string_view LIST_MOVED_NEXT
    = "HTTP/1.1 302 Found\r\nLocation: {next}/v1/models\r\nContent-Length: 400\r\n\r\n<a href=";
// The same redirect pointed at a port with no listener, so the next hop gives the refused text.
constexpr std::string_view LIST_MOVED_DEAD
    = "HTTP/1.1 302 Found\r\nLocation: {dead}/v1/models\r\nContent-Length: 400\r\n\r\n<a href=";
// A 307 for the info request; after it is followed, the next hop's info answer decides.
constexpr std::string_view INFO_MOVED_NEXT
    = "HTTP/1.1 307 Temporary Redirect\r\nLocation: {next}/v1/model/info\r\nContent-Length: 400\r\n\r\nmoved";
// The same 307 pointed at a port with no listener, so the next hop gives the refused text.
constexpr std::string_view INFO_MOVED_DEAD
    = "HTTP/1.1 307 Temporary Redirect\r\nLocation: {dead}/v1/model/info\r\nContent-Length: 400\r\n\r\nmoved";
// Without Location there is nowhere to go, so this 302 is the final answer: the status line text
// and status 302, even though its body is cut.
constexpr std::string_view FOUND_WITHOUT_LOCATION = "HTTP/1.1 302 Found\r\nContent-Length: 400\r\n\r\nmoved";

using End = RawReply::End;

// Interim statuses alone never count as an answer; a final status after them does; redirects hand
// the outcome to the next hop; a 302 with no Location is reported as is.
INSTANTIATE_TEST_SUITE_P(Cases, VerifyRawAnswer,
    testing::Values(RawCase { "ListContinueThenStall", "/v1/models", CONTINUE_THEN_NOTHING, End::Stall,
                        text::TIMEOUT_EN, text::TIMEOUT_KO, std::nullopt },
        RawCase { "ListEarlyHintsThenClose", "/v1/models", EARLY_HINTS, End::Close, text::GENERIC_EN, text::GENERIC_KO,
            std::nullopt },
        RawCase { "ListEarlyHintsThenList", "/v1/models", EARLY_HINTS_THEN_LIST, End::Close, "", "", 200 },
        RawCase {
            "ListHeadersCut", "/v1/models", HEADERS_CUT, End::Close, text::GENERIC_EN, text::GENERIC_KO, std::nullopt },
        RawCase { "ListRedirectCutToGoodHop", "/v1/models", LIST_MOVED_NEXT, End::Close, "", "", 200 },
        RawCase { "ListRedirectStalledToGoodHop", "/v1/models", LIST_MOVED_NEXT, End::Stall, "", "", 200 },
        RawCase { "ListRedirectCutToDeadHop", "/v1/models", LIST_MOVED_DEAD, End::Close, text::REFUSED_EN,
            text::REFUSED_KO, std::nullopt },
        RawCase { "ListFoundWithoutLocationCut", "/v1/models", FOUND_WITHOUT_LOCATION, End::Close,
            "The endpoint returned 302 Found.", "엔드포인트가 302 Found 응답을 반환했습니다.", 302 },
        RawCase { "InfoContinueThenStall", "/v1/model/info", CONTINUE_THEN_NOTHING, End::Stall, text::TIMEOUT_EN,
            text::TIMEOUT_KO, std::nullopt },
        RawCase { "InfoEarlyHintsThenClose", "/v1/model/info", EARLY_HINTS, End::Close, text::GENERIC_EN,
            text::GENERIC_KO, std::nullopt },
        RawCase { "InfoEarlyHintsThenInfo", "/v1/model/info", EARLY_HINTS_THEN_INFO, End::Close, "", "", 200 },
        RawCase { "InfoRedirectCutToGoodHop", "/v1/model/info", INFO_MOVED_NEXT, End::Close, "", "", 200 },
        RawCase { "InfoRedirectCutToDeadHop", "/v1/model/info", INFO_MOVED_DEAD, End::Close, text::REFUSED_EN,
            text::REFUSED_KO, std::nullopt }),
    case_name<RawCase>);

// The list request is answered and the refusal hits the info request, yet the status stays
// nullopt; a fresh server is made for each language.
TEST_F(Verify, RefusedSecondRequestGivesTheRefusedText)
{
    for (bool const english : { true, false }) {
        OneShotServer const server(LocalReply { .body = list_body({ "a" }) });
        expect_failure(verify(server.origin(), english), english ? text::REFUSED_EN : text::REFUSED_KO, std::nullopt);
    }
}

// The five-second delay exceeds the 300 ms limit, so the client gives up before any status
// arrives.
TEST_F(Verify, StallingServerTimesOut)
{
    m_server.reply("/v1/models", LocalReply { .body = list_body({ "a" }), .delay = std::chrono::seconds(5) });
    expect_failure(
        verify(m_server.origin(), true, KEY, std::chrono::milliseconds(300)), text::TIMEOUT_EN, std::nullopt);
    expect_failure(
        verify(m_server.origin(), false, KEY, std::chrono::milliseconds(300)), text::TIMEOUT_KO, std::nullopt);
}

TEST_F(Verify, SelfSignedCertificateGivesTheTlsText)
{
    // Declared before tls, so the folder holding the certificate outlives the server using it.
    ScratchFolder const folder;
    // The client does not trust this self-signed certificate, so the handshake fails before any
    // request is sent.
    LocalServer const tls(Transport::Tls, lumetra::testing_support::make_self_signed_certificate(folder.path()));
    expect_failure(verify(tls.origin()), text::TLS_EN, std::nullopt);
    expect_failure(verify(tls.origin(), false), text::TLS_KO, std::nullopt);
}

TEST_F(Verify, UnresolvableNameGivesTheDnsText)
{
    // A generous limit: a machine whose name server is unreachable answers a lookup only after its own retries.
    auto const limit = std::chrono::seconds(60);
    // The .invalid top-level name is reserved never to resolve, so the lookup always fails.
    expect_failure(verify("http://lumetra-provider.invalid", true, KEY, limit), text::DNS_EN, std::nullopt);
    expect_failure(verify("http://lumetra-provider.invalid", false, KEY, limit), text::DNS_KO, std::nullopt);
}

// "provider" has no scheme or host, and a newline or 0x01 in the key cannot go in a header; all
// three fail before sending, so the server records nothing.
TEST_F(Verify, RequestThatCannotBeFormedSendsNothing)
{
    // Both routes are served, so an empty request log can only mean nothing was sent.
    serve({ "a" }, { "a" });
    expect_failure(verify("provider"), text::GENERIC_EN, std::nullopt);
    expect_failure(verify(m_server.origin(), true, "sk-\nInjected: yes"), text::GENERIC_EN, std::nullopt);
    expect_failure(verify(m_server.origin(), false, std::string("sk-\x01")), text::GENERIC_KO, std::nullopt);
    // Checked before the tab case, which does reach the server.
    EXPECT_THAT(m_server.requests(), IsEmpty());

    // A tab is a legal header character.
    EXPECT_TRUE(verify(m_server.origin(), true, "sk-\tkey").ok);
}

// A zero limit stops the client from being built; the prefix is localized but the underlying
// reason stays in English in both languages.
TEST_F(Verify, ClientThatCannotBeMadeGivesTheBuildFailure)
{
    serve({ "a" }, { "a" });
    // Zero is the smallest value the shown cases reject; the detail reads "must be positive".
    HttpClientOptions const unusable { .timeout = std::chrono::milliseconds(0) };
    expect_failure(verify_provider(provider_base_url(m_server.origin()), KEY, Language::English, unusable),
        "Could not create the HTTP client: the request time limit must be positive", std::nullopt);
    expect_failure(verify_provider(provider_base_url(m_server.origin()), KEY, Language::Korean, unusable),
        "HTTP 클라이언트 생성 실패: the request time limit must be positive", std::nullopt);
    EXPECT_THAT(m_server.requests(), IsEmpty());
}

class VerifyThroughProxy : public Verify, public testing::WithParamInterface<char const*> { };

// The variable is set inside the test, after SetUp cleared the rest, and m_environment puts it
// back afterwards.
TEST_P(VerifyThroughProxy, UsesTheProxyOfTheEnvironment)
{
    serve({ "a" }, { "a" });
    LocalProxy const proxy;
    ::setenv(GetParam(), proxy.origin().c_str(), 1);
    auto const result = verify(m_server.origin());
    ASSERT_TRUE(result.ok) << result.detail;

    // The proxy sees absolute targets, the full URL of m_server, and forwards both requests, which
    // is why the server also counts two.
    auto const seen = proxy.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].target, m_server.origin() + "/v1/models");
    EXPECT_EQ(seen[1].target, m_server.origin() + "/v1/model/info?include_team_models=false&healthy_only=false");
    EXPECT_EQ(seen[1].header("x-litellm-api-key"), KEY);
    EXPECT_EQ(m_server.requests().size(), 2u);
}

// Upper- and lower-case names and ALL_PROXY must all route plain HTTP through the proxy.
INSTANTIATE_TEST_SUITE_P(Names, VerifyThroughProxy, testing::Values("HTTP_PROXY", "http_proxy", "ALL_PROXY"));

// NO_PROXY names the address the local server is reached at, so the request bypasses HTTP_PROXY
// and the proxy stays empty.
TEST_F(Verify, NoProxyExceptionGoesDirect)
{
    serve({ "a" }, { "a" });
    LocalProxy const proxy;
    ::setenv("HTTP_PROXY", proxy.origin().c_str(), 1);
    ::setenv("NO_PROXY", "127.0.0.1", 1);
    EXPECT_TRUE(verify(m_server.origin()).ok);
    EXPECT_THAT(proxy.requests(), IsEmpty());
}

// The proxy's origin comes from a server that is already gone; the empty log on m_server shows the
// client does not fall back to a direct connection.
TEST_F(Verify, RefusingProxyGivesTheRefusedText)
{
    serve({ "a" }, { "a" });
    std::string closed_origin;
    {
        // Lives only inside this block, so its port has no listener by the time the proxy is used.
        OneShotServer const closed(LocalReply {});
        closed_origin = closed.origin();
    }
    ::setenv("http_proxy", closed_origin.c_str(), 1);
    expect_failure(verify(m_server.origin()), text::REFUSED_EN, std::nullopt);
    EXPECT_THAT(m_server.requests(), IsEmpty());
}

// One endpoint as typed and the form normalize_endpoint must give.
struct EndpointCase {
    std::string_view label;
    std::string_view endpoint;
    std::string_view normalized;
};

class NormalizeEndpoint : public testing::TestWithParam<EndpointCase> { };

// provider_base_url always appends "/v1" to the normalized form, so "/v1" alone becomes "" and
// then "/v1".
TEST_P(NormalizeEndpoint, DropsTrailingSlashesAndOneVersion)
{
    EXPECT_EQ(normalize_endpoint(GetParam().endpoint), GetParam().normalized);
    EXPECT_EQ(provider_base_url(GetParam().endpoint), std::string(GetParam().normalized) + "/v1");
}

// Trailing slashes go first, then one lowercase "/v1", so "/v1///" reduces to the host, "/v1/v1"
// keeps one "/v1", and "/V1" or a trailing blank stay untouched.
INSTANTIATE_TEST_SUITE_P(Cases, NormalizeEndpoint,
    testing::Values(EndpointCase { "Plain", "https://api.example", "https://api.example" },
        EndpointCase { "Slash", "https://api.example/", "https://api.example" },
        EndpointCase { "Version", "https://api.example/v1", "https://api.example" },
        EndpointCase { "VersionAndSlashes", "https://api.example/v1///", "https://api.example" },
        EndpointCase { "DoubleSlash", "https://api.example//", "https://api.example" },
        EndpointCase { "OnlyOneVersion", "https://api.example/v1/v1", "https://api.example/v1" },
        EndpointCase { "SubPath", "https://api.example/api/v1", "https://api.example/api" },
        EndpointCase { "CapitalVersionStays", "https://api.example/V1", "https://api.example/V1" },
        EndpointCase { "TrailingBlankStays", "https://api.example/v1 ", "https://api.example/v1 " },
        EndpointCase { "VersionAlone", "/v1", "" }, EndpointCase { "Empty", "", "" }),
    case_name<EndpointCase>);

// The causes fed to the error, whether it timed out, and the text expected in each language.
struct NetworkCase {
    std::string_view label;
    std::vector<std::string> causes;
    bool timed_out;
    std::string_view english;
    std::string_view korean;
};

class NetworkErrorMessage : public testing::TestWithParam<NetworkCase> { };

// The description names tls, dns and refused, yet OnlyOuterDescription expects the generic text,
// so only causes are classified.
TEST_P(NetworkErrorMessage, ClassifiesTheCauses)
{
    HttpError const failure {
        .description = "error sending request for url (https://tls.dns.refused.example)",
        .causes = GetParam().causes,
        .timed_out = GetParam().timed_out,
    };
    EXPECT_EQ(network_error_message(failure, Language::English), GetParam().english);
    EXPECT_EQ(network_error_message(failure, Language::Korean), GetParam().korean);
}

// Priority runs timeout, TLS, DNS, refused, then generic, and matching ignores case, so
// "Connection Refused" and "TLS" still match.
INSTANTIATE_TEST_SUITE_P(Cases, NetworkErrorMessage,
    testing::Values(
        NetworkCase { "TimeOutComesFirst", { "invalid certificate" }, true, text::TIMEOUT_EN, text::TIMEOUT_KO },
        NetworkCase { "Certificate", { "connect", "SSL certificate problem" }, false, text::TLS_EN, text::TLS_KO },
        NetworkCase { "CertBeforeDns", { "dns lookup", "bad cert" }, false, text::TLS_EN, text::TLS_KO },
        NetworkCase { "CapitalTls", { "TLS handshake eof" }, false, text::TLS_EN, text::TLS_KO },
        NetworkCase { "Resolve", { "failed to resolve" }, false, text::DNS_EN, text::DNS_KO },
        NetworkCase { "Lookup", { "Lookup failed" }, false, text::DNS_EN, text::DNS_KO },
        NetworkCase { "DnsBeforeRefused", { "refused", "DNS" }, false, text::DNS_EN, text::DNS_KO },
        NetworkCase { "CapitalRefused", { "tcp connect error", "Connection Refused" }, false, text::REFUSED_EN,
            text::REFUSED_KO },
        NetworkCase { "OnlyOuterDescription", {}, false, text::GENERIC_EN, text::GENERIC_KO },
        NetworkCase { "NoKeyword", { "connection reset by peer" }, false, text::GENERIC_EN, text::GENERIC_KO },
        // Unicode lower-casing, not ASCII: the Kelvin sign becomes a plain k, so this reads "lookup".
        NetworkCase { "UnicodeLowerCasing", { "LOO\xe2\x84\xaaUP FAILED" }, false, text::DNS_EN, text::DNS_KO }),
    case_name<NetworkCase>);

// Uses the registered phrase, so 413 reads "Content Too Large"; unregistered codes such as 418 and
// 299 get "<unknown status code>".
TEST(StatusLine, UsesTheRegisteredReasonPhrase)
{
    EXPECT_EQ(status_line(404), "404 Not Found");
    EXPECT_EQ(status_line(500), "500 Internal Server Error");
    EXPECT_EQ(status_line(413), "413 Content Too Large");
    EXPECT_EQ(status_line(418), "418 <unknown status code>");
    EXPECT_EQ(status_line(299), "299 <unknown status code>");
}

// The page JSON keeps ok, status, detail, models in that order, writes an empty status as null and
// leaves out model_meta even when it is filled; the exact dump string is compared.
TEST(VerifyResultJson, HasThePageKeysInOrderWithoutMetadata)
{
    VerifyResult result;
    result.detail = "x";
    EXPECT_EQ(verify_result_json(result).dump(), R"({"ok":false,"status":null,"detail":"x","models":[]})");

    result.ok = true;
    result.status = 200;
    result.models = { "a" };
    result.model_meta.resize(1);
    result.model_meta[0].id = "a";
    EXPECT_EQ(verify_result_json(result).dump(), R"({"ok":true,"status":200,"detail":"x","models":["a"]})");
}

} // namespace
