// The page's start-up commands through the dispatcher, as the shell hands them over: a temporary
// home folder, fake tool programs and the in-memory keychain.

#include <chrono>
#include <future>

#include <gtest/gtest.h>

#include "app/dispatch.hpp"
#include "platform/keychain_memory.hpp"
#include "store/key_store.hpp"
#include "support/scratch_environment.hpp"

namespace lumetra::app {
namespace {

using store::api_key_entry;
using store::use_keychain;
using testing_support::EnvironmentGuard;
using testing_support::ScratchFolder;

// The ok flag and payload text passed to the Responder; a missing answer leaves ok false and the
// payload empty.
struct Answer {
    bool ok = false;
    std::string payload;
};

// load_settings answers before the dispatcher returns; the others answer from a task.
Answer call(std::string name, nlohmann::json args = nlohmann::json::object())
{
    // Only load_settings is treated as immediate; every other name may answer later from a task.
    bool const immediate = name == "load_settings";
    // Shared with the Responder, so a late answer after the 60-second wait still sets a live
    // promise.
    auto promise = std::make_shared<std::promise<Answer>>();
    auto future = promise->get_future();
    CommandCall command { std::move(name), std::move(args), Responder([promise](bool ok, std::string payload) {
                             promise->set_value(Answer { ok, std::move(payload) });
                         }) };
    EXPECT_TRUE(dispatch_command(command));
    if (immediate) {
        // A zero-second wait that is already ready shows the answer arrived before
        // dispatch_command returned.
        EXPECT_EQ(future.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    }
    if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        ADD_FAILURE() << "no answer";
        return {};
    }
    return future.get();
}

// Each test gets its own scratch HOME, a PATH holding only its bin folder, and the in-memory
// keychain as the store's; the destructor detaches it.
class StoreCommands : public testing::Test {
protected:
    StoreCommands()
    {
        ::setenv("HOME", m_home.path().c_str(), 1);
        ::setenv("PATH", (m_home / "bin").c_str(), 1);
        ::unsetenv("ZDOTDIR");
        use_keychain(m_keychain);
    }
    ~StoreCommands() override { use_keychain(nullptr); }

    EnvironmentGuard m_environment;
    ScratchFolder m_home;
    std::shared_ptr<platform::MemoryKeychain> m_keychain = std::make_shared<platform::MemoryKeychain>();
};

TEST_F(StoreCommands, SettingsAreAnsweredAsCompactJsonInFieldOrder)
{
    auto answer = call("load_settings");
    EXPECT_TRUE(answer.ok);
    EXPECT_EQ(answer.payload,
        R"({"tool":"","endpoint":"","model":"","models":{},"requiresOpenaiAuth":true,)"
        R"("mcpTool":"","mcpEndpoint":""})");

    // The settings file is a JSON array of three strings; the expected payload reads them as tool,
    // endpoint and model, and fills models with the model under the tool's key.
    testing_support::write_file(m_home / "Library/Application Support/lumetra-tool/settings.json",
        R"(["opencode","https://gw.example","큰-모델"])");
    answer = call("load_settings");
    EXPECT_TRUE(answer.ok);
    EXPECT_EQ(answer.payload,
        R"({"tool":"opencode","endpoint":"https://gw.example","model":"큰-모델",)"
        R"("models":{"opencode":"큰-모델"},"requiresOpenaiAuth":true,"mcpTool":"","mcpEndpoint":""})");
}

TEST_F(StoreCommands, TheKeyIsAnsweredAsTextOrNullAndFailuresAsTheirText)
{
    EXPECT_EQ(call("load_saved_key").payload, "null");
    // The key contains double quotes, so the payload is its JSON encoding with the quotes escaped,
    // while no key gives the bare text null.
    ASSERT_TRUE(api_key_entry()->set_password("sk-\"1\""));
    auto answer = call("load_saved_key");
    EXPECT_TRUE(answer.ok);
    EXPECT_EQ(answer.payload, R"("sk-\"1\"")");

    answer = call("forget_saved_key");
    EXPECT_TRUE(answer.ok);
    EXPECT_EQ(answer.payload, "null");
    EXPECT_EQ(call("load_saved_key").payload, "null");

    // Once the keychain fails, the answer is not ok and the payload is the error's plain text, not
    // JSON.
    m_keychain->fail_with("keychain unavailable");
    answer = call("load_saved_key");
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.payload, "keychain unavailable");
}

TEST_F(StoreCommands, DetectToolsReportsTheFakePrograms)
{
    testing_support::write_program(m_home / "bin/claude", "echo '2.1.300 (Claude Code)'");
    // This program exits with status 1, so the expected entry is installed with its path but a
    // null version.
    testing_support::write_program(m_home / "bin/opencode", "exit 1");
    auto answer = call("detect_tools");
    ASSERT_TRUE(answer.ok);
    auto const claude = (m_home / "bin/claude").string();
    auto const opencode = (m_home / "bin/opencode").string();
    // A custom raw-string delimiter is needed because the version text ends in ")" followed by a
    // quote, which would close a plain R"( literal.
    std::string expected = R"x([{"id":"claude","installed":true,"version":"2.1.300 (Claude Code)","path":")x";
    expected += claude;
    expected += R"(","cliInstalled":true,"appInstalled":false,"appPath":null},)";
    // A tool without a program in the bin folder is reported with installed false and null version
    // and path.
    expected += R"({"id":"codex","installed":false,"version":null,"path":null,"cliInstalled":false,)";
    expected += R"("appInstalled":false,"appPath":null},{"id":"opencode","installed":true,"version":null,"path":")";
    expected += opencode;
    expected += R"(","cliInstalled":true,"appInstalled":false,"appPath":null}])";
    EXPECT_EQ(answer.payload, expected);
}

} // namespace
} // namespace lumetra::app
