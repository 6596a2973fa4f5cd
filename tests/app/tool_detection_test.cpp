/*
 * Tests detect_tools and the app-bundle search in a controlled environment: the fixture points
 * HOME and PATH at a scratch folder and clears ZDOTDIR, so only programs a test writes can be
 * found. Detection gives three entries in a fixed order. A found program is run with the single
 * argument --version, and its version is the first non-blank standard-output line of a run that
 * succeeds. A probe that fails, hangs or is killed leaves the program found but without a version.
 * A program outside PATH can still be found through the login shell's profile, and a Codex.app
 * bundle counts only for the codex entry and only when it has Contents/Info.plist.
 */
#include "app/tool_detection.hpp"

#include <gtest/gtest.h>

#include "app/commands.hpp"
#include "support/scratch_environment.hpp"

namespace lumetra::app {
namespace {

using testing_support::EnvironmentGuard;
using testing_support::ScratchFolder;
using testing_support::write_file;
using testing_support::write_program;

class ToolDetection : public testing::Test {
protected:
    // The members are built before this body runs, so the scratch folder exists here. ZDOTDIR is
    // cleared so zsh reads its startup files from HOME, where the .zprofile tests write.
    ToolDetection()
    {
        ::setenv("HOME", home().c_str(), 1);
        ::setenv("PATH", bin().c_str(), 1);
        ::unsetenv("ZDOTDIR");
        std::filesystem::create_directories(bin());
    }

    [[nodiscard]] std::filesystem::path home() const { return m_scratch / "home"; }
    [[nodiscard]] std::filesystem::path bin() const { return m_scratch / "bin"; }

    // A missing id records a failure but returns an empty DetectedTool, so the test's later
    // expectations still run and report.
    [[nodiscard]] DetectedTool detected(std::string_view id) const
    {
        for (auto const& tool : detect_tools()) {
            if (tool.id == id)
                return tool;
        }
        ADD_FAILURE() << "no entry for " << id;
        return {};
    }

    EnvironmentGuard m_environment;
    ScratchFolder m_scratch;
};

// commands::detect_tools wraps the entries as JSON; the key order and the nulls for absent values
// are fixed byte for byte.
TEST_F(ToolDetection, NothingInstalledGivesThreeEmptyEntriesInOrder)
{
    auto answer = commands::detect_tools();
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->dump(),
        R"([{"id":"claude","installed":false,"version":null,"path":null,"cliInstalled":false,"appInstalled":false,"appPath":null},)"
        R"({"id":"codex","installed":false,"version":null,"path":null,"cliInstalled":false,"appInstalled":false,"appPath":null},)"
        R"({"id":"opencode","installed":false,"version":null,"path":null,"cliInstalled":false,"appInstalled":false,"appPath":null}])");
}

// A version of nullopt means the probe must report none for that script.
struct VersionCase {
    char const* name;
    char const* script;
    std::optional<std::string> version;
};

class VersionProbe : public ToolDetection, public testing::WithParamInterface<VersionCase> { };

TEST_P(VersionProbe, ReportsTheFirstNonBlankLineOfASuccessfulRun)
{
    write_program(bin() / "opencode", GetParam().script);
    auto const tool = detected("opencode");
    EXPECT_EQ(tool.version, GetParam().version);
    // Whatever the probe gave, the program was found.
    EXPECT_EQ(tool.path, (bin() / "opencode").string());
    EXPECT_TRUE(tool.cli_installed);
    EXPECT_TRUE(tool.installed);
    EXPECT_FALSE(tool.app_installed);
}

// Leading blank lines and surrounding blanks are dropped and later lines ignored, a trailing \r is
// stripped, and an invalid byte becomes U+FFFD. Output only on stderr, a non-zero exit, a signal
// or blank-only output gives no version. The case name doubles as the gtest parameter name, so
// each name must be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, VersionProbe,
    testing::Values(VersionCase { "plain", R"(echo "1.4.2")", "1.4.2" },
        VersionCase { "two_blank_lines_then_trailing_blanks", R"(printf '\n  \t\n  0.9.1 (build 7)   \n2.0\n')",
            "0.9.1 (build 7)" },
        VersionCase { "crlf_lines", R"(printf '\r\n2.1.300 (Claude Code)\r\n')", "2.1.300 (Claude Code)" },
        VersionCase { "only_on_standard_error", R"(echo "1.0.0" >&2)", std::nullopt },
        VersionCase { "exit_status_one", "echo 1.0.0; exit 1", std::nullopt },
        VersionCase { "only_blank_lines", R"(printf ' \n\n\t\n')", std::nullopt },
        VersionCase { "killed_by_a_signal", "echo 1.0.0; kill -KILL $$", std::nullopt },
        VersionCase { "invalid_utf8_replaced", R"(printf 'v2\377\n')", "v2\uFFFD" },
        VersionCase { "gets_the_version_argument", R"([ "$1" = "--version" ] && [ "$#" = 1 ] && echo ok)", "ok" }),
    [](auto const& info) { return std::string(info.param.name); });

TEST_F(ToolDetection, AProgramThatCannotStartIsFoundWithoutAVersion)
{
    // The file is executable but not a runnable program, so the probe fails to start it. The
    // program is still reported as found, with no version.
    write_file(bin() / "claude",
        "\x7F"
        "ELF not really");
    ::chmod((bin() / "claude").c_str(), 0755);
    auto const tool = detected("claude");
    EXPECT_EQ(tool.path, (bin() / "claude").string());
    EXPECT_TRUE(tool.cli_installed);
    EXPECT_EQ(tool.version, std::nullopt);
}

// The bundle sits only under HOME's Applications. Entry index 1 is codex and shows installed
// through the app alone, with no program path or version.
TEST_F(ToolDetection, CodexAppOnlyInTheHomeFoldersApplications)
{
    write_file(home() / "Applications/Codex.app/Contents/Info.plist", "<plist/>");
    auto answer = commands::detect_tools();
    ASSERT_TRUE(answer) << answer.error();
    ASSERT_EQ(answer->size(), 3u);
    auto const bundle = (home() / "Applications/Codex.app").string();
    EXPECT_EQ((*answer)[1].dump(),
        R"({"id":"codex","installed":true,"version":null,"path":null,"cliInstalled":false,)"
        R"("appInstalled":true,"appPath":")"
            + bundle + R"("})");
    // The bundle counts for Codex only, whatever lies on disk.
    for (auto const index : { 0, 2 }) {
        EXPECT_FALSE((*answer)[index]["appInstalled"].get<bool>());
        EXPECT_TRUE((*answer)[index]["appPath"].is_null());
        EXPECT_FALSE((*answer)[index]["installed"].get<bool>());
    }
}

TEST_F(ToolDetection, CodexWithBothProgramAndApp)
{
    write_program(bin() / "codex", "echo codex-cli 0.50.0");
    write_file(home() / "Applications/Codex.app/Contents/Info.plist", "<plist/>");
    auto const tool = detected("codex");
    EXPECT_EQ(tool.version, "codex-cli 0.50.0");
    EXPECT_TRUE(tool.cli_installed);
    EXPECT_TRUE(tool.app_installed);
    EXPECT_EQ(tool.app_path, (home() / "Applications/Codex.app").string());
}

// find_codex_app tries the folders in the given order and returns the first bundle that holds
// Contents/Info.plist. An Info.plist at the bundle's root does not count, and once the system
// bundle is complete it wins over the user one.
TEST(CodexApp, ABundleWithoutInfoPlistDoesNotCountAndTheNextFolderIsTried)
{
    ScratchFolder scratch;
    auto const system = scratch / "system-applications";
    auto const user = scratch / "user-applications";
    std::filesystem::create_directories(system / "Codex.app/Contents");
    write_file(system / "Codex.app/Info.plist", "<plist/>"); // in the wrong place
    EXPECT_EQ(find_codex_app({ system, user }), std::nullopt);

    write_file(user / "Codex.app/Contents/Info.plist", "<plist/>");
    EXPECT_EQ(find_codex_app({ system, user }), (user / "Codex.app").string());

    write_file(system / "Codex.app/Contents/Info.plist", "<plist/>");
    EXPECT_EQ(find_codex_app({ system, user }), (system / "Codex.app").string());
}

TEST_F(ToolDetection, AppFoldersAreTheSystemsThenTheHomeFolders)
{
    // The system Applications folder comes first, then the one under HOME.
    EXPECT_EQ(codex_app_folders(), (std::vector<std::filesystem::path> { "/Applications", home() / "Applications" }));
}

TEST(CodexAppWithoutHome, OnlyTheSystemFolderIsSearched)
{
    if (!testing_support::can_drop_to_unlisted_user())
        GTEST_SKIP() << "needs root to run as a user without a home folder";
    // run_without_home runs the check as a user that has no home folder; then only the system
    // folder is searched.
    EXPECT_TRUE(testing_support::run_without_home(
        [] { return codex_app_folders() == std::vector<std::filesystem::path> { "/Applications" }; }));
}

TEST_F(ToolDetection, TheLoginShellFindsAProgramOutsideTheSearchFolders)
{
    // The hidden folder is not on PATH; only the login shell's .zprofile adds it, and the probe
    // then runs the program found there.
    write_program(m_scratch / "hidden" / "claude", "echo 2.1.300");
    write_file(home() / ".zprofile", "export PATH=\"" + (m_scratch / "hidden").string() + ":$PATH\"\n");
    auto const tool = detected("claude");
    EXPECT_EQ(tool.path, (m_scratch / "hidden" / "claude").string());
    EXPECT_EQ(tool.version, "2.1.300");
}

TEST_F(ToolDetection, AProbeThatNeverEndsIsKilledAndGivesNoVersion)
{
    // exec replaces the shell with sleep, so stopping the probed process stops the sleep itself.
    // The probe's time limit must end it, keeping the path without a version while the other tools
    // are still detected.
    write_program(bin() / "claude", "exec /bin/sleep 100000");
    write_program(bin() / "opencode", "echo 1.2.3");
    auto const tools = detect_tools();
    ASSERT_EQ(tools.size(), 3u);
    EXPECT_EQ(tools[0].path, (bin() / "claude").string());
    EXPECT_TRUE(tools[0].cli_installed);
    EXPECT_EQ(tools[0].version, std::nullopt);
    EXPECT_EQ(tools[2].version, "1.2.3");
}

TEST_F(ToolDetection, ALoginShellThatNeverAnswersFindsNothing)
{
    write_program(m_scratch / "hidden" / "claude", "echo 2.1.300");
    // The profile blocks after extending PATH, so the shell lookup is given up and the hidden
    // program is not reported.
    write_file(home() / ".zprofile",
        "export PATH=\"" + (m_scratch / "hidden").string() + ":$PATH\"\nexec /bin/sleep 100000\n");
    auto const tool = detected("claude");
    EXPECT_EQ(tool.path, std::nullopt);
    EXPECT_FALSE(tool.installed);
}

} // namespace
} // namespace lumetra::app
