// verify_endpoint end to end: the page's call through the dispatcher, a task on the runtime, two real
// requests to a local provider, and the answer as the page receives it.
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/dispatch.hpp"
#include "support/local_http.hpp"
#include "support/scratch_environment.hpp"

namespace {

using lumetra::app::CommandCall;
using lumetra::app::dispatch_command;
using lumetra::app::Responder;
using lumetra::testing_support::clear_proxy_variables;
using lumetra::testing_support::EnvironmentGuard;
using lumetra::testing_support::LocalReply;
using lumetra::testing_support::LocalServer;
using nlohmann::json;
using nlohmann::ordered_json;

// Besides the answer, records the thread that called the Responder so the test can check the task
// ran off the test thread.
struct Answer {
    bool ok = false;
    std::string payload;
    std::thread::id thread;
};

// Returns nullopt when dispatch_command refuses the call or no answer arrives within 30 seconds.
std::optional<Answer> call_verify_endpoint(
    std::string const& endpoint, std::string const& key, std::string const& locale)
{
    // Shared with the Responder, so an answer arriving after the wait gave up still has a live
    // promise.
    auto promise = std::make_shared<std::promise<Answer>>();
    auto future = promise->get_future();
    CommandCall call { "verify_endpoint", json { { "endpoint", endpoint }, { "apiKey", key }, { "locale", locale } },
        Responder([promise](bool ok, std::string payload) {
            promise->set_value(Answer { ok, std::move(payload), std::this_thread::get_id() });
        }) };
    if (!dispatch_command(call))
        return std::nullopt;
    if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready)
        return std::nullopt;
    return future.get();
}

// ordered_json keeps keys in the order the payload wrote them, so comparing this list checks the
// field order, not just the fields.
std::vector<std::string> keys_of(ordered_json const& object)
{
    std::vector<std::string> keys;
    for (auto const& item : object.items())
        keys.push_back(item.key());
    return keys;
}

class VerifyEndpoint : public testing::Test {
protected:
    // The info reply marks e as embedding and gives only a a vision flag, so an answer naming a or
    // e would show which entries were filtered.
    void SetUp() override
    {
        clear_proxy_variables();
        m_server.reply("/v1/models", LocalReply { .body = R"({"data":[{"id":"b"},{"id":"a"},{"id":"e"}]})" });
        m_server.reply(
            "/v1/model/info", LocalReply { .body = R"({"data":[{"model_name":"a","mode":"chat","supports_vision":true},
                                             {"model_name":"b","mode":"chat"},{"model_name":"e","mode":"embedding"}]})" });
    }

    EnvironmentGuard m_environment;
    LocalServer m_server;
};

// Three ids are served; e is embedding, which leaves two, and the expected list is a, b in sorted
// order rather than the served b, a.
TEST_F(VerifyEndpoint, AnswersThePageWithoutModelMetadata)
{
    auto const answer = call_verify_endpoint(m_server.origin() + "/v1/", "sk-1", "en");
    ASSERT_TRUE(answer) << "no answer";
    EXPECT_TRUE(answer->ok);
    EXPECT_NE(answer->thread, std::this_thread::get_id()) << "a task answers from a worker thread";
    EXPECT_EQ(answer->payload,
        R"({"ok":true,"status":200,"detail":"Connected — loaded 2 available models.","models":["a","b"]})");
    EXPECT_THAT(answer->payload, testing::Not(testing::HasSubstr("model_meta")));

    // Exactly two requests reach the server; only the first is checked for its target and its
    // Bearer header.
    auto const requests = m_server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].target, "/v1/models");
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer sk-1");
}

TEST_F(VerifyEndpoint, FailedCheckIsAnAnswerInTheChosenLanguage)
{
    // Replacing the models reply with a 401 makes the check fail at the authentication step.
    m_server.reply("/v1/models", LocalReply { .status = 401, .body = "{}" });
    // The locale is the capitalised KO and still selects the Korean text checked below, while
    // ko-KR in the next test gets English.
    auto const answer = call_verify_endpoint(m_server.origin(), "sk-1", "KO");
    ASSERT_TRUE(answer) << "no answer";
    // The command answers ok even though the endpoint check failed; the failure lives in the
    // payload's ok, status and detail.
    EXPECT_TRUE(answer->ok) << "the command itself never fails";
    auto const parsed = ordered_json::parse(answer->payload);
    EXPECT_EQ(keys_of(parsed), (std::vector<std::string> { "ok", "status", "detail", "models" }));
    EXPECT_EQ(parsed["ok"], false);
    EXPECT_EQ(parsed["status"], 401);
    EXPECT_EQ(parsed["detail"], "엔드포인트에 연결했지만 API 키 인증에 실패했습니다.");
    EXPECT_EQ(parsed["models"], ordered_json::array());
}

TEST_F(VerifyEndpoint, NoResponseHasANullStatus)
{
    // A string that is not a URL fails before any request is sent, so the status is null and the
    // server's request list stays empty.
    auto const answer = call_verify_endpoint("not a url", "sk-1", "ko-KR");
    ASSERT_TRUE(answer) << "no answer";
    auto const parsed = ordered_json::parse(answer->payload);
    EXPECT_EQ(keys_of(parsed), (std::vector<std::string> { "ok", "status", "detail", "models" }));
    EXPECT_TRUE(parsed["status"].is_null());
    // Only the exact two-letter "ko" selects Korean.
    EXPECT_EQ(parsed["detail"],
        "The network connection failed. Check internet access, system proxy, VPN, and firewall access for Lumetra "
        "Tool, then try again.");
    EXPECT_TRUE(m_server.requests().empty());
}

} // namespace
