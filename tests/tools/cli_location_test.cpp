#include "tools/cli_location.hpp"

#include <gtest/gtest.h>

#include "support/scratch_environment.hpp"

namespace lumetra::tools {
namespace {

using Paths = std::vector<std::filesystem::path>;
using testing_support::EnvironmentGuard;
using testing_support::ScratchFolder;
using testing_support::write_file;
using testing_support::write_program;

// A name no real program on the machine has, so the system folders and the login shell cannot
// find one by accident.
constexpr char const* PROGRAM = "lumetra-fake-tool";

class CliLocation : public testing::Test {
protected:
    CliLocation()
    {
        ::setenv("HOME", m_scratch.path().c_str(), 1);
        ::unsetenv("ZDOTDIR"); // the login shell must read its start-up files from this home
    }

    [[nodiscard]] std::filesystem::path home() const { return m_scratch.path(); }

    EnvironmentGuard m_environment;
    ScratchFolder m_scratch;
};

Paths home_and_system_dirs(std::filesystem::path const& home)
{
    Paths dirs;
    for (auto const* dir : { ".local/bin", ".opencode/bin", ".claude/local", ".bun/bin", ".cargo/bin", ".volta/bin",
             ".deno/bin", ".npm-global/bin", "bin" })
        dirs.push_back(home / dir);
    return dirs;
}

Paths const SYSTEM_DIRS { "/opt/homebrew/bin", "/usr/local/bin", "/usr/bin", "/bin" };

Paths concat(std::initializer_list<Paths> parts)
{
    Paths all;
    for (auto const& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

TEST_F(CliLocation, SearchFoldersComeFromPathThenHomeThenNodeVersionsThenTheSystem)
{
    ::setenv("PATH", "/a::/b:/a", 1);
    auto const versions = home() / ".nvm/versions/node";
    std::filesystem::create_directories(versions / "v20.1.0");
    std::filesystem::create_directories(versions / "v22.3.0");
    write_file(versions / "not-a-folder", ""); // entries are not checked to be folders
    Paths listed; // in the file system's own order, not sorted
    for (auto const& entry : std::filesystem::directory_iterator(versions))
        listed.push_back(entry.path() / "bin");

    EXPECT_EQ(
        cli_search_dirs(), concat({ { "/a", "", "/b", "/a" }, home_and_system_dirs(home()), listed, SYSTEM_DIRS }));
}

TEST_F(CliLocation, AnUnsetPathGivesNoEntryAndAnEmptyOneGivesOneEmptyEntry)
{
    write_file(home() / ".nvm/versions/node", "a file cannot be listed");
    ::unsetenv("PATH");
    EXPECT_EQ(cli_search_dirs(), concat({ home_and_system_dirs(home()), SYSTEM_DIRS }));
    ::setenv("PATH", "", 1);
    EXPECT_EQ(cli_search_dirs(), concat({ { "" }, home_and_system_dirs(home()), SYSTEM_DIRS }));
}

TEST(CliLocationWithoutHome, UsesPathAndTheSystemFoldersOnly)
{
    if (!testing_support::can_drop_to_unlisted_user())
        GTEST_SKIP() << "needs root to run as a user without a home folder";
    EnvironmentGuard environment;
    ::setenv("PATH", "/only/this", 1);
    EXPECT_TRUE(testing_support::run_without_home([] {
        return cli_search_dirs() == concat({ { "/only/this" }, SYSTEM_DIRS });
    }));
}

// What the first of two folders holds under the program's name; the second always holds an
// executable program.
enum class FirstEntry { NotExecutable, Folder, SymbolicLink, OtherExecuteBitOnly, Nothing };

struct LocateCase {
    char const* name;
    FirstEntry first;
    bool found_in_first;
};

class LocateExecutable : public CliLocation, public testing::WithParamInterface<LocateCase> { };

TEST_P(LocateExecutable, TakesTheFirstRegularFileWithAnExecuteBit)
{
    auto const first = home() / "first";
    auto const second = home() / "second";
    std::filesystem::create_directories(first);
    write_program(second / PROGRAM, "echo second");
    switch (GetParam().first) {
    case FirstEntry::NotExecutable:
        write_program(first / PROGRAM, "echo first", 0644);
        break;
    case FirstEntry::Folder:
        std::filesystem::create_directories(first / PROGRAM);
        ::chmod((first / PROGRAM).c_str(), 0755);
        break;
    case FirstEntry::SymbolicLink:
        write_program(home() / "elsewhere" / "real-program", "echo linked");
        std::filesystem::create_symlink(home() / "elsewhere" / "real-program", first / PROGRAM);
        break;
    case FirstEntry::OtherExecuteBitOnly:
        write_program(first / PROGRAM, "echo first", 0601);
        break;
    case FirstEntry::Nothing:
        break;
    }
    auto const expected = (GetParam().found_in_first ? first : second) / PROGRAM;
    EXPECT_EQ(locate_executable(PROGRAM, { home() / "missing", first, second }), expected.string());
}

INSTANTIATE_TEST_SUITE_P(Cases, LocateExecutable,
    testing::Values(LocateCase { "no_execute_bit", FirstEntry::NotExecutable, false },
        LocateCase { "folder_with_the_name", FirstEntry::Folder, false },
        LocateCase { "symbolic_link_reported_by_its_own_path", FirstEntry::SymbolicLink, true },
        LocateCase { "execute_bit_for_others_only", FirstEntry::OtherExecuteBitOnly, true },
        LocateCase { "nothing_in_the_first", FirstEntry::Nothing, false }),
    [](auto const& info) { return std::string(info.param.name); });

TEST_F(CliLocation, APathBeginningWithAColonFindsTheBareNameInTheWorkingFolder)
{
    write_program(home() / "work" / PROGRAM, "echo here");
    std::filesystem::current_path(home() / "work");
    ::setenv("PATH", (":" + (home() / "later").string()).c_str(), 1);
    write_program(home() / "later" / PROGRAM, "echo later");
    EXPECT_EQ(locate_executable(PROGRAM, cli_search_dirs()), PROGRAM);
}

struct LoginShellCase {
    char const* name;
    char const* profile; // `.zprofile` of the home folder; {hidden} stands for a folder with the program
    std::optional<std::string> expected; // {hidden} likewise
};

std::string with_hidden(std::string text, std::filesystem::path const& hidden)
{
    for (auto at = text.find("{hidden}"); at != std::string::npos; at = text.find("{hidden}"))
        text.replace(at, 8, hidden.string());
    return text;
}

class LoginShellFallback : public CliLocation, public testing::WithParamInterface<LoginShellCase> { };

TEST_P(LoginShellFallback, TakesTheFirstAbsolutePathLineOfASuccessfulShell)
{
    auto const hidden = home() / "only-the-shell-knows";
    write_program(hidden / PROGRAM, "echo hidden");
    write_file(home() / ".zprofile", with_hidden(GetParam().profile, hidden));
    auto const found = locate_executable(PROGRAM, { home() / "empty" });
    if (GetParam().expected)
        EXPECT_EQ(found, with_hidden(*GetParam().expected, hidden));
    else
        EXPECT_EQ(found, std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(Cases, LoginShellFallback,
    testing::Values(
        LoginShellCase { "path_of_the_login_shell", "export PATH=\"{hidden}:$PATH\"\n", "{hidden}/lumetra-fake-tool" },
        LoginShellCase { "line_without_slash_passed_over", "echo 'Welcome back'\nexport PATH=\"{hidden}:$PATH\"\n",
            "{hidden}/lumetra-fake-tool" },
        LoginShellCase { "blanks_and_carriage_return_removed",
            "printf '  \\n\\t /opt/tools/lumetra-fake-tool  \\r\\n'\nexport PATH=\"{hidden}:$PATH\"\n",
            "/opt/tools/lumetra-fake-tool" },
        LoginShellCase { "alias_is_not_a_path", "alias lumetra-fake-tool='echo hi'\n", std::nullopt },
        LoginShellCase { "failing_shell_gives_nothing", "echo /printed/but/not/found\n", std::nullopt },
        LoginShellCase { "nowhere", "", std::nullopt }),
    [](auto const& info) { return std::string(info.param.name); });

TEST_F(CliLocation, TheNameReachesTheShellAsOneWordNeverAsCommands)
{
    auto const marker = home() / "ran";
    for (std::string const& name :
        std::vector<std::string> { "x; touch " + marker.string(), "$(touch " + marker.string() + ")",
            "`touch " + marker.string() + "`", "x' ; touch '" + marker.string() }) {
        EXPECT_EQ(locate_executable(name, {}), std::nullopt) << name;
        EXPECT_FALSE(std::filesystem::exists(marker)) << name;
    }
}

// The callers that go on to run the program (MCP commands, apply's version check and catalog probe)
// wait for a login shell that takes longer than detection would; one past the limit is still killed.
TEST_F(CliLocation, ResolvingWaitsForASlowLoginShellThatDetectionGivesUpOn)
{
    auto const hidden = home() / "only-the-shell-knows";
    write_program(hidden / "claude", "echo tool");
    write_file(home() / ".zprofile", "/bin/sleep 6\nexport PATH=\"" + hidden.string() + ":$PATH\"\n");
    ::setenv("PATH", (home() / "empty").c_str(), 1);
    EXPECT_EQ(resolve_tool_cli("claude"), (hidden / "claude").string());
    EXPECT_EQ(locate_executable("claude", {}, DETECTION_SHELL_LIMIT), std::nullopt);
}

TEST_F(CliLocation, ResolvesOnlyClaudeAndCodex)
{
    for (auto const* program : { "claude", "codex", "opencode" })
        write_program(home() / "tools" / program, "echo tool");
    ::setenv("PATH", (home() / "tools").c_str(), 1);
    EXPECT_EQ(resolve_tool_cli("claude"), (home() / "tools/claude").string());
    EXPECT_EQ(resolve_tool_cli("codex"), (home() / "tools/codex").string());
    EXPECT_EQ(resolve_tool_cli("opencode"), std::nullopt);
    EXPECT_EQ(resolve_tool_cli("Claude"), std::nullopt);
}

struct LinesCase {
    char const* name;
    std::string_view text;
    std::vector<std::string_view> lines;
};

class OutputLines : public testing::TestWithParam<LinesCase> { };

TEST_P(OutputLines, SplitAtLineFeedsDroppingOneCarriageReturn)
{
    EXPECT_EQ(split_output_lines(GetParam().text), GetParam().lines);
}

INSTANTIATE_TEST_SUITE_P(Cases, OutputLines,
    testing::Values(LinesCase { "empty", "", {} }, LinesCase { "no_line_feed", "a", { "a" } },
        LinesCase { "final_line_feed", "a\n", { "a" } },
        LinesCase { "crlf_and_empty_line", "a\r\n\r\nb", { "a", "", "b" } },
        LinesCase { "only_one_carriage_return_dropped", "a\r\r\n", { "a\r" } },
        LinesCase { "two_empty_lines", "\n\n", { "", "" } }),
    [](auto const& info) { return std::string(info.param.name); });

} // namespace
} // namespace lumetra::tools
