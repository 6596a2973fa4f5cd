/*
 * Exercises how the Codex settings are written under a scratch HOME: config.toml, the model
 * catalog JSON beside it, and the ownership record that remembers which catalog the user had
 * before. The helpers build a SetupInput. They then call either the bare apply step
 * (write_codex_config) or the whole write_tool_setup path, which adds the generic failure text and
 * the legacy-environment cleanup. The CodexHome fixture points HOME and PATH at scratch folders
 * and snapshots every file, so refusal, fault and rollback tests can demand that nothing changed
 * byte for byte. Parameterized suites cover provider-table shapes, refused inputs, disk faults
 * injected through FileSystemOverride and the template program found on PATH.
 */
#include "config/codex_config.hpp"

#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "config/codex_catalog.hpp"
#include "platform/fs.hpp"
#include "platform/subprocess.hpp"
#include "support/fault_injecting_file_system.hpp"
#include "support/file_fixture.hpp"
#include "support/scratch_environment.hpp"

namespace lumetra::config {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using provider::ModelMeta;
using testing::HasSubstr;
using testing::StartsWith;
using testing_support::EnvironmentGuard;
using testing_support::FaultInjectingFileSystem;
using testing_support::read_file;
using testing_support::ScratchFolder;
using testing_support::write_file;
using testing_support::write_program;

// The only text a caller of setup_codex gets for a failed English apply; the specific cause goes
// to stderr instead, as the failing-write test checks.
constexpr std::string_view GENERIC_ENGLISH
    = "Could not update the tool settings. Check the existing configuration and try again.";
// Korean counterpart of the generic text, expected when Language::Korean is passed and the apply
// step fails.
constexpr std::string_view GENERIC_KOREAN
    = "도구 설정을 변경하지 못했습니다. 기존 설정을 확인한 뒤 다시 시도해 주세요.";
// The base URL as it appears in config.toml; the setup test passes it with a trailing slash and
// still expects exactly this value.
constexpr std::string_view BASE_URL = "https://gw.example/v1";

// Builds catalog metadata with only an id and free-form catalog fields; an omitted field set
// becomes an empty JSON object rather than null.
ModelMeta record(std::string id, json fields = json::object())
{
    ModelMeta meta;
    meta.id = std::move(id);
    meta.catalog_fields = std::move(fields);
    return meta;
}

// m1 carries a context window and m2 does not, so with no template program m2 is the one model
// given a default context: the new-config test expects 2 models and 1 default context.
std::vector<ModelMeta> verified_models()
{
    return { record("m1", { { "display_name", "Model One" }, { "context_window", 128000 } }), record("m2") };
}

// What the apply step wrote, in the two parts it always has for Codex.
struct CodexWrite {
    // Where config.toml went and its backup, if any.
    ConfigWriteResult config;
    // Catalog path, its backup, the model count and how many models got a default context window,
    // in that order as the new-config test builds it.
    CatalogWriteResult catalog;
};

// Packs the arguments into a SetupInput in the field order the store expects, always for the Codex
// tool.
store::SetupInput codex_input(std::string_view endpoint, std::string_view api_key, std::string_view model,
    bool requires_openai_auth, std::vector<std::string> const& ids)
{
    return { store::Tool::Codex, std::string(endpoint), std::string(api_key), std::string(model), requires_openai_auth,
        ids };
}

// The apply step alone: its failures are the detail texts.
Result<CodexWrite> write_codex(std::string_view endpoint, std::string_view api_key, std::string_view model,
    bool requires_openai_auth, std::vector<std::string> const& ids, std::vector<ModelMeta> const& models)
{
    // Tests pass the raw endpoint here; normalising it is left to the setup path, which
    // setup_codex exercises.
    auto const input = codex_input(endpoint, api_key, model, requires_openai_auth, ids);
    // LUMETRA_TRY returns early with the step's own detail text, so tests can compare exact error
    // strings rather than the generic one.
    LUMETRA_TRY(written, write_codex_config(ApplyRequest { input, models, store::Language::English }));
    // Both parts are optional in the step's result; a Codex write missing either is turned into a
    // failure so callers can use the fields without checking.
    if (!written->config || !written->catalog)
        return fail("the Codex step left out config.toml or the catalog");
    return CodexWrite { std::move(*written->config), std::move(*written->catalog) };
}

// The file part of an apply: the step, the generic text on failure, then the cleanup, whose notes
// gather in `notes`.
Result<SetupResult> setup_codex(std::string_view endpoint, std::string_view api_key, std::string_view model,
    bool requires_openai_auth, std::vector<std::string> const& ids, std::vector<ModelMeta> const& models,
    store::Language language, Notes& notes)
{
    // Same input as write_codex, but this path goes through codex_writer and write_tool_setup,
    // which add the generic text and the cleanup.
    auto const input = codex_input(endpoint, api_key, model, requires_openai_auth, ids);
    auto written = write_tool_setup(codex_writer(), ApplyRequest { input, models, language });
    // Notes are copied only on success, so failure tests can require that `notes` stays empty.
    if (written)
        notes.insert(notes.end(), written->notes.begin(), written->notes.end());
    return written;
}

// The file must read as TOML with our editor and with Python's own reader.
void expect_parses_everywhere(fs::path const& path)
{
    // Checks the file as written on disk, not the text the writer meant to produce.
    std::string const text = read_file(path);
    auto const ours = toml::parse(text);
    EXPECT_TRUE(ours) << path << ": " << (ours ? "" : ours.error());
    // Runs the system python3 with tomllib as a second, independent parser; if python3 cannot be
    // started, the ASSERT stops the test rather than passing silently.
    auto const python = platform::run_captured(
        "/usr/bin/python3", { "-c", "import sys,tomllib; tomllib.load(open(sys.argv[1],\"rb\"))", path.string() });
    ASSERT_TRUE(python) << python.error();
    // A parse error in Python shows as a failing exit status with the traceback in the captured
    // error stream.
    EXPECT_TRUE(python->status.success()) << path << ": " << python->error;
}

// What config.toml shows of the application's entries, for the backup rule: the provider table in
// every form TOML gives it, and look-alikes that are no table at all.
struct OwnEntriesCase {
    // Label used as the generated test name.
    std::string_view name;
    // config.toml text to classify.
    std::string_view text;
    // None when no managed table is found, Some when the table exists but holds something the
    // apply did not write, Certain when it looks wholly written by the apply.
    OwnEntries expected;
};

// Plain parameterized test with no filesystem fixture, since codex_own_entries works on text or a
// parsed document.
class CodexOwnEntries : public testing::TestWithParam<OwnEntriesCase> { };

TEST_P(CodexOwnEntries, ReadFromTheParsedDocument)
{
    auto const& test = GetParam();
    // Both overloads must agree: the one that takes raw text and the one that takes an already
    // parsed document.
    EXPECT_EQ(codex_own_entries(test.text), test.expected);
    auto document = parse_codex_config(test.text);
    // Text that does not parse (the not_toml case) can only be checked through the text overload.
    if (document) {
        EXPECT_EQ(codex_own_entries(*document), test.expected);
    }
}

// From the cases: a string experimental_bearer_token with the selection absent or set to lumetra
// is Certain in header, dotted or inline form. Foreign content such as env_key, a headers
// sub-table, a non-string key, another selection, a table-valued selection or a compaction limit
// makes it Some. Comments, quoted look-alike keys and other providers are None.
INSTANTIATE_TEST_SUITE_P(Cases, CodexOwnEntries,
    testing::Values(OwnEntriesCase { "empty", "", OwnEntries::None },
        OwnEntriesCase { "not_toml", "[model_providers.lumetra]\nname = \n", OwnEntries::None },
        OwnEntriesCase { "other_provider", "[model_providers.other]\nname = \"Other\"\n", OwnEntries::None },
        OwnEntriesCase { "look_alikes",
            "# [model_providers.lumetra]\nnote = \"[model_providers.lumetra]\"\n'model_providers.lumetra' = 1\n",
            OwnEntries::None },
        OwnEntriesCase { "header_as_applied",
            "model_provider = \"lumetra\"\n[model_providers.lumetra]\nname = \"Lumetra\"\nbase_url = "
            "\"http://x/v1\"\nwire_api = \"responses\"\nexperimental_bearer_token = \"k\"\n",
            OwnEntries::Certain },
        OwnEntriesCase { "selection_absent",
            "# mine\n[model_providers.lumetra]\nexperimental_bearer_token = \"k\"\nrequires_openai_auth = true\n",
            OwnEntries::Certain },
        OwnEntriesCase { "dotted_keys",
            "model_provider = \"lumetra\"\nmodel_providers.lumetra.name = \"Lumetra\"\n"
            "model_providers.lumetra.experimental_bearer_token = \"k\"\n",
            OwnEntries::Certain },
        OwnEntriesCase { "inline_table",
            "model_providers = { lumetra = { name = \"Lumetra\", experimental_bearer_token = \"k\" } }\n",
            OwnEntries::Certain },
        OwnEntriesCase { "dotted_inside_parent",
            "[model_providers]\nlumetra.experimental_bearer_token = \"k\"\nlumetra.env_key = \"E\"\n",
            OwnEntries::Some },
        OwnEntriesCase {
            "key_not_a_string", "[model_providers.lumetra]\nexperimental_bearer_token = 1\n", OwnEntries::Some },
        OwnEntriesCase { "no_key", "[model_providers.lumetra]\nname = \"Lumetra\"\n", OwnEntries::Some },
        OwnEntriesCase { "other_selection",
            "model_provider = \"openai\"\n[model_providers.lumetra]\nexperimental_bearer_token = \"k\"\n",
            OwnEntries::Some },
        OwnEntriesCase { "selection_is_a_table",
            "[model_provider]\nid = \"lumetra\"\n[model_providers.lumetra]\nexperimental_bearer_token = \"k\"\n",
            OwnEntries::Some },
        OwnEntriesCase { "compact_limit",
            "model_auto_compact_token_limit = 5\n[model_providers.lumetra]\nexperimental_bearer_token = \"k\"\n",
            OwnEntries::Some },
        OwnEntriesCase { "array_of_tables", "[[model_providers.lumetra]]\nname = \"Lumetra\"\n", OwnEntries::Some },
        OwnEntriesCase { "a_value", "model_providers.lumetra = \"x\"\n", OwnEntries::Some },
        OwnEntriesCase { "nested_table_of_the_user",
            "[model_providers.lumetra]\nexperimental_bearer_token = \"k\"\n[model_providers.lumetra.headers]\n"
            "x = \"y\"\n",
            OwnEntries::Some }),
    [](auto const& info) { return std::string(info.param.name); });

// Each test gets its own scratch home and a bin folder as the whole PATH, so no real codex program
// or real settings can be found.
class CodexHome : public testing::Test {
protected:
    CodexHome()
    {
        // Both folders must exist before the apply resolves ~/.codex and before tests drop
        // programs into bin.
        fs::create_directories(m_home);
        fs::create_directories(m_bin);
        ::setenv("HOME", m_home.c_str(), 1);
        ::setenv("PATH", m_bin.c_str(), 1);
        ::unsetenv("CODEX_HOME");
    }

    // config.toml is always resolved from HOME here; CODEX_HOME is cleared in the constructor and
    // ignored, as one test checks.
    [[nodiscard]] fs::path config_path() const { return m_home / ".codex" / "config.toml"; }
    // The catalog sits in model-catalogs beside config.toml, the layout catalog_paths produces.
    [[nodiscard]] fs::path catalog_path() const { return m_home / ".codex" / "model-catalogs" / "lumetra-models.json"; }
    [[nodiscard]] fs::path state_path() const
    {
        // The ownership record shares the catalog's folder, so both can be found from config.toml
        // alone.
        return m_home / ".codex" / "model-catalogs" / "lumetra-models-state.json";
    }

    // Defaults match the most common case: model m1 of ids m1 and m2, OpenAI auth on, key sk-test.
    Result<CodexWrite> apply(std::string_view model = "m1", bool requires_openai_auth = true,
        std::string_view api_key = "sk-test", std::vector<std::string> const& ids = { "m1", "m2" })
    {
        // verified_models is always the metadata here; tests that need other models call
        // write_codex directly.
        auto written = write_codex(BASE_URL, api_key, model, requires_openai_auth, ids, verified_models());
        if (written)
            expect_parses_everywhere(config_path());
        return written;
    }

    // Applies and fails the test unless it went through.
    CodexWrite applied(std::string_view model = "m1", bool requires_openai_auth = true)
    {
        auto written = apply(model, requires_openai_auth);
        // EXPECT rather than ASSERT so the helper can return; on failure an empty CodexWrite lets
        // the caller keep running and report more mismatches.
        EXPECT_TRUE(written) << written.error();
        return written ? *written : CodexWrite {};
    }

    // Parses the record fresh from disk each time, so a test sees exactly what the last apply
    // left.
    [[nodiscard]] json state() const { return json::parse(read_file(state_path())); }
    [[nodiscard]] json catalog() const { return json::parse(read_file(catalog_path())); }

    // Every file under the home folder with its bytes.
    [[nodiscard]] std::map<std::string, std::string> home_files() const
    {
        std::map<std::string, std::string> files;
        for (auto const& entry : fs::recursive_directory_iterator(m_home)) {
            // Folders are skipped, so an empty model-catalogs folder left behind would not count
            // as a change.
            if (entry.is_regular_file())
                files[fs::relative(entry.path(), m_home).string()] = read_file(entry.path());
        }
        return files;
    }

    void write_config(std::string_view text) { write_file(config_path(), text); }

    // Declared first, so it is built before the constructor body changes HOME and PATH and
    // destroyed after the scratch folder.
    EnvironmentGuard m_environment;
    ScratchFolder m_scratch;
    // Initialised from m_scratch, which is declared just above; reordering these members would
    // read an unbuilt folder.
    fs::path m_home = m_scratch / "home";
    fs::path m_bin = m_scratch / "bin";
};

TEST_F(CodexHome, NewConfigHoldsOnlyTheProviderSetup)
{
    auto const written = applied();
    std::string const catalog_text = catalog_path().string();
    // A fresh file holds only the three top-level keys and the provider table, in this order, with
    // the catalog path as the model_catalog_json value.
    EXPECT_EQ(read_file(config_path()),
        fmt::format(R"(model = "m1"
model_provider = "lumetra"
model_catalog_json = "{}"

[model_providers.lumetra]
name = "Lumetra"
base_url = "https://gw.example/v1"
wire_api = "responses"
experimental_bearer_token = "sk-test"
requires_openai_auth = true
)",
            catalog_text));
    // With no earlier config there was no user catalog, so previousCatalog is null; the record has
    // no final newline.
    EXPECT_EQ(read_file(state_path()),
        fmt::format(
            "{{\n  \"version\": 1,\n  \"managedPath\": \"{}\",\n  \"previousCatalog\": null\n}}", catalog_text));

    // No template program is on PATH, so the expected catalog is built without one (nullopt) from
    // the same ids and metadata.
    auto const expected_catalog = build_codex_catalog("m1", { "m1", "m2" }, std::nullopt, verified_models());
    ASSERT_TRUE(expected_catalog);
    EXPECT_EQ(read_file(catalog_path()), expected_catalog->text);

    // No backup because there was no earlier config.toml.
    EXPECT_EQ(written.config, (ConfigWriteResult { config_path().string(), std::nullopt }));
    // 2 models written, 1 given a default context window (m2, which has no context_window field).
    EXPECT_EQ(written.catalog, (CatalogWriteResult { catalog_text, std::nullopt, 2, 1 }));
    // All three files end up owner read and write only, since the config holds the bearer token.
    for (auto const& path : { config_path(), catalog_path(), state_path() })
        EXPECT_EQ(fs::status(path).permissions(), fs::perms::owner_read | fs::perms::owner_write) << path;
}

TEST_F(CodexHome, WithoutOpenaiAuthTheFlagIsLeftOut)
{
    // requires_openai_auth false is left out rather than written as false.
    applied("m1", false);
    EXPECT_THAT(read_file(config_path()), testing::Not(HasSubstr("requires_openai_auth")));
}

// A configuration of the usual shape: comments, profiles, other providers, MCP servers, arrays of
// tables and an earlier Lumetra entry with keys that must go.
constexpr std::string_view REAL_WORLD = R"(# Codex settings, kept in dotfiles
model = "gpt-5" # the usual one
model_provider = "openai"
model_auto_compact_token_limit = 200000
approval_policy = "on-request"

[profiles.work]
model = "o3"
model_provider = "azure"

[model_providers.azure]
name = "Azure"
base_url = "https://example.openai.azure.com/openai"
env_key = "AZURE_OPENAI_API_KEY"
query_params = { api-version = "2025-04-01-preview" }

[model_providers.lumetra]
# old display name
name = "Old"
base_url = "https://old.example/v1" # previous gateway
env_key = "LUMETRA_KEY"
# how to log in
auth = { command = "print-token" }
requires_openai_auth = true
stream_idle_timeout_ms = 300000

[mcp_servers.docs]
command = "npx"
args = ["-y", "docs-mcp"] # pinned later

[[skills.config]]
path = "/opt/skills/a"
enabled = true

[[skills.config]]
path = "/opt/skills/b"
)";

// The apply edits in place: model and model_provider keep their lines but lose trailing comments,
// the compaction limit goes, and model_catalog_json follows the last top-level key. In the managed
// table, name and base_url keep their places, stream_idle_timeout_ms stays, env_key, auth and the
// auth flag go with their comments, and new keys are added at the end.
TEST_F(CodexHome, RealWorldConfigChangesOnlyTheManagedKeys)
{
    write_config(REAL_WORLD);
    auto const written = applied("m1", false);
    // Doubled braces are fmt escapes for the inline table; everything outside the managed keys
    // must come out as it was.
    EXPECT_EQ(read_file(config_path()),
        fmt::format(R"(# Codex settings, kept in dotfiles
model = "m1"
model_provider = "lumetra"
approval_policy = "on-request"
model_catalog_json = "{}"

[profiles.work]
model = "o3"
model_provider = "azure"

[model_providers.azure]
name = "Azure"
base_url = "https://example.openai.azure.com/openai"
env_key = "AZURE_OPENAI_API_KEY"
query_params = {{ api-version = "2025-04-01-preview" }}

[model_providers.lumetra]
name = "Lumetra"
base_url = "https://gw.example/v1"
stream_idle_timeout_ms = 300000
wire_api = "responses"
experimental_bearer_token = "sk-test"

[mcp_servers.docs]
command = "npx"
args = ["-y", "docs-mcp"] # pinned later

[[skills.config]]
path = "/opt/skills/a"
enabled = true

[[skills.config]]
path = "/opt/skills/b"
)",
            catalog_path().string()));
    // The backup holds the file exactly as the user had it before this apply.
    ASSERT_TRUE(written.config.backup);
    EXPECT_EQ(read_file(*written.config.backup), REAL_WORLD);
}

// Many tables the apply does not touch come out byte for byte, after the same top-level
// edits as in a small file.
TEST_F(CodexHome, LargeConfigKeepsEveryUntouchedByte)
{
    // Builds at least 400,000 bytes of projects and MCP tables, each with comments and inline
    // tables, to show the edits do not reformat large files.
    std::string body;
    for (int index = 0; body.size() < 400'000; ++index)
        body += fmt::format(
            "\n# project {0}\n[projects.\"/home/user/work/project-{0}\"]\ntrust_level = \"trusted\"\n"
            "[mcp_servers.server-{0}]\nargs = [\"-y\", \"@example/s-{0}\"] # pinned\nenv = {{ LEVEL = {0} }}\n",
            index);
    // The body starts with a newline, so after the three top-level keys the expected text has the
    // body unchanged, then a blank line and the new provider table.
    write_config("model = \"old\"\n" + body);
    applied("m1", false);
    EXPECT_EQ(read_file(config_path()),
        fmt::format("model = \"m1\"\nmodel_provider = \"lumetra\"\nmodel_catalog_json = \"{}\"\n{}\n"
                    "[model_providers.lumetra]\nname = \"Lumetra\"\nbase_url = \"https://gw.example/v1\"\n"
                    "wire_api = \"responses\"\nexperimental_bearer_token = \"sk-test\"\n",
            catalog_path().string(), body));
}

// A file with another provider gets the managed table appended after it, leaving the comment and
// the other table as they were.
TEST_F(CodexHome, OtherProvidersOnlyGetTheLumetraTableAfterThem)
{
    constexpr std::string_view before = R"(model = "llama3"

# Local models
[model_providers.ollama]
name = "Ollama"
base_url = "http://localhost:11434/v1"
)";
    write_config(before);
    applied();
    EXPECT_EQ(read_file(config_path()),
        fmt::format(R"(model = "m1"
model_provider = "lumetra"
model_catalog_json = "{}"

# Local models
[model_providers.ollama]
name = "Ollama"
base_url = "http://localhost:11434/v1"

[model_providers.lumetra]
name = "Lumetra"
base_url = "https://gw.example/v1"
wire_api = "responses"
experimental_bearer_token = "sk-test"
requires_openai_auth = true
)",
            catalog_path().string()));
}

struct ShapeCase {
    std::string_view name;
    std::string_view before;
    std::string_view after; // {} stands for the catalog path
};

class CodexProviderShapes : public CodexHome, public testing::WithParamInterface<ShapeCase> { };

// Tables written in the other forms TOML allows are edited in their own form.
TEST_P(CodexProviderShapes, KeepTheFormTheUserChose)
{
    // Each case's expected text uses {} for the catalog path, filled in at run time since the
    // scratch folder differs per run.
    auto const& param = GetParam();
    write_config(param.before);
    applied("m1", false);
    EXPECT_EQ(read_file(config_path()), fmt::format(fmt::runtime(param.after), catalog_path().string()));
}

// DottedProviders: a top-level dotted key stays before the new top-level keys. DottedLumetra: an
// existing dotted table is rewritten as dotted keys under [model_providers]. EmptyProvidersHeader:
// the empty parent header stays and the managed table follows it.
INSTANTIATE_TEST_SUITE_P(Cases, CodexProviderShapes,
    testing::Values(ShapeCase { "DottedProviders", "model_providers.ollama.name = \"Ollama\"\n",
                        "model_providers.ollama.name = \"Ollama\"\nmodel = \"m1\"\nmodel_provider = \"lumetra\"\n"
                        "model_catalog_json = \"{}\"\n\n[model_providers.lumetra]\nname = \"Lumetra\"\n"
                        "base_url = \"https://gw.example/v1\"\nwire_api = \"responses\"\nexperimental_bearer_token = "
                        "\"sk-test\"\n" },
        ShapeCase { "DottedLumetra", "[model_providers]\nlumetra.name = \"Old\"\nlumetra.env_key = \"K\"\n",
            "model = \"m1\"\nmodel_provider = \"lumetra\"\nmodel_catalog_json = \"{}\"\n\n[model_providers]\n"
            "lumetra.name = \"Lumetra\"\nlumetra.base_url = \"https://gw.example/v1\"\nlumetra.wire_api = "
            "\"responses\"\n"
            "lumetra.experimental_bearer_token = \"sk-test\"\n" },
        ShapeCase { "EmptyProvidersHeader", "[model_providers]\n",
            "model = \"m1\"\nmodel_provider = \"lumetra\"\nmodel_catalog_json = \"{}\"\n\n[model_providers]\n\n"
            "[model_providers.lumetra]\nname = \"Lumetra\"\nbase_url = \"https://gw.example/v1\"\n"
            "wire_api = \"responses\"\nexperimental_bearer_token = \"sk-test\"\n" }),
    [](auto const& info) { return std::string(info.param.name); });

// Keys that must go are taken out whole when they are written as tables of their own: header tables
// with sub-tables and arrays of tables alike, with the comments above their headers.
TEST_F(CodexHome, KeysWrittenAsTablesAreRemovedWhole)
{
    // Removed keys appear here as a header table, header sub-tables with a deeper sub-table, and
    // an array of tables, with comments above two headers.
    write_config(R"(# mine
model = "gpt-5"

[model_auto_compact_token_limit]
tokens = 1

[model_providers.lumetra]
name = "Old"
stream_idle_timeout_ms = 300000

# token helper
[model_providers.lumetra.auth]
command = "tok"

[model_providers.lumetra.auth.extra]
timeout = 5

[[model_providers.lumetra.env_key]]
name = "K"

# docs server
[mcp_servers.docs]
command = "npx"
)");
    // Defaults turn on OpenAI auth, so requires_openai_auth is written at the end of the managed
    // table.
    applied();
    // The removed tables leave blank lines but no bytes of their own; the comment above the docs
    // server, which belongs to a kept table, stays.
    EXPECT_EQ(read_file(config_path()),
        fmt::format(R"(# mine
model = "m1"
model_provider = "lumetra"
model_catalog_json = "{}"


[model_providers.lumetra]
name = "Lumetra"
stream_idle_timeout_ms = 300000
base_url = "https://gw.example/v1"
wire_api = "responses"
experimental_bearer_token = "sk-test"
requires_openai_auth = true



# docs server
[mcp_servers.docs]
command = "npx"
)",
            catalog_path().string()));
}

// Re-applying the same inputs leaves every file identical and makes no new backup of the config or
// the catalog.
TEST_F(CodexHome, SecondApplyWithTheSameInputsChangesNothing)
{
    write_config(REAL_WORLD);
    applied();
    auto const first = home_files();
    auto const again = applied();
    EXPECT_EQ(home_files(), first);
    EXPECT_FALSE(again.config.backup);
    EXPECT_FALSE(again.catalog.backup);
}

// config.toml is a symlink into a dotfiles folder: the target is rewritten and the link stays, the
// backup sits beside the target, but the catalog still goes under ~/.codex.
TEST_F(CodexHome, LinkedConfigIsWrittenThroughTheLinkAndTheCatalogStaysBesideIt)
{
    fs::path const dotfiles = m_scratch / "dotfiles" / "codex.toml";
    write_file(dotfiles, "model = \"x\"\n");
    fs::create_directories(config_path().parent_path());
    fs::create_symlink(dotfiles, config_path());
    auto const written = applied();
    EXPECT_TRUE(fs::is_symlink(config_path()));
    EXPECT_EQ(written.config.path, dotfiles.string());
    EXPECT_EQ(written.config.backup, dotfiles.string() + ".lumetra.bak");
    EXPECT_EQ(written.catalog.path, catalog_path().string());
    EXPECT_THAT(read_file(dotfiles), HasSubstr(fmt::format("model_catalog_json = \"{}\"", catalog_path().string())));
    EXPECT_TRUE(fs::exists(catalog_path()));
}

// Even with CODEX_HOME set to an existing folder, everything goes under HOME and that folder stays
// empty.
TEST_F(CodexHome, CodexHomeIsNotConsulted)
{
    fs::path const elsewhere = m_scratch / "codex-home";
    fs::create_directories(elsewhere);
    ::setenv("CODEX_HOME", elsewhere.c_str(), 1);
    applied();
    EXPECT_TRUE(fs::exists(config_path()));
    EXPECT_TRUE(fs::is_empty(elsewhere));
}

// The model and key hold a quote, a backslash and a newline; reading them back through the TOML
// parser and the catalog proves they were escaped rather than pasted in.
TEST_F(CodexHome, KeysOfAnyKindAreWrittenAsTomlStrings)
{
    auto const written = apply("m\"1\\", true, "sk-\"quoted\"\nline", { "m2" });
    ASSERT_TRUE(written) << written.error();
    auto const document = toml::parse(read_file(config_path()));
    ASSERT_TRUE(document);
    EXPECT_EQ(*document->find({ "model" })->as_string(), "m\"1\\");
    EXPECT_EQ(*document->find({ "model_providers", "lumetra", "experimental_bearer_token" })->as_string(),
        "sk-\"quoted\"\nline");
    EXPECT_EQ(catalog()["models"][0]["slug"], "m\"1\\");
}

// One input that the apply must refuse.
struct RefusedCase {
    // Generated test name.
    std::string_view name;
    std::string_view config; // config.toml before the apply
    std::optional<std::string_view> state; // the record before the apply; {} is replaced by the catalog path
    // The exact detail text expected from the apply step.
    std::string_view error;
};

class CodexRefusedConfig : public CodexHome, public testing::WithParamInterface<RefusedCase> { };

// The config and the optional record are written first; the snapshot is then taken so the refusal
// can be compared against it byte for byte.
TEST_P(CodexRefusedConfig, FailsAndWritesNothing)
{
    auto const& param = GetParam();
    std::string const catalog_text = catalog_path().string();
    // The config is run through fmt too, which is why inline tables in these cases have doubled
    // braces and MANAGED can name the managed path through {}.
    write_config(fmt::format(fmt::runtime(param.config), catalog_text));
    if (param.state)
        write_file(state_path(), fmt::format(fmt::runtime(*param.state), catalog_text));
    auto const before = home_files();

    auto const written = apply();
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), param.error);
    EXPECT_EQ(home_files(), before);
}

// A config whose model_catalog_json already names the managed catalog: the apply then insists on a
// valid, matching ownership record.
constexpr std::string_view MANAGED = "model = \"m1\"\nmodel_catalog_json = \"{}\"\n";

// The cases cover broken TOML, non-table provider shapes, a non-string catalog setting, and
// records that are missing, malformed or that point elsewhere. RecordPreviousIsItself names the
// managed path as the previous catalog. Version 2 parses (see the strict-reading cases) but is
// rejected here because it does not match.
INSTANTIATE_TEST_SUITE_P(Cases, CodexRefusedConfig,
    testing::Values(RefusedCase { "NotToml", "model = \n", std::nullopt,
                        "Codex config.toml 형식이 올바르지 않습니다. 파일 내용을 확인해 주세요." },
        RefusedCase { "ProvidersInline", "model_providers = {{ other = {{ name = \"x\" }} }}\n", std::nullopt,
            "model_providers가 테이블이 아닙니다" },
        RefusedCase { "ProvidersArrayOfTables", "[[model_providers]]\nname = \"x\"\n", std::nullopt,
            "model_providers가 테이블이 아닙니다" },
        RefusedCase {
            "ProvidersPlainValue", "model_providers = 5\n", std::nullopt, "model_providers가 테이블이 아닙니다" },
        RefusedCase { "LumetraInline", "[model_providers]\nlumetra = {{ name = \"x\" }}\n", std::nullopt,
            "model_providers.lumetra가 테이블이 아닙니다" },
        RefusedCase { "LumetraValue", "[model_providers]\nlumetra = \"x\"\n", std::nullopt,
            "model_providers.lumetra가 테이블이 아닙니다" },
        RefusedCase {
            "CatalogInteger", "model_catalog_json = 5\n", std::nullopt, "model_catalog_json must be a string path" },
        RefusedCase { "CatalogTable", "[model_catalog_json]\npath = \"x\"\n", std::nullopt,
            "model_catalog_json must be a string path" },
        RefusedCase { "ManagedWithoutRecord", MANAGED, std::nullopt,
            "Lumetra catalog ownership record is missing; cannot safely replace" },
        RefusedCase { "RecordWithExtraKey", MANAGED,
            "{{\"version\": 1, \"managedPath\": \"{}\", \"previousCatalog\": null, \"extra\": 1}}",
            "Lumetra catalog ownership record is invalid" },
        RefusedCase { "RecordNotJson", MANAGED, "not json", "Lumetra catalog ownership record is invalid" },
        RefusedCase { "RecordVersionTwo", MANAGED, "{{\"version\": 2, \"managedPath\": \"{}\"}}",
            "Lumetra catalog ownership record does not match this configuration" },
        RefusedCase { "RecordOtherPath", MANAGED, "{{\"version\": 1, \"managedPath\": \"/elsewhere.json\"}}",
            "Lumetra catalog ownership record does not match this configuration" },
        RefusedCase { "RecordPreviousIsItself", MANAGED,
            "{{\"version\": 1, \"managedPath\": \"{0}\", \"previousCatalog\": \"{0}\"}}",
            "Lumetra catalog ownership record does not match this configuration" }),
    [](auto const& info) { return std::string(info.param.name); });

// A folder in place of the record cannot be read; the error starts with the record's path and
// nothing else about its wording is fixed.
TEST_F(CodexHome, RecordThatIsAFolderFailsWithTheReadError)
{
    write_config(fmt::format(fmt::runtime(MANAGED), catalog_path().string()));
    fs::create_directories(state_path());
    auto const written = apply();
    ASSERT_FALSE(written);
    EXPECT_THAT(written.error(), StartsWith(state_path().string()));
}

// A record of exactly its cap is read; one byte more is refused before it is read, and an apply whose
// record would pass the cap refuses before writing anything, so that every record it writes reads back.
TEST_F(CodexHome, RecordSizeIsCappedOnReadingAndOnWriting)
{
    // The record cap, 1 MiB: 1024 × 1024 = 1,048,576 bytes, the number in the refusal text below.
    constexpr std::size_t CAP = 1024 * 1024;
    write_config(fmt::format(fmt::runtime(MANAGED), catalog_path().string()));
    std::string record = fmt::format("{{\"version\": 1, \"managedPath\": \"{}\"}}", catalog_path().string());
    // Pads with trailing spaces, which the strict reader accepts as whitespace after the object,
    // to exactly CAP bytes.
    record.resize(CAP, ' ');
    write_file(state_path(), record);
    // read_catalog_ownership yields a Result of an optional record; success with a value means the
    // record was read and matched.
    auto const read = read_catalog_ownership(state_path(), catalog_path().string());
    ASSERT_TRUE(read) << read.error();
    EXPECT_TRUE(*read);

    // One byte over the cap fails with the file-too-large error, reported with the path, before
    // the file's contents are read.
    write_file(state_path(), record + " ");
    auto before = home_files();
    auto written = apply();
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), fmt::format("{} 읽기 실패: File too large (os error 27)", state_path().string()));
    EXPECT_EQ(home_files(), before);

    // The user's own catalog setting, remembered in the record, so long that the record would pass it.
    fs::remove(state_path());
    // A user catalog path of CAP + 1 characters must be remembered as previousCatalog, which would
    // make the record pass the cap, so the apply refuses before writing anything.
    write_config(fmt::format("model_catalog_json = \"/{}\"\n", std::string(CAP, 'x')));
    before = home_files();
    written = apply();
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), "Lumetra catalog ownership record would be larger than 1048576 bytes");
    EXPECT_EQ(home_files(), before);
}

// First apply: the user's own catalog path is taken over and recorded as previousCatalog.
TEST_F(CodexHome, OwnershipKeepsTheUsersCatalogAcrossReapplies)
{
    write_config("model_catalog_json = \"/home/user/my-models.json\"\n");
    applied();
    EXPECT_EQ(state()["previousCatalog"], "/home/user/my-models.json");
    std::string const first_record = read_file(state_path());

    // Now the catalog is the system's: the record is carried over byte for byte.
    applied("m2");
    // Second apply: config.toml already names the managed catalog, so the record is carried over
    // byte for byte and only the catalog contents change.
    EXPECT_EQ(read_file(state_path()), first_record);
    EXPECT_EQ(catalog()["models"][0]["slug"], "m2");

    // The user points Codex elsewhere by hand; the next apply remembers that instead.
    std::string text = read_file(config_path());
    // Finds the quoted managed path in config.toml and swaps in a hand-picked catalog, as a user
    // editing the file would.
    std::string const managed = fmt::format("\"{}\"", catalog_path().string());
    text.replace(text.find(managed), managed.size(), "\"/srv/team-models.json\"");
    write_config(text);
    applied();
    // The hand-picked path becomes the new previousCatalog while managedPath stays the same.
    EXPECT_EQ(state()["previousCatalog"], "/srv/team-models.json");
    EXPECT_EQ(state()["managedPath"], catalog_path().string());
}

// With a config that does not name the managed catalog, an unreadable record is not an error: it
// is overwritten with a fresh one.
TEST_F(CodexHome, RecordLeftByAnEarlierApplyIsReplacedWhenTheCatalogIsNotManaged)
{
    write_file(state_path(), "left over");
    write_config("model = \"x\"\n");
    applied();
    EXPECT_TRUE(state()["previousCatalog"].is_null());
}

// A record without previousCatalog, with leading spaces, reordered keys and a final newline, still
// reads with previous set to nullopt.
TEST_F(CodexHome, RecordWithoutPreviousCatalogReadsAsNull)
{
    applied();
    write_file(state_path(), fmt::format("  {{\"managedPath\": \"{}\", \"version\": 1}}\n", catalog_path().string()));
    auto const record = read_catalog_ownership(state_path(), catalog_path().string());
    ASSERT_TRUE(record) << record.error();
    ASSERT_TRUE(*record);
    EXPECT_EQ(**record, (CatalogOwnership { 1, catalog_path().string(), std::nullopt }));
    // The next apply rewrites it in the canonical form: fixed key order, explicit null and no
    // final newline.
    applied("m2");
    EXPECT_EQ(read_file(state_path()),
        fmt::format("{{\n  \"version\": 1,\n  \"managedPath\": \"{}\",\n  \"previousCatalog\": null\n}}",
            catalog_path().string()));
}

TEST_F(CodexHome, CatalogPathThatIsNotUtf8IsRefused)
{
    // A home folder name holding a byte that is not valid UTF-8 makes the catalog path unprintable
    // in TOML and JSON.
    fs::path const odd_home = m_scratch / "h\xff";
    fs::create_directories(odd_home);
    ::setenv("HOME", odd_home.c_str(), 1);
    auto const written = write_codex(BASE_URL, "sk", "m1", true, {}, {});
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), "Codex catalog path is not valid UTF-8");
    // The refusal happens before anything is created, not even the .codex folder.
    EXPECT_TRUE(fs::is_empty(odd_home));
}

TEST_F(CodexHome, MissingHomeIsReported)
{
    // Taking on a user with no home entry needs root; without it the test is skipped rather than
    // failed.
    if (!testing_support::can_drop_to_unlisted_user())
        GTEST_SKIP() << "needs root to take on a user without a home";
    // The lambda runs as that user; its boolean result is the check, as gtest assertions cannot
    // cross into that run.
    EXPECT_TRUE(testing_support::run_without_home([] {
        auto const written = write_codex(BASE_URL, "sk", "m1", true, {}, {});
        return !written && written.error() == "홈 디렉터리를 찾을 수 없습니다";
    }));
}

TEST_F(CodexHome, CatalogErrorStopsBeforeAnyFile)
{
    write_config(REAL_WORLD);
    auto const before = home_files();
    // A blank model and an empty id list entry make the catalog unbuildable; the test needs this
    // found before any file is touched.
    auto const written = write_codex(BASE_URL, "sk", " ", true, { "" }, {});
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), "Codex catalog requires a model");
    EXPECT_EQ(home_files(), before);
}

// The Codex step of an apply: base URL from the endpoint, generic text on failure, then the cleanup.
TEST_F(CodexHome, SetupNormalizesTheEndpointAndRemovesTheLegacyExport)
{
    // A shell profile with a managed block exporting a legacy key, which the setup path is
    // expected to remove.
    write_file(m_home / ".zshrc",
        "alias ll='ls -l'\n# >>> lumetra-tool managed block >>>\nexport OPENAI_API_KEY=old\n"
        "# <<< lumetra-tool managed block <<<\n");
    Notes notes;
    // Trailing slash on the endpoint, to show the setup path trims it before it reaches base_url.
    auto const result = setup_codex("https://gw.example/v1/", "sk-test", "m1", true, { "m1", "m2" }, verified_models(),
        store::Language::English, notes);
    ASSERT_TRUE(result) << result.error();
    expect_parses_everywhere(config_path());
    EXPECT_THAT(read_file(config_path()), HasSubstr("base_url = \"https://gw.example/v1\"\n"));
    ASSERT_TRUE(result->env);
    // env reports which legacy variables the cleanup removed.
    EXPECT_EQ(result->env->applied, (std::vector<std::string> { "OPENAI_API_KEY" }));
    // The whole managed block, markers included, is removed; the user's alias stays.
    EXPECT_EQ(read_file(m_home / ".zshrc"), "alias ll='ls -l'\n");
    EXPECT_THAT(notes, testing::Contains("Also removed legacy environment variables: OPENAI_API_KEY."));
    EXPECT_EQ(result->catalog->model_count, 2U);
    EXPECT_EQ(result->config->path, config_path().string());
}

TEST_F(CodexHome, SetupSucceedsWhenOnlyTheCleanupFails)
{
    // A folder in place of .zshrc makes the cleanup fail while the Codex files can still be
    // written.
    fs::create_directories(m_home / ".zshrc");
    Notes notes;
    testing::internal::CaptureStderr();
    auto const result
        = setup_codex("https://gw.example", "sk", "m1", false, { "m1" }, {}, store::Language::English, notes);
    std::string const errors = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(result) << result.error();
    // The apply still succeeds; env is empty because the cleanup did nothing, a user-facing note
    // says so and the cause goes to stderr.
    EXPECT_FALSE(result->env);
    EXPECT_EQ(notes, (Notes { "Could not clean up legacy environment variables." }));
    EXPECT_THAT(errors, StartsWith("legacy environment cleanup failed: "));
    EXPECT_TRUE(fs::exists(config_path()));
}

TEST_F(CodexHome, SetupFailureIsTheGenericTextAndSkipsTheCleanup)
{
    // A provider key that is a plain value makes the apply step fail before the cleanup runs.
    write_config("model_providers = 5\n");
    std::string const zshrc
        = "# >>> lumetra-tool managed block >>>\nexport OPENAI_API_KEY=old\n# <<< lumetra-tool managed block <<<\n";
    write_file(m_home / ".zshrc", zshrc);
    Notes notes;
    testing::internal::CaptureStderr();
    auto const result
        = setup_codex("https://gw.example", "sk", "m1", true, { "m1" }, {}, store::Language::Korean, notes);
    std::string const errors = testing::internal::GetCapturedStderr();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), GENERIC_KOREAN);
    // The caller sees only the generic Korean text; the detail, itself Korean here, goes to stderr
    // with a fixed prefix.
    EXPECT_EQ(errors, "write Codex config failed: model_providers가 테이블이 아닙니다\n");
    // The cleanup is skipped after a failed apply, so the profile is untouched and no notes are
    // added.
    EXPECT_EQ(read_file(m_home / ".zshrc"), zshrc);
    EXPECT_TRUE(notes.empty());
}

// A catalog of many models, well past the piece that is printed whole (a mebibyte): written to its
// staged file a piece at a time, in several pieces.
struct ManyModels {
    // Ids in catalog order; the first is used as the selected model.
    std::vector<std::string> ids;
    // Metadata for each id, in the same order.
    std::vector<ModelMeta> models;
};

// Ids are zero-padded to four digits (vendor/model-0000 onwards), so they sort in index order.
ManyModels many_models(int count)
{
    ManyModels many;
    for (int index = 0; index < count; ++index) {
        many.ids.push_back(fmt::format("vendor/model-{:04}", index));
        // Every model gets a distinct context window, 100000 + index, so none falls back to a
        // default.
        json fields { { "context_window", 100000 + index } };
        // Every third model also gets a description, varying entry sizes.
        if (index % 3 == 0)
            fields["description"] = fmt::format("model number {}", index);
        many.models.push_back(record(many.ids.back(), std::move(fields)));
    }
    return many;
}

// Reports any leftover .tmp file from a staged write in the folder.
bool has_temporary_file(fs::path const& folder)
{
    // The error_code overload makes a missing folder give false instead of throwing.
    std::error_code ignored;
    for (auto const& entry : fs::directory_iterator(folder, ignored)) {
        if (entry.path().filename().string().ends_with(".tmp"))
            return true;
    }
    return false;
}

TEST_F(CodexHome, LargeCatalogIsTheWholeCatalogsTextAndStaysWhenUnchanged)
{
    // 4000 models must produce more than 5 MiB (5 << 20 bytes) of catalog text, well past the
    // single piece that is printed whole.
    ManyModels const many = many_models(4000);
    auto const expected = build_codex_catalog(many.ids[0], many.ids, std::nullopt, many.models);
    ASSERT_TRUE(expected) << expected.error();
    ASSERT_GT(expected->text.size(), std::size_t { 5 } << 20);

    auto written = write_codex(BASE_URL, "sk-test", many.ids[0], true, many.ids, many.models);
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(read_file(catalog_path()), expected->text);
    EXPECT_EQ(written->catalog.model_count, 4000U);
    // Every model carries a context window, so none needs a default; no template program is on
    // PATH.
    EXPECT_EQ(written->catalog.default_context_count, 0U);
    EXPECT_EQ(written->catalog.backup, std::nullopt);
    EXPECT_EQ(fs::status(catalog_path()).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_FALSE(has_temporary_file(catalog_path().parent_path()));
    expect_parses_everywhere(config_path());

    // Another key: config.toml changes, the catalog holds its text already (its size and digest)
    // and is left as it is, but for its bits.
    ::chmod(catalog_path().c_str(), 0644);
    struct stat before { };
    ASSERT_EQ(::stat(catalog_path().c_str(), &before), 0);
    // The injecting file system only counts calls here; it is installed for the scope of the block
    // and then removed.
    FaultInjectingFileSystem counting;
    // Files under ~/Library are left out of the counting and faults, so only the tool files' calls
    // are counted.
    counting.spare_folder(m_home / "Library");
    {
        platform::FileSystemOverride installed(counting);
        written = write_codex(BASE_URL, "sk-other", many.ids[0], true, many.ids, many.models);
    }
    ASSERT_TRUE(written) << written.error();
    // Only config.toml is staged and renamed: the catalog is compared as it is printed, not written.
    EXPECT_EQ(counting.calls(FaultInjectingFileSystem::Call::CreateExclusive), 1);
    EXPECT_EQ(counting.calls(FaultInjectingFileSystem::Call::Rename), 1);
    struct stat after { };
    ASSERT_EQ(::stat(catalog_path().c_str(), &after), 0);
    // Same inode means the catalog was not replaced by a rename; its bytes already matched what
    // would be printed.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode & 0777, 0600U);
    EXPECT_EQ(read_file(catalog_path()), expected->text);
    EXPECT_FALSE(has_temporary_file(catalog_path().parent_path()));
    EXPECT_THAT(read_file(config_path()), HasSubstr("sk-other"));

    // A catalog that parts from the file half way, or is only the start of it, replaces it whole.
    std::string changed = expected->text;
    // Flips one byte in the middle of the catalog so the existing file parts from the printed text
    // half way.
    changed[changed.size() / 2] = changed[changed.size() / 2] == 'a' ? 'b' : 'a';
    // A copy differing mid-file and one with extra bytes at the end must both be replaced whole by
    // the expected text.
    for (std::string const& found : { changed, expected->text + "more" }) {
        write_file(catalog_path(), found);
        written = write_codex(BASE_URL, "sk-other", many.ids[0], true, many.ids, many.models);
        ASSERT_TRUE(written) << written.error();
        EXPECT_TRUE(read_file(catalog_path()) == expected->text);
        EXPECT_FALSE(has_temporary_file(catalog_path().parent_path()));
    }
}

// A disk that fails while the large catalog is being staged (full, or an I/O error, from that
// write on) fails the apply with the text of the write that failed, and changes nothing.
struct CatalogFault {
    // Generated test name.
    std::string_view name;
    // Which file-system call the fault hits.
    FaultInjectingFileSystem::Call call;
    // The nth such call from which every call fails.
    int from;
    // errno the failing call reports.
    int error;
};

class CodexLargeCatalogFault : public CodexHome, public testing::WithParamInterface<CatalogFault> { };

TEST_P(CodexLargeCatalogFault, ChangesNothing)
{
    auto const& fault = GetParam();
    ManyModels const many = many_models(4000);
    // An existing user config lets the test check it is left as it was, not just that no new files
    // appear.
    write_config("# mine\nmodel = \"gpt-5\"\n");
    auto const before = home_files();

    FaultInjectingFileSystem faults;
    faults.spare_folder(m_home / "Library");
    faults.fail_from(fault.call, fault.from, fault.error);
    // Starts as a failure because Result is assigned inside the override scope below.
    Result<CodexWrite> written = fail("not run");
    {
        platform::FileSystemOverride installed(faults);
        written = write_codex(BASE_URL, "sk-test", many.ids[0], true, many.ids, many.models);
    }
    ASSERT_FALSE(written);
    // The error names the catalog path and the OS text of the injected errno, after the fixed
    // Korean prefix.
    EXPECT_EQ(written.error(),
        fmt::format("{} 안전한 쓰기 실패: {}", catalog_path().string(), testing_support::os_error(fault.error)));
    EXPECT_EQ(home_files(), before);
    EXPECT_FALSE(has_temporary_file(catalog_path().parent_path()));

    // A catalog that cannot be printed is said before the failing disk, as when it was printed whole.
    std::vector<std::string> ids = many.ids;
    ids.back() = "bad\xff";
    {
        platform::FileSystemOverride installed(faults);
        // Faults are still installed, yet the serialization error must come first, before any disk
        // write is tried.
        written = write_codex(BASE_URL, "sk-test", many.ids[0], true, ids, many.models);
    }
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), "Cannot serialize Codex catalog");
    EXPECT_EQ(home_files(), before);
    EXPECT_FALSE(has_temporary_file(catalog_path().parent_path()));
}

// Writes fail from the first or a later piece of the staged catalog, with a full disk or an I/O
// error, or at the final sync.
INSTANTIATE_TEST_SUITE_P(Faults, CodexLargeCatalogFault,
    testing::Values(CatalogFault { "full_at_first_piece", FaultInjectingFileSystem::Call::WriteSome, 1, ENOSPC },
        CatalogFault { "full_at_a_later_piece", FaultInjectingFileSystem::Call::WriteSome, 3, ENOSPC },
        CatalogFault { "io_error_at_a_later_piece", FaultInjectingFileSystem::Call::WriteSome, 4, EIO },
        CatalogFault { "io_error_at_the_sync", FaultInjectingFileSystem::Call::Sync, 1, EIO }),
    [](auto const& info) { return std::string(info.param.name); });

// Renames of a re-apply that changes all three files: the catalog and the record (the application's
// own files, which get no backup of its own output), then config.toml, whose backup (the user's
// file from before the first apply) stays while it holds the Lumetra provider. Whichever fails,
// every file and backup ends as it was.
class CodexFailingWrite : public CodexHome, public testing::WithParamInterface<int> { };

// After a first apply that takes over mine.json, the config is edited to point at other.json, so
// the next apply changes config.toml, the catalog and the record.
TEST_P(CodexFailingWrite, RollsBackEveryFile)
{
    write_config("model_catalog_json = \"/home/user/mine.json\"\n");
    applied();
    std::string text = read_file(config_path());
    std::string const managed = fmt::format("\"{}\"", catalog_path().string());
    text.replace(text.find(managed), managed.size(), "\"/home/user/other.json\"");
    write_config(text);
    auto const before = home_files();

    FaultInjectingFileSystem faults;
    // The faults aim at the tool files; the application's own records are tested on their own.
    faults.spare_folder(m_home / "Library");
    // Only the nth rename fails (1, 2 or 3), with EIO; the other renames go through.
    faults.fail(FaultInjectingFileSystem::Call::Rename, GetParam(), EIO);
    Notes notes;
    testing::internal::CaptureStderr();
    Result<SetupResult> result = fail("not run");
    {
        platform::FileSystemOverride installed(faults);
        result = setup_codex("https://gw.example", "sk-new", "m2", true, { "m1" }, {}, store::Language::English, notes);
    }
    std::string const errors = testing::internal::GetCapturedStderr();
    ASSERT_FALSE(result);
    // The caller sees only the generic English text, the stderr detail starts with the fixed
    // prefix, and every file, backups included, matches the snapshot.
    EXPECT_EQ(result.error(), GENERIC_ENGLISH);
    EXPECT_THAT(errors, StartsWith("write Codex config failed: "));
    EXPECT_EQ(home_files(), before);
    EXPECT_TRUE(notes.empty());

    // The same apply without the fault goes through and renames all three.
    FaultInjectingFileSystem counting;
    counting.spare_folder(m_home / "Library");
    {
        platform::FileSystemOverride installed(counting);
        result = setup_codex("https://gw.example", "sk-new", "m2", true, { "m1" }, {}, store::Language::English, notes);
    }
    ASSERT_TRUE(result) << result.error();
    // Without faults the same apply does exactly three renames, one for each changed file.
    EXPECT_EQ(counting.calls(FaultInjectingFileSystem::Call::Rename), 3);
    // The hand-edited catalog path is what the new record remembers.
    EXPECT_EQ(state()["previousCatalog"], "/home/user/other.json");
    expect_parses_everywhere(config_path());
}

INSTANTIATE_TEST_SUITE_P(Renames, CodexFailingWrite, testing::Values(1, 2, 3));

// A fake `codex` in PATH prints the template; only a clean, quick, small JSON object counts.
struct TemplateCase {
    // Generated test name.
    std::string_view name;
    std::string_view body; // the script after #!/bin/sh
    // Whether the template's data should end up in the catalog.
    bool used;
};

// A template entry for m2 with a shell type and context window that differ from the built-in
// defaults, so its use is visible in the catalog.
constexpr std::string_view TEMPLATE_JSON
    = R"({"models":[{"slug":"m2","shell_type":"from-template","context_window":200000}],"version":3})";

class CodexTemplateProgram : public CodexHome, public testing::WithParamInterface<TemplateCase> { };

// The fake program logs its arguments and pid, then runs the case's body.
TEST_P(CodexTemplateProgram, IsUsedOnlyWhenItSucceeds)
{
    auto const& param = GetParam();
    fs::path const arguments = m_scratch / "arguments";
    fs::path const pid = m_scratch / "pid";
    // PATH is reset inside the script because the fixture's PATH holds only the bin folder, and
    // the script needs printf, head and tr.
    write_program(m_bin / "codex",
        fmt::format("PATH=/usr/bin:/bin\necho \"$@\" > '{}'\necho $$ > '{}'\nTEMPLATE='{}'\n{}", arguments.string(),
            pid.string(), TEMPLATE_JSON, param.body));

    // read_codex_template is called directly first; its success must match whether the apply uses
    // the template.
    EXPECT_EQ(read_codex_template(m_bin / "codex").has_value(), param.used);
    auto const written = applied();
    // The template is asked for with exactly these arguments.
    EXPECT_EQ(read_file(arguments), "debug models --bundled\n");
    // models[1] is m2, the entry the template describes; m1 comes first as the selected model.
    json const entry = catalog()["models"][1];
    if (param.used) {
        EXPECT_EQ(entry["shell_type"], "from-template");
        EXPECT_EQ(entry["context_window"], 200000);
        EXPECT_EQ(written.catalog.default_context_count, 0U);
    } else {
        // Without the template, m2 gets the built-in shell type and a default context window, so
        // one default is counted.
        EXPECT_EQ(entry["shell_type"], "shell_command");
        EXPECT_EQ(written.catalog.default_context_count, 1U);
    }
    // No program is left behind, killed or not.
    pid_t const child = std::stoi(read_file(pid));
    EXPECT_EQ(::kill(child, 0), -1);
    // ESRCH means the process is gone and reaped, even in the slow case that the reader had to
    // kill.
    EXPECT_EQ(errno, ESRCH);
}

// 32 MiB: a document padded to exactly the limit counts, one byte more does not.
constexpr std::string_view PAD_PREFIX
    = R"({"models":[{"slug":"m2","shell_type":"from-template","context_window":200000}],"pad":")";

// Emits the prefix, then `padding` letter a's, then the closing `"}`. Total bytes are prefix +
// padding + 2 = limit + extra, so extra 0 lands exactly on CODEX_TEMPLATE_BYTE_LIMIT and extra 1
// one byte over.
std::string padded(std::size_t extra)
{
    std::size_t const padding = CODEX_TEMPLATE_BYTE_LIMIT - PAD_PREFIX.size() - 2 + extra;
    // In the format string }} prints one brace, so the final printf writes the two closing bytes
    // counted above.
    return fmt::format("printf '%s' '{}'\nhead -c {} /dev/zero | tr '\\0' a\nprintf '\"}}'", PAD_PREFIX, padding);
}

std::string const PADDED_AT_LIMIT = padded(0);
std::string const PADDED_OVER_LIMIT = padded(1);

// The template with a value nested `arrays` deep beside its models.
std::string nested(int arrays)
{
    // ${TEMPLATE%?} drops the template's last `}`, then a key x is added holding N nested empty
    // arrays, and the object is closed again, so the models stay valid.
    return fmt::format("printf '%s' \"${{TEMPLATE%?}}\"\nprintf ',\"x\":'\nhead -c {0} /dev/zero | tr '\\0' '['\n"
                       "head -c {0} /dev/zero | tr '\\0' ']'\nprintf '}}'",
        arrays);
}

// 998 arrays, still inside the object, must be accepted; 1001 must be refused as too deep.
std::string const NESTED_WITHIN_LIMIT = nested(998);
std::string const NESTED_TOO_DEEP = nested(1001);

// The template counts only for a JSON object, with models as an array, within the size and depth
// limits, with nothing trailing, and from a program that exits 0 in time. Non-zero exits, signals
// and slow programs are all passed over.
INSTANTIATE_TEST_SUITE_P(Cases, CodexTemplateProgram,
    testing::Values(TemplateCase { "GoodJson", "printf '%s\\n' \"$TEMPLATE\"", true },
        TemplateCase { "ExactlyAtTheLimit", PADDED_AT_LIMIT, true },
        TemplateCase { "OverTheLimit", PADDED_OVER_LIMIT, false },
        TemplateCase { "NotJson", "echo 'codex-cli 0.50.0'", false },
        TemplateCase { "JsonWithTrailingText", "printf '%s tail' \"$TEMPLATE\"", false },
        TemplateCase { "ModelsNotAnArray", "echo '{\"models\":{\"slug\":\"m2\"}}'", false },
        TemplateCase { "NotAnObject", "echo '[1,2]'", false },
        TemplateCase { "NestedDeepButWithinLimit", NESTED_WITHIN_LIMIT, true },
        TemplateCase { "NestedTooDeep", NESTED_TOO_DEEP, false },
        TemplateCase { "ExitStatusOne", "printf '%s' \"$TEMPLATE\"\nexit 1", false },
        TemplateCase { "KilledBySignal", "printf '%s' \"$TEMPLATE\"\nkill -TERM $$", false },
        TemplateCase { "TooSlowAndKilled", "printf '%s' \"$TEMPLATE\"\nexec sleep 30", false }),
    [](auto const& info) { return std::string(info.param.name); });

TEST_F(CodexHome, TemplateProgramThatIsNotExecutableIsPassedOver)
{
    // Written with mode 0644, so the program on PATH cannot be run.
    write_program(m_bin / "codex", "exit 0", 0644);
    EXPECT_FALSE(read_codex_template(m_bin / "codex"));
    auto const written = applied();
    // The template is skipped without failing the apply; m2 falls back to the default context
    // window.
    EXPECT_EQ(written.catalog.default_context_count, 1U);
}

TEST(CodexConfigParse, EmptyTextIsAnEmptyDocumentAndBrokenTextOneMessage)
{
    // Empty text is a valid, empty document that prints back as empty.
    auto const empty = parse_codex_config("");
    ASSERT_TRUE(empty);
    EXPECT_EQ(toml::print(*empty), "");
    // A table defined twice is invalid TOML; the parse error is replaced by one fixed message
    // rather than the parser's own.
    auto const broken = parse_codex_config("[a]\n[a]\n");
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error(), "Codex config.toml 형식이 올바르지 않습니다. 파일 내용을 확인해 주세요.");
}

TEST(CodexConfigParse, CatalogPathsLieBesideTheConfig)
{
    // Both files go in model-catalogs beside config.toml.
    auto const paths = catalog_paths("/home/u/.codex/config.toml");
    ASSERT_TRUE(paths);
    EXPECT_EQ(paths->catalog, "/home/u/.codex/model-catalogs/lumetra-models.json");
    EXPECT_EQ(paths->state, "/home/u/.codex/model-catalogs/lumetra-models-state.json");
    // A bare file name has no parent folder, so no catalog paths can be made.
    auto const bare = catalog_paths("config.toml");
    ASSERT_FALSE(bare);
    EXPECT_EQ(bare.error(), "Missing Codex config directory");
}

TEST(CodexConfigParse, ModelCatalogJsonMustBeAString)
{
    // Parses with the TOML editor directly, then reads the setting; each text here is valid TOML.
    auto const read = [](std::string_view text) {
        auto document = toml::parse(text);
        EXPECT_TRUE(document);
        return read_model_catalog_json(*document);
    };
    // An absent key is success with no path, not an error.
    auto const absent = read("model = \"x\"\n");
    ASSERT_TRUE(absent);
    EXPECT_FALSE(*absent);
    // A single-quoted literal string is still a string and is returned as written.
    auto const given = read("model_catalog_json = '/a/b.json'\n");
    ASSERT_TRUE(given);
    EXPECT_EQ(*given, std::optional<std::string>("/a/b.json"));
    // Integers, arrays, inline tables and header tables are all refused with the same message.
    for (auto const text : { "model_catalog_json = 5\n", "model_catalog_json = ['a']\n",
             "model_catalog_json = { path = 'a' }\n", "[model_catalog_json]\n" }) {
        auto const value = read(text);
        ASSERT_FALSE(value) << text;
        EXPECT_EQ(value.error(), "model_catalog_json must be a string path");
    }
}

// One record text to parse.
struct RecordCase {
    std::string_view name;
    std::string_view text;
    // Fields, in order: version, managed path and optional previous catalog.
    std::optional<CatalogOwnership> expected; // None: invalid.
};

class CatalogOwnershipText : public testing::TestWithParam<RecordCase> { };

TEST_P(CatalogOwnershipText, IsReadStrictly)
{
    auto const& param = GetParam();
    // parse_catalog_ownership only checks the shape; matching the record against the current
    // config is left to the apply.
    auto const record = parse_catalog_ownership(param.text);
    if (param.expected) {
        ASSERT_TRUE(record) << record.error();
        EXPECT_EQ(*record, *param.expected);
    } else {
        ASSERT_FALSE(record);
        EXPECT_EQ(record.error(), "Lumetra catalog ownership record is invalid");
    }
}

// Strict reading: exactly these keys, none repeated, no extras; version an integer from 0 to
// 4294967295 with no fraction or quotes; a string path; previousCatalog a string, null or absent.
// Whitespace around one object is allowed; a byte order mark, trailing text or a second object are
// not.
INSTANTIATE_TEST_SUITE_P(Cases, CatalogOwnershipText,
    testing::Values(RecordCase { "Full", R"({"version": 1, "managedPath": "/c.json", "previousCatalog": "/u.json"})",
                        CatalogOwnership { 1, "/c.json", "/u.json" } },
        RecordCase { "NullPrevious", R"({"previousCatalog": null, "managedPath": "/c.json", "version": 1})",
            CatalogOwnership { 1, "/c.json", std::nullopt } },
        RecordCase { "MissingPrevious", " \n{\"version\": 1, \"managedPath\": \"/c.json\"}\n\t",
            CatalogOwnership { 1, "/c.json", std::nullopt } },
        RecordCase { "OtherVersionReadsForTheCallerToJudge", R"({"version": 4294967295, "managedPath": "/c.json"})",
            CatalogOwnership { 4294967295U, "/c.json", std::nullopt } },
        RecordCase { "ExtraKey", R"({"version": 1, "managedPath": "/c.json", "note": "x"})", std::nullopt },
        RecordCase { "RepeatedKey", R"({"version": 1, "managedPath": "/c.json", "version": 1})", std::nullopt },
        RecordCase { "MissingVersion", R"({"managedPath": "/c.json"})", std::nullopt },
        RecordCase { "MissingPath", R"({"version": 1})", std::nullopt },
        RecordCase { "VersionNegative", R"({"version": -1, "managedPath": "/c.json"})", std::nullopt },
        RecordCase { "VersionFraction", R"({"version": 1.0, "managedPath": "/c.json"})", std::nullopt },
        RecordCase { "VersionTooLarge", R"({"version": 4294967296, "managedPath": "/c.json"})", std::nullopt },
        RecordCase { "VersionText", R"({"version": "1", "managedPath": "/c.json"})", std::nullopt },
        RecordCase { "PathNotText", R"({"version": 1, "managedPath": 5})", std::nullopt },
        RecordCase {
            "PreviousNotText", R"({"version": 1, "managedPath": "/c.json", "previousCatalog": 5})", std::nullopt },
        RecordCase {
            "PreviousObject", R"({"version": 1, "managedPath": "/c.json", "previousCatalog": {}})", std::nullopt },
        RecordCase { "TrailingText", R"({"version": 1, "managedPath": "/c.json"} x)", std::nullopt },
        RecordCase { "TwoObjects", R"({"version": 1, "managedPath": "/c.json"}{})", std::nullopt },
        RecordCase { "ByteOrderMark", "\xEF\xBB\xBF{\"version\": 1, \"managedPath\": \"/c.json\"}", std::nullopt },
        RecordCase { "NotAnObject", R"(["version", 1])", std::nullopt }, RecordCase { "Empty", "", std::nullopt }),
    [](auto const& info) { return std::string(info.param.name); });

TEST(CatalogOwnershipText, IsWrittenInFieldOrderWithoutFinalNewline)
{
    // Fields are printed in declaration order with two-space indents and no final newline; quotes
    // inside the previous path are escaped.
    auto const text = write_catalog_ownership(CatalogOwnership { 1, "/c/lumetra-models.json", "/u/\"mine\".json" });
    ASSERT_TRUE(text);
    EXPECT_EQ(*text,
        "{\n  \"version\": 1,\n  \"managedPath\": \"/c/lumetra-models.json\",\n  \"previousCatalog\": "
        "\"/u/\\\"mine\\\".json\"\n}");
    // The printed text parses back to the same previous path.
    auto const back = parse_catalog_ownership(*text);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->previous_catalog, "/u/\"mine\".json");

    // A path that is not valid UTF-8 cannot be printed as JSON, so writing the record fails with a
    // fixed message.
    auto const unprintable = write_catalog_ownership(CatalogOwnership { 1, "/c.json", "\xff" });
    ASSERT_FALSE(unprintable);
    EXPECT_EQ(unprintable.error(), "Cannot serialize catalog ownership");
}

} // namespace
} // namespace lumetra::config
