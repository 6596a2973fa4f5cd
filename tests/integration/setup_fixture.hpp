/*
 * Builds a scratch home for end-to-end command tests and drives commands through
 * app::dispatch_command. SetupHome's constructor points HOME and PATH into the scratch folder,
 * unsets a fixed list of configuration and proxy variables, hands its MemoryKeychain to the store
 * and primes the LocalServer with a model list and a model info reply; its destructor hands the
 * store nullptr again. apply and restore send task commands through call_task, which blocks on a
 * promise that the Responder fulfils from whichever thread answers. Two SetupHome objects alive
 * together would overwrite each other's process-wide HOME, PATH and keychain.
 */
#pragma once

// Surroundings of the apply and restore commands end to end: a temporary home with the user's own
// programs folder, the in-memory keychain, a local provider with two chat models, and calls through
// the dispatcher exactly as the shell makes them.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/dispatch.hpp"
#include "platform/keychain_memory.hpp"
#include "store/key_store.hpp"
#include "support/local_http.hpp"
#include "support/scratch_environment.hpp"

namespace lumetra::testing_support {

// The result as the Responder received it; the default (ok false, empty payload) is what restore
// returns when no answer came.
struct CommandAnswer {
    bool ok = false;
    std::string payload;
};

// A task command answers later from a worker; this waits for that answer.
inline std::optional<CommandAnswer> call_task(std::string name, nlohmann::json args)
{
    // The promise is shared with the Responder's copy, so a worker that answers after the
    // 60-second wait has given up still has a live promise to set.
    auto promise = std::make_shared<std::promise<CommandAnswer>>();
    auto future = promise->get_future();
    app::CommandCall call { std::move(name), std::move(args), app::Responder([promise](bool ok, std::string payload) {
                               promise->set_value(CommandAnswer { ok, std::move(payload) });
                           }) };
    // When dispatch_command returns false, nothing is awaited and no answer is reported.
    if (!app::dispatch_command(call))
        return std::nullopt;
    // A task that never answers yields nullopt after 60 seconds instead of hanging the test.
    if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready)
        return std::nullopt;
    return future.get();
}

// An immediate command (load_settings) answers before dispatch_command returns.
inline CommandAnswer call_immediate(std::string name, nlohmann::json args)
{
    CommandAnswer answer;
    bool answered = false;
    // answer and answered are captured by reference, so the Responder must run before this
    // function returns; the EXPECT on answered below checks exactly that.
    app::CommandCall call { std::move(name), std::move(args), app::Responder([&](bool ok, std::string payload) {
                               answer = { ok, std::move(payload) };
                               answered = true;
                           }) };
    EXPECT_TRUE(app::dispatch_command(call));
    EXPECT_TRUE(answered);
    return answer;
}

// The ids are listed out of alphabetical order, and the info reply below gives one of the three
// the mode embedding rather than chat.
inline constexpr char const* PROVIDER_MODELS = R"({"data":[{"id":"beta"},{"id":"alpha"},{"id":"embed"}]})";
inline constexpr char const* PROVIDER_MODEL_INFO = R"({"data":[
    {"model_name":"alpha","model_info":{"mode":"chat","supports_reasoning":true,"max_input_tokens":200000}},
    {"model_name":"beta","model_info":{"mode":"chat","supports_reasoning":false}},
    {"model_name":"embed","model_info":{"mode":"embedding"}}]})";

class SetupHome {
public:
    // PATH holds only the scratch bin folder, so commands find just the programs installed through
    // install_program.
    SetupHome()
    {
        ::setenv("HOME", m_home.path().c_str(), 1);
        ::setenv("PATH", (m_home / "bin").c_str(), 1);
        for (auto const* name : { "CODEX_HOME", "OPENCODE_CONFIG", "OPENCODE_CONFIG_DIR", "ZDOTDIR", "http_proxy",
                 "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY" })
            ::unsetenv(name);
        std::filesystem::create_directories(m_home / "bin");
        // From here the store reads and writes this in-memory keychain; the destructor's
        // use_keychain(nullptr) detaches it.
        store::use_keychain(m_keychain);
        m_server.reply("/v1/models", LocalReply { .body = PROVIDER_MODELS });
        m_server.reply("/v1/model/info", LocalReply { .body = PROVIDER_MODEL_INFO });
    }
    ~SetupHome() { store::use_keychain(nullptr); }
    SetupHome(SetupHome const&) = delete;
    SetupHome& operator=(SetupHome const&) = delete;

    [[nodiscard]] std::filesystem::path path(std::string_view relative) const { return m_home / relative; }
    [[nodiscard]] std::string home() const { return m_home.path().string(); }
    [[nodiscard]] LocalServer& server() { return m_server; }
    [[nodiscard]] platform::MemoryKeychain& keychain() { return *m_keychain; }

    [[nodiscard]] std::filesystem::path settings_file() const
    {
        return m_home / "Library/Application Support/lumetra-tool/settings.json";
    }
    // Items are keyed by a service and account pair; with no item for that pair the answer is
    // nullopt.
    [[nodiscard]] std::optional<std::string> saved_key() const
    {
        auto const items = m_keychain->items();
        auto const item = items.find({ "kr.perlwick.lumetra.tool", "api-key" });
        if (item == items.end())
            return std::nullopt;
        return item->second;
    }

    // A stand-in for the real program in the user's programs folder.
    void install_program(std::string_view name, std::string_view body) const
    {
        write_program(m_home / "bin" / name, body);
    }
    // The version is pasted between single quotes in an echo body, so it must not itself contain a
    // single quote.
    void install_claude(std::string_view version = "2.1.300 (Claude Code)") const
    {
        install_program("claude", std::string("echo '") + std::string(version) + "'");
    }

    // The page's input record.
    [[nodiscard]] nlohmann::json input(std::string tool, std::string model = "alpha", std::string key = "sk-live")
    {
        // The endpoint carries a trailing "/v1/", and modelIds holds one id the local server never
        // lists.
        return { { "tool", std::move(tool) }, { "endpoint", m_server.origin() + "/v1/" }, { "apiKey", std::move(key) },
            { "model", std::move(model) }, { "requiresOpenaiAuth", false },
            { "modelIds", nlohmann::json::array({ "from-the-page" }) } };
    }

    [[nodiscard]] std::optional<CommandAnswer> apply(nlohmann::json input, std::string locale = "en")
    {
        return call_task("apply_setup", { { "input", std::move(input) }, { "locale", std::move(locale) } });
    }
    // Unlike apply, a missing answer here is recorded as a test failure and replaced by the
    // default CommandAnswer.
    [[nodiscard]] CommandAnswer restore(std::string tool, std::string locale = "en")
    {
        auto answer = call_task("restore_setup", { { "tool", std::move(tool) }, { "locale", std::move(locale) } });
        EXPECT_TRUE(answer) << "restore_setup did not answer";
        return answer.value_or(CommandAnswer {});
    }

private:
    // Declared first, so it is constructed before and destroyed after the scratch home, keychain
    // and server.
    EnvironmentGuard m_environment;
    ScratchFolder m_home;
    std::shared_ptr<platform::MemoryKeychain> m_keychain = std::make_shared<platform::MemoryKeychain>();
    LocalServer m_server;
};

} // namespace lumetra::testing_support
