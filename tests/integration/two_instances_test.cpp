// Two instances of the application on one home: a restore of Claude Code in one process while an
// apply runs in another, after an apply, and then one more restore. Whatever order the two take,
// the user's own model picker must be back in settings.json at the end; a restore that reads
// between the other process's writes would record the gateway's picker as the user's.
//
// CI runs a few pairs; LUMETRA_INSTANCE_PAIRS raises the count (scripts/two-instances runs 60).

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/subprocess.hpp"
#include "support/file_fixture.hpp"
#include "support/local_http.hpp"
#include "support/scratch_environment.hpp"

namespace lumetra {
namespace {

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::write_file;
using testing_support::write_program;

// The command program's steps: 2 applies Claude Code, 3 restores it.
constexpr char const* CLAUDE_APPLY = "2";
constexpr char const* CLAUDE_RESTORE = "3";
constexpr char const* USER_PICKER = R"(["opus","my-own-model"])";

long pair_count()
{
    char const* value = std::getenv("LUMETRA_INSTANCE_PAIRS");
    return value != nullptr && *value != '\0' ? std::atol(value) : 20;
}

std::vector<std::string> step_arguments(fs::path const& home, std::string const& endpoint, char const* step)
{
    return { home.string(), endpoint, step, "1", "0" };
}

fs::path command_program()
{
    return fs::path(LUMETRA_BINARY_DIR) / "command_crasher";
}

// Runs one step to its end; the text of what went wrong, or nothing.
std::string run_step(fs::path const& home, std::string const& endpoint, char const* step)
{
    auto child = platform::Child::spawn(command_program(), step_arguments(home, endpoint, step),
        { platform::Stream::null(), platform::Stream::capture(), platform::Stream::capture() });
    if (!child)
        return child.error();
    auto status = child->wait_for(std::chrono::seconds(120));
    if (!status || !*status)
        return "did not end";
    if (!(*status)->success())
        return child->captured_output() + child->captured_error();
    return {};
}

TEST(TwoInstances, RestoreBesideAnApplyLeavesTheUsersPickerBack)
{
    testing_support::EnvironmentGuard environment;
    testing_support::clear_proxy_variables();
    testing_support::ScratchFolder scratch;
    testing_support::LocalServer provider;
    provider.reply("/v1/models", testing_support::LocalReply { .body = R"({"data":[{"id":"beta"},{"id":"alpha"}]})" });
    provider.reply("/v1/model/info", testing_support::LocalReply { .body = R"({"data":[
    {"model_name":"alpha","model_info":{"mode":"chat","supports_reasoning":true,"max_input_tokens":200000}},
    {"model_name":"beta","model_info":{"mode":"chat","supports_reasoning":false}}]})" });
    std::string const endpoint = provider.origin() + "/v1";
    ASSERT_TRUE(fs::exists(command_program())) << "build the command_crasher program first";

    long const pairs = pair_count();
    long back = 0;
    for (long pair = 0; pair < pairs; ++pair) {
        fs::path const home = scratch / std::to_string(pair);
        fs::create_directories(home / "bin");
        write_program(home / "bin/claude", "echo '2.1.300 (Claude Code)'");
        write_file(home / ".claude/settings.json", std::string(R"({"modelPicker": )") + USER_PICKER + "}");

        ASSERT_EQ(run_step(home, endpoint, CLAUDE_APPLY), "");
        auto restore = platform::Child::spawn(command_program(), step_arguments(home, endpoint, CLAUDE_RESTORE),
            { platform::Stream::null(), platform::Stream::capture(), platform::Stream::capture() });
        auto apply = platform::Child::spawn(command_program(), step_arguments(home, endpoint, CLAUDE_APPLY),
            { platform::Stream::null(), platform::Stream::capture(), platform::Stream::capture() });
        ASSERT_TRUE(restore && apply);
        for (auto* child : { &*restore, &*apply }) {
            auto status = child->wait_for(std::chrono::seconds(120));
            ASSERT_TRUE(status && *status) << "a command did not end";
            EXPECT_TRUE((*status)->success()) << child->captured_output() << child->captured_error();
        }
        ASSERT_EQ(run_step(home, endpoint, CLAUDE_RESTORE), "");

        auto const settings = nlohmann::json::parse(read_file(home / ".claude/settings.json"), nullptr, false);
        if (settings.is_object()
            && settings.value("modelPicker", nlohmann::json()) == nlohmann::json::parse(USER_PICKER))
            ++back;
        else
            ADD_FAILURE() << "pair " << pair << ": " << settings.dump();
    }
    std::cout << "the user's picker back after " << back << " of " << pairs << " pairs\n";
    EXPECT_EQ(back, pairs);
}

} // namespace
} // namespace lumetra
