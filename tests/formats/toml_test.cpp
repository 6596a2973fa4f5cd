/*
 * Checks the TOML document editor end to end: parsing text into a Document, asking it for kinds,
 * values and tables, editing it with set, replace, remove, add_table and add_implicit_table, and
 * printing it. Most tests parse with parse_ok, apply edits, compare the exact printed text, then
 * call expect_consistent, which reads the printed text back and compares its values with the
 * edited document's. Case tables feed parameterized suites whose instances are named after each
 * case. format_value and format_key are also checked on their own, one test has Python's tomllib
 * read the editor's output, and PrintTo makes failed comparisons show values in TOML form.
 */
#include "formats/toml/toml.hpp"
#include "platform/subprocess.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <limits>

namespace lumetra::toml {

// Readable failures: values print in their TOML form.
void PrintTo(Value const& value, std::ostream* out)
{
    // Placed in the Value's namespace so gtest finds it by argument-dependent lookup; when a value
    // cannot be formatted, the error message is printed instead.
    auto text = format_value(value);
    *out << (text ? *text : text.error());
}

} // namespace lumetra::toml

namespace toml_test {
namespace {

namespace toml = lumetra::toml;
using testing::HasSubstr;
using toml::Array;
using toml::Kind;
using toml::Value;

toml::Document parse_ok(std::string_view text)
{
    auto document = toml::parse(text);
    // EXPECT, not ASSERT: gtest's ASSERT macros only work in functions returning void. A parse
    // failure is recorded with the parser's message and an empty Document comes back, so the test
    // goes on and its later checks fail against that empty document.
    EXPECT_TRUE(document) << document.error();
    return document ? std::move(*document) : toml::Document();
}

// Whatever the editor prints must read back as the same values.
void expect_consistent(toml::Document const& document)
{
    // The edited document is printed and that text parsed again; a print the reader rejects fails
    // here with the text shown, otherwise both value tables must be equal, so layout edits cannot
    // change what the file means.
    auto const text = toml::print(document);
    auto reread = toml::parse(text);
    ASSERT_TRUE(reread) << reread.error() << "\n" << text;
    EXPECT_EQ(reread->to_table(), document.to_table()) << text;
}

void expect_ok(lumetra::Result<void> const& result)
{
    // Edits return Result<void>; on failure the editor's message goes into the test output.
    EXPECT_TRUE(result) << result.error();
}

// The sequence of edits that pointing Codex at the gateway makes to config.toml.
void point_codex_at_gateway(toml::Document& document, bool requires_openai_auth)
{
    // An existing root key is rewritten where it stands; a new one is added among the other root
    // keys.
    expect_ok(document.set({ "model" }, Value("gpt-5")));
    expect_ok(document.set({ "model_provider" }, Value("lumetra")));
    // remove gives Result<bool>; only an error fails, an absent key is fine. A fatal assertion
    // here returns from this helper only, and the calling test still compares the printed text.
    ASSERT_TRUE(document.remove({ "model_auto_compact_token_limit" }));
    // The parent is made implicit only when it does not exist, so an existing header or implied
    // table keeps its form; an implicit table prints no header until it holds keys of its own.
    if (document.kind({ "model_providers" }) == Kind::Missing)
        expect_ok(document.add_implicit_table({ "model_providers" }));
    // The provider table goes under this key next, so the helper stops if the key is not a form
    // is_table accepts.
    ASSERT_TRUE(toml::is_table(document.kind({ "model_providers" })));
    if (document.kind({ "model_providers", "lumetra" }) == Kind::Missing)
        expect_ok(document.add_table({ "model_providers", "lumetra" }));
    ASSERT_TRUE(toml::is_table(document.kind({ "model_providers", "lumetra" })));
    // replace rewrites the whole line and drops the comments above and after it: in the comments
    // case "# shown in the picker" and "# old name" are gone from the output.
    expect_ok(document.replace({ "model_providers", "lumetra", "name" }, Value("Lumetra")));
    expect_ok(document.replace({ "model_providers", "lumetra", "base_url" }, Value("https://gw.example/v1")));
    expect_ok(document.replace({ "model_providers", "lumetra", "wire_api" }, Value("responses")));
    // The embedded quotes come out escaped with backslashes in the printed file.
    expect_ok(document.replace({ "model_providers", "lumetra", "experimental_bearer_token" }, Value("sk-\"test\"")));
    // Removing env_key takes the "# legacy key" line directly above it too.
    ASSERT_TRUE(document.remove({ "model_providers", "lumetra", "env_key" }));
    // With the flag set the key is written as true; otherwise any existing line for it is removed.
    if (requires_openai_auth)
        expect_ok(document.replace({ "model_providers", "lumetra", "requires_openai_auth" }, Value(true)));
    else
        ASSERT_TRUE(document.remove({ "model_providers", "lumetra", "requires_openai_auth" }));
    // auth may be a plain key or a table; removing a table takes all its headers, so in the
    // auth-table case both auth headers go, with the "# login" comment above the first.
    ASSERT_TRUE(document.remove({ "model_providers", "lumetra", "auth" }));
    // Set last, so it lands after model_provider among the root keys, as each expected output
    // shows.
    expect_ok(document.set({ "model_catalog_json" }, Value("/home/u/.codex/model-catalogs/lumetra-models.json")));
}

// before is parsed, the helper runs with the flag, and the printed document must equal after byte
// for byte.
struct CodexCase {
    std::string_view name;
    std::string_view before;
    bool requires_openai_auth;
    std::string_view after;
};

class CodexConfigEdit : public testing::TestWithParam<CodexCase> { };

TEST_P(CodexConfigEdit, ChangesOnlyTheGatewayKeys)
{
    auto const& param = GetParam();
    auto document = parse_ok(param.before);
    point_codex_at_gateway(document, param.requires_openai_auth);
    // The whole printed text is compared, so any change to lines the helper did not touch fails.
    EXPECT_EQ(toml::print(document), param.after);
    expect_consistent(document);
}

// New root keys go after the last root key and before the first header; with only comments above,
// they follow the opening comment and its blank line. A CRLF file gets CRLF on each new line. A
// last line without newline gains one only when text is added after it: in the CRLF case the new
// table follows [tui], while in the implicit-table case it goes next to its sibling provider and
// theme = "dark" stays without one.
INSTANTIATE_TEST_SUITE_P(Cases, CodexConfigEdit,
    testing::Values(CodexCase { "EmptyFile", "", true,
                        "model = \"gpt-5\"\n"
                        "model_provider = \"lumetra\"\n"
                        "model_catalog_json = \"/home/u/.codex/model-catalogs/lumetra-models.json\"\n"
                        "\n"
                        "[model_providers.lumetra]\n"
                        "name = \"Lumetra\"\n"
                        "base_url = \"https://gw.example/v1\"\n"
                        "wire_api = \"responses\"\n"
                        "experimental_bearer_token = \"sk-\\\"test\\\"\"\n"
                        "requires_openai_auth = true\n" },
        CodexCase { "CommentsAndOtherTables",
            "# Codex settings\n"
            "model = \"o3\" # old model\n"
            "# compaction\n"
            "model_auto_compact_token_limit = 1000\n"
            "approval_policy = \"never\"\n"
            "\n"
            "[mcp_servers.docs]\n"
            "# keep me\n"
            "command = \"docs-server\"   # spaced\n"
            "\n"
            "[model_providers.lumetra]\n"
            "# shown in the picker\n"
            "name = \"Old\" # old name\n"
            "# legacy key\n"
            "env_key = \"LUMETRA_KEY\"\n"
            "extra = 1\n"
            "# auth block\n"
            "# two lines\n"
            "auth = \"x\"\n"
            "requires_openai_auth = true\n"
            "\n"
            "[profiles.fast]\n"
            "model = 'o4-mini'\n",
            false,
            "# Codex settings\n"
            "model = \"gpt-5\"\n"
            "approval_policy = \"never\"\n"
            "model_provider = \"lumetra\"\n"
            "model_catalog_json = \"/home/u/.codex/model-catalogs/lumetra-models.json\"\n"
            "\n"
            "[mcp_servers.docs]\n"
            "# keep me\n"
            "command = \"docs-server\"   # spaced\n"
            "\n"
            "[model_providers.lumetra]\n"
            "name = \"Lumetra\"\n"
            "extra = 1\n"
            "base_url = \"https://gw.example/v1\"\n"
            "wire_api = \"responses\"\n"
            "experimental_bearer_token = \"sk-\\\"test\\\"\"\n"
            "\n"
            "[profiles.fast]\n"
            "model = 'o4-mini'\n" },
        CodexCase { "OtherProviderUnderImplicitTable",
            "# opening notes\n"
            "\n"
            "[model_providers.other]\n"
            "name = \"Other\"\n"
            "\n"
            "[tui]\n"
            "theme = \"dark\"",
            false,
            "# opening notes\n"
            "\n"
            "model = \"gpt-5\"\n"
            "model_provider = \"lumetra\"\n"
            "model_catalog_json = \"/home/u/.codex/model-catalogs/lumetra-models.json\"\n"
            "\n"
            "[model_providers.other]\n"
            "name = \"Other\"\n"
            "\n"
            "[model_providers.lumetra]\n"
            "name = \"Lumetra\"\n"
            "base_url = \"https://gw.example/v1\"\n"
            "wire_api = \"responses\"\n"
            "experimental_bearer_token = \"sk-\\\"test\\\"\"\n"
            "\n"
            "[tui]\n"
            "theme = \"dark\"" },
        CodexCase { "CrlfFileWithoutFinalNewline", "model = \"o3\"\r\n\r\n[tui]\r\ntheme = \"dark\"", true,
            "model = \"gpt-5\"\r\n"
            "model_provider = \"lumetra\"\r\n"
            "model_catalog_json = \"/home/u/.codex/model-catalogs/lumetra-models.json\"\r\n"
            "\r\n"
            "[tui]\r\n"
            "theme = \"dark\"\r\n"
            "\r\n"
            "[model_providers.lumetra]\r\n"
            "name = \"Lumetra\"\r\n"
            "base_url = \"https://gw.example/v1\"\r\n"
            "wire_api = \"responses\"\r\n"
            "experimental_bearer_token = \"sk-\\\"test\\\"\"\r\n"
            "requires_openai_auth = true\r\n" },
        CodexCase { "ProviderImpliedOnlyByItsAuthTable",
            "model = \"o3\"\n\n# login\n[model_providers.lumetra.auth]\ncommand = \"tok\"\n\n"
            "[model_providers.lumetra.auth.env]\nA = \"1\"\n\n[tui]\ntheme = \"dark\"\n",
            false,
            "model = \"gpt-5\"\n"
            "model_provider = \"lumetra\"\n"
            "model_catalog_json = \"/home/u/.codex/model-catalogs/lumetra-models.json\"\n"
            "\n"
            "[model_providers.lumetra]\n"
            "name = \"Lumetra\"\n"
            "base_url = \"https://gw.example/v1\"\n"
            "wire_api = \"responses\"\n"
            "experimental_bearer_token = \"sk-\\\"test\\\"\"\n"
            "\n"
            "\n"
            "[tui]\n"
            "theme = \"dark\"\n" }),
    [](auto const& info) { return std::string(info.param.name); });

// A document, a raw key path into it and the Kind the editor must report there.
struct KindCase {
    std::string_view text;
    std::vector<std::string_view> path;
    Kind expected;
};

class DocumentKind : public testing::TestWithParam<KindCase> { };

TEST_P(DocumentKind, TellsTableFormsApart)
{
    auto const& param = GetParam();
    auto document = parse_ok(param.text);
    std::vector<std::string> parts(param.path.begin(), param.path.end());
    // An empty path is the root, which reports Table even for empty text, as the last case checks.
    EXPECT_EQ(document.kind(toml::KeyPath(parts)), param.expected);
}

// A header [a.b] makes a an ImplicitTable and a.b a Table; [[a]] is ArrayOfTables while an array
// of inline tables is a plain Value; a key under a value is Missing, not an error.
INSTANTIATE_TEST_SUITE_P(Cases, DocumentKind,
    testing::Values(KindCase { "[model_providers]\n", { "model_providers" }, Kind::Table },
        KindCase { "[model_providers.lumetra]\n", { "model_providers" }, Kind::ImplicitTable },
        KindCase { "[model_providers.lumetra]\n", { "model_providers", "lumetra" }, Kind::Table },
        KindCase { "model_providers = { lumetra = { name = \"x\" } }\n", { "model_providers" }, Kind::InlineTable },
        KindCase {
            "model_providers = { lumetra = { name = \"x\" } }\n", { "model_providers", "lumetra" }, Kind::InlineTable },
        KindCase {
            "[model_providers]\nlumetra = { name = \"x\" }\n", { "model_providers", "lumetra" }, Kind::InlineTable },
        KindCase { "[[model_providers]]\nname = \"x\"\n", { "model_providers" }, Kind::ArrayOfTables },
        KindCase { "model_providers = [{ name = \"x\" }]\n", { "model_providers" }, Kind::Value },
        KindCase { "model_providers = \"x\"\n", { "model_providers" }, Kind::Value },
        KindCase { "model_providers.lumetra.name = \"x\"\n", { "model_providers", "lumetra" }, Kind::DottedTable },
        KindCase { "a = 1\n", { "model_providers" }, Kind::Missing },
        KindCase { "a = 1\n", { "a", "b" }, Kind::Missing }, KindCase { "", {}, Kind::Table }));

// A document, a raw key path and the value find must return there.
struct ReadCase {
    std::string_view text;
    std::vector<std::string_view> path;
    Value expected;
};

class DocumentFind : public testing::TestWithParam<ReadCase> { };

TEST_P(DocumentFind, ReadsTypedValues)
{
    auto const& param = GetParam();
    auto document = parse_ok(param.text);
    std::vector<std::string> parts(param.path.begin(), param.path.end());
    auto const* value = document.find(toml::KeyPath(parts));
    // A null result stops the test before the dereference on the next line.
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(*value, param.expected);
}

// Basic strings decode escapes, literal strings keep backslashes, a backslash at line end in a
// multi-line basic string joins the lines and drops the leading spaces, and the newline right
// after an opening triple quote is dropped; CRLF inside the literal block reads back as a plain
// newline. Integers accept signs, underscores between digits and hex, octal and binary prefixes,
// and the smallest int64 is in range. A quoted "a.b" is one key, apart from dotted a.b.
INSTANTIATE_TEST_SUITE_P(Cases, DocumentFind,
    testing::Values(ReadCase { "s = \"a\\tb\\u00e9\"", { "s" }, Value("a\tb\xC3\xA9") },
        ReadCase { "s = 'C:\\path'", { "s" }, Value("C:\\path") },
        ReadCase { "s = \"\"\"\nline one \\\n   still one\n\"\"\"", { "s" }, Value("line one still one\n") },
        ReadCase { "s = '''\r\nraw \\n\r\n'''", { "s" }, Value("raw \\n\n") },
        ReadCase { "b = false", { "b" }, Value(false) }, ReadCase { "i = +1_000", { "i" }, Value(1000) },
        ReadCase { "i = 0xDEAD_beef", { "i" }, Value(std::int64_t { 0xDEADBEEF }) },
        ReadCase { "i = 0o755", { "i" }, Value(0755) }, ReadCase { "i = 0b1010", { "i" }, Value(10) },
        ReadCase { "i = -9223372036854775808", { "i" }, Value(std::numeric_limits<std::int64_t>::min()) },
        ReadCase { "f = 6.02e+23", { "f" }, Value(6.02e23) },
        ReadCase { "[mcp_servers.lumetra]\nurl = \"http://127.0.0.1/mcp\"", { "mcp_servers", "lumetra", "url" },
            Value("http://127.0.0.1/mcp") },
        ReadCase { "mcp_servers = { lumetra = { url = \"u\" } }", { "mcp_servers", "lumetra", "url" }, Value("u") },
        ReadCase { "[mcp_servers]\nlumetra.url = \"u\"", { "mcp_servers", "lumetra", "url" }, Value("u") },
        ReadCase { "\"a.b\" = 1\na.b = 2", { "a.b" }, Value(1) }));

TEST(DocumentFind, SkipsArraysOfTablesAndHeaderTables)
{
    // find gives only values: a key inside an array of tables and a header table both give null,
    // while a value under a header is found.
    auto document = parse_ok("[[mcp_servers]]\nurl = \"u\"\n[t]\nk = 1\n");
    EXPECT_EQ(document.find({ "mcp_servers", "url" }), nullptr);
    EXPECT_EQ(document.find({ "t" }), nullptr);
    EXPECT_EQ(document.find({ "t", "k" })->as_integer(), 1);
}

TEST(DocumentEdit, SetKeepsPlaceIndentationAndCommentsAbove)
{
    // The key keeps its indentation and the comment line above; set drops the trailing comment on
    // its own line, and the three-line array with its "# list" comment becomes the one-line
    // default form [3].
    auto document = parse_ok("[t]\n  # about model\n  model = \"a\"   # trailing\n  other = [\n 1,\n 2,\n] # list\n");
    expect_ok(document.set({ "t", "model" }, Value("b")));
    expect_ok(document.set({ "t", "other" }, Value(Array { Value(3) })));
    EXPECT_EQ(toml::print(document), "[t]\n  # about model\n  model = \"b\"\n  other = [3]\n");
    expect_consistent(document);
}

TEST(DocumentEdit, ReplaceRewritesTheLineAndDropsItsComments)
{
    // replace removes both comment lines above, the indentation and the trailing comment, and
    // writes the quoted 'name' as a bare key; the blank line after [t] is not a comment and stays.
    auto document = parse_ok("[t]\n\n# one\n# two\n  'name' = \"a\" # trailing\nz = 1\n");
    expect_ok(document.replace({ "t", "name" }, Value("b")));
    EXPECT_EQ(toml::print(document), "[t]\n\nname = \"b\"\nz = 1\n");
    expect_consistent(document);
}

// Shared by the key-removal and table-removal suites: the raw path to remove and the text expected
// after.
struct RemoveCase {
    std::string_view name;
    std::string_view before;
    std::vector<std::string_view> key;
    std::string_view after;
};

class DocumentRemove : public testing::TestWithParam<RemoveCase> { };

TEST_P(DocumentRemove, TakesTheCommentLinesDirectlyAbove)
{
    auto const& param = GetParam();
    auto document = parse_ok(param.before);
    std::vector<std::string> parts(param.key.begin(), param.key.end());
    // remove returns Result<bool>: the call must succeed and report that something was there.
    auto removed = document.remove(toml::KeyPath(parts));
    ASSERT_TRUE(removed) << removed.error();
    EXPECT_TRUE(*removed);
    EXPECT_EQ(toml::print(document), param.after);
    expect_consistent(document);
}

// Only comment lines directly above go; a blank line stops them. Removing the last key of a dotted
// table leaves nothing of that table, and a last line without newline goes whole while the newline
// before it stays.
INSTANTIATE_TEST_SUITE_P(Cases, DocumentRemove,
    testing::Values(RemoveCase { "KeepsBlankLinesAbove", "a = 1\n\n# about b\n# more\nb = 2\nc = 3\n", { "b" },
                        "a = 1\n\nc = 3\n" },
        RemoveCase { "LastKeyOfTable", "[t]\nx = 1\n# about y\ny = 2 # y\n\n# next\n[u]\n", { "t", "y" },
            "[t]\nx = 1\n\n# next\n[u]\n" },
        RemoveCase { "LastLineWithoutNewline", "a = 1\nb = 2", { "b" }, "a = 1\n" },
        RemoveCase { "DottedKeyTakesItsTable", "x = 0\nsite.owner = \"me\"\n", { "site", "owner" }, "x = 0\n" },
        RemoveCase {
            "InsideHeaderlessTable", "[a.b]\nc.d = 1\nc.e = 2\n", { "a", "b", "c", "d" }, "[a.b]\nc.e = 2\n" }),
    [](auto const& info) { return std::string(info.param.name); });

TEST(DocumentRemove, AbsentKeyChangesNothing)
{
    // An absent key and a key under a missing table both answer success with false, and the text,
    // trailing comment included, is unchanged.
    auto document = parse_ok("a = 1 # x\n");
    auto removed = document.remove({ "missing" });
    ASSERT_TRUE(removed);
    EXPECT_FALSE(*removed);
    auto in_missing_table = document.remove({ "no", "such" });
    ASSERT_TRUE(in_missing_table);
    EXPECT_FALSE(*in_missing_table);
    EXPECT_EQ(toml::print(document), "a = 1 # x\n");
}

TEST(DocumentRemove, RefusesPathsThroughValuesAndArrays)
{
    std::string_view const text = "v = 1\ni = { a = { b = 1 } }\n[[srv]]\nname = \"x\"\n";
    auto document = parse_ok(text);
    // Each path crosses something that cannot take keys this way, so remove fails with the named
    // error.
    for (auto const& [path, message] :
        std::vector<std::pair<toml::KeyPath, std::string_view>> { { { "v", "x" }, "'v' is a value, not a table" },
            { { "i", "a" }, "'i' is an inline table" }, { { "srv", "name" }, "'srv' is an array of tables" } }) {
        auto removed = document.remove(path);
        ASSERT_FALSE(removed) << path.text();
        EXPECT_EQ(removed.error(), message);
    }
    // After three refused removals the document still prints byte for byte as read.
    EXPECT_EQ(toml::print(document), text);
}

// Reuses RemoveCase; here key names a table, not a value.
class DocumentRemoveTable : public testing::TestWithParam<RemoveCase> { };

// A table goes whole: its headers, its keys, the tables below it and the comments directly above each
// header. Lines between the removed headers go with them; everything else keeps its bytes.
TEST_P(DocumentRemoveTable, TakesEveryLineOfTheTable)
{
    auto const& param = GetParam();
    auto document = parse_ok(param.before);
    std::vector<std::string> parts(param.key.begin(), param.key.end());
    toml::KeyPath const path(parts);
    auto removed = document.remove(path);
    ASSERT_TRUE(removed) << removed.error();
    EXPECT_TRUE(*removed);
    // Every form of the table must be gone, so kind reports Missing.
    EXPECT_EQ(document.kind(path), Kind::Missing);
    EXPECT_EQ(toml::print(document), param.after);
    expect_consistent(document);
    // A second removal of the same path finds nothing and answers false, not an error.
    auto again = document.remove(path);
    ASSERT_TRUE(again);
    EXPECT_FALSE(*again);
}

// In HeaderWithSubTables [p], [p.sub] and [p.sub.deeper] go with the comments above each and the
// lines between them, "# note" included, while the blank line before "# about p" stays; in
// ImpliedParentGoesWithItsLastHeader p has no header of its own, so removing p.q leaves no trace
// of p; in TablesAroundStayInPlace [q] sits between removed headers and keeps its place.
INSTANTIATE_TEST_SUITE_P(Cases, DocumentRemoveTable,
    testing::Values(RemoveCase { "HeaderWithSubTables",
                        "top = 1\n\n[a]\nx = 1\n\n# about p\n[p]\nk = 1\n# about sub\n[p.sub]\ns = 2\n\n# note\n\n"
                        "# about deeper\n[p.sub.deeper]\nd = 3\n\n# after\n[z]\ny = 2\n",
                        { "p" }, "top = 1\n\n[a]\nx = 1\n\n\n# after\n[z]\ny = 2\n" },
        RemoveCase { "ArrayOfTables",
            "a = 1\n\n# first server\n[[srv]]\nname = \"x\"\n\n[srv.opts]\nv = 1\n\n# second\n[[srv]]\n"
            "name = \"y\"\n\n[other]\nk = 2\n",
            { "srv" }, "a = 1\n\n\n[other]\nk = 2\n" },
        RemoveCase { "ImplicitTable", "[x]\nk = 1\n\n# one\n[imp.a]\nv = 1\n\n# two\n[imp.b.c]\nw = 2\n\n[y]\n",
            { "imp" }, "[x]\nk = 1\n\n\n[y]\n" },
        RemoveCase { "DottedTableAtTheTop",
            "# head\nname = \"n\"\n# about site\nsite.owner = \"me\"\nsite.url = \"u\"\nother = 1\n\n[t]\n", { "site" },
            "# head\nname = \"n\"\nother = 1\n\n[t]\n" },
        RemoveCase { "DottedTableInsideHeader", "[t]\nd.a = 1\nkeep = 2\n# d b\nd.b.c = 3 # c\n\n[u]\nd.a = 4\n",
            { "t", "d" }, "[t]\nkeep = 2\n\n[u]\nd.a = 4\n" },
        RemoveCase { "TablesAroundStayInPlace", "[p]\na = 1\n\n[q]\nb = 2\n\n# sub of p\n[p.s]\nc = 3\n\n[r]\n",
            { "p" }, "\n[q]\nb = 2\n\n\n[r]\n" },
        RemoveCase {
            "LastTableOfTheFile", "a = 1\n\n# gone\n[t]\nk = 1\n# end of file\n", { "t" }, "a = 1\n\n# end of file\n" },
        RemoveCase {
            "ImpliedParentGoesWithItsLastHeader", "a = 1\n\n[p.q]\nk = 1\n\n[p.q.r]\n", { "p", "q" }, "a = 1\n\n" },
        RemoveCase { "SubTableOnly", "[p]\nk = 1\n\n[p.auth]\nc = 1\n\n[p.auth.extra]\ne = 2\n\n[z]\n", { "p", "auth" },
            "[p]\nk = 1\n\n\n[z]\n" }),
    [](auto const& info) { return std::string(info.param.name); });

TEST(DocumentRemoveTable, EditorMadeTablesGoToo)
{
    auto document = parse_ok("top = 1\n");
    // Tables the editor created are removed like parsed ones: the implicit parent, the header set
    // gives it, and the sub-table alike.
    expect_ok(document.add_implicit_table({ "providers" }));
    expect_ok(document.add_table({ "providers", "lumetra" }));
    expect_ok(document.set({ "providers", "lumetra", "name" }, Value("L")));
    expect_ok(document.set({ "providers", "own" }, Value(1)));
    ASSERT_TRUE(document.remove({ "providers" }));
    EXPECT_EQ(document.kind({ "providers" }), Kind::Missing);
    // The blank line the editor put above the new header is not one of its comments.
    EXPECT_EQ(toml::print(document), "top = 1\n\n");
    expect_consistent(document);
}

// Python's own reader agrees that what is left is TOML with the same tables.
TEST(DocumentRemoveTable, RemainderReadsWithPython)
{
    // The removed auth table has a header sub-table and an array of tables below it; all of them
    // go.
    auto document = parse_ok("model = \"m\"\n\n[model_providers.lumetra]\nname = \"L\"\n\n# auth\n"
                             "[model_providers.lumetra.auth]\ncommand = \"tok\"\n\n"
                             "[model_providers.lumetra.auth.extra]\nx = 1\n\n[[model_providers.lumetra.auth.list]]\n"
                             "y = 2\n\n[mcp_servers.docs]\ncommand = \"d\"\n");
    ASSERT_TRUE(document.remove({ "model_providers", "lumetra", "auth" }));
    auto const text = toml::print(document);
    EXPECT_EQ(
        text, "model = \"m\"\n\n[model_providers.lumetra]\nname = \"L\"\n\n\n[mcp_servers.docs]\ncommand = \"d\"\n");
    // Runs /usr/bin/python3 with the printed text as an argument; tomllib needs Python 3.11 or
    // later. sort_keys fixes the JSON key order so the output compares as text.
    auto const python = lumetra::platform::run_captured("/usr/bin/python3",
        { "-c", "import sys,tomllib,json; print(json.dumps(tomllib.loads(sys.argv[1]), sort_keys=True))", text });
    ASSERT_TRUE(python) << python.error();
    // The interpreter must have exited successfully; otherwise its error output is shown.
    ASSERT_TRUE(python->status.success()) << python->error;
    EXPECT_EQ(python->output,
        "{\"mcp_servers\": {\"docs\": {\"command\": \"d\"}}, \"model\": \"m\", \"model_providers\": "
        "{\"lumetra\": {\"name\": \"L\"}}}\n");
}

TEST(DocumentEdit, ImplicitTableHeaderPrintsOnlyWhileItHoldsKeys)
{
    auto document = parse_ok("top = 1\n");
    expect_ok(document.add_implicit_table({ "providers" }));
    EXPECT_EQ(document.kind({ "providers" }), Kind::ImplicitTable);
    // An implicit table with no keys of its own prints nothing: the text is unchanged.
    EXPECT_EQ(toml::print(document), "top = 1\n");
    expect_ok(document.add_table({ "providers", "lumetra" }));
    expect_ok(document.set({ "providers", "lumetra", "name" }, Value("L")));
    // A sub-table header implies providers, which still gets no header of its own.
    EXPECT_EQ(toml::print(document), "top = 1\n\n[providers.lumetra]\nname = \"L\"\n");

    expect_ok(document.set({ "providers", "own" }, Value(1)));
    // A key of its own turns it into a Table with a [providers] header placed before its
    // sub-table.
    EXPECT_EQ(document.kind({ "providers" }), Kind::Table);
    EXPECT_EQ(toml::print(document), "top = 1\n\n[providers]\nown = 1\n\n[providers.lumetra]\nname = \"L\"\n");
    expect_consistent(document);

    ASSERT_TRUE(document.remove({ "providers", "own" }));
    // Removing its only own key turns it back into ImplicitTable and the header goes.
    EXPECT_EQ(document.kind({ "providers" }), Kind::ImplicitTable);
    EXPECT_EQ(toml::print(document), "top = 1\n\n[providers.lumetra]\nname = \"L\"\n");
}

TEST(DocumentEdit, KeyForTableImpliedByHeadersGetsAHeaderBeforeThem)
{
    auto document = parse_ok("a = 1\n\n[p.x]\nk = 1\n\n[p.y]\nk = 2\n");
    // p is implied by [p.x] and [p.y]; its new key gets a [p] header inserted above the first of
    // them, with a blank line after.
    expect_ok(document.set({ "p", "own" }, Value(true)));
    EXPECT_EQ(toml::print(document), "a = 1\n\n[p]\nown = true\n\n[p.x]\nk = 1\n\n[p.y]\nk = 2\n");
    expect_consistent(document);
}

TEST(DocumentEdit, NewKeyInDottedTableFollowsItsDottedKeys)
{
    auto document = parse_ok("[t]\nsite.name = \"n\"\nother = 1\n");
    // The new key is written in dotted form right after the table's last dotted key, ahead of
    // other = 1, not at the end of [t].
    expect_ok(document.set({ "t", "site", "url" }, Value("u")));
    EXPECT_EQ(toml::print(document), "[t]\nsite.name = \"n\"\nsite.url = \"u\"\nother = 1\n");
    expect_consistent(document);
}

TEST(DocumentEdit, LargeTablesFindEveryKeyAfterEdits)
{
    std::string text = "[t]\n";
    // Sixty keys, k0 to k59, in one header table.
    for (int i = 0; i < 60; ++i)
        text += "k" + std::to_string(i) + " = " + std::to_string(i) + "\n";
    auto document = parse_ok(text);
    // Removes every third of them, k0, k3 through k57: twenty keys.
    for (int i = 0; i < 60; i += 3)
        ASSERT_TRUE(document.remove({ "t", "k" + std::to_string(i) }));
    // Adds thirty new keys, k60 to k89, after the removals.
    for (int i = 60; i < 90; ++i)
        expect_ok(document.set({ "t", "k" + std::to_string(i) }, Value(i)));
    // All ninety names are looked up: the removed ones must be absent, the rest must hold their
    // own number.
    for (int i = 0; i < 90; ++i) {
        auto const* value = document.find({ "t", "k" + std::to_string(i) });
        if (i < 60 && i % 3 == 0)
            EXPECT_EQ(value, nullptr) << i;
        else
            EXPECT_TRUE(value && value->as_integer() == i) << i;
    }
    expect_consistent(document);
}

// edit is any sequence of calls on the parsed document, checked only through the printed result.
struct InsertCase {
    std::string_view name;
    std::string_view before;
    std::function<void(toml::Document&)> edit;
    std::string_view after;
};

class DocumentInsert : public testing::TestWithParam<InsertCase> { };

TEST_P(DocumentInsert, PlacesNewLinesWithTheirTable)
{
    auto const& param = GetParam();
    auto document = parse_ok(param.before);
    param.edit(document);
    EXPECT_EQ(toml::print(document), param.after);
    expect_consistent(document);
}

// A new key goes after the table's last key but before comment lines trailing it; a file ending
// without newline gets one before new text; removing the root's only key takes "# head" too, so c
// lands at the top; a new sub-table goes after the last header of its parent's family, [a.d], not
// after [c], with a blank line before it.
INSTANTIATE_TEST_SUITE_P(Cases, DocumentInsert,
    testing::Values(InsertCase { "TrailingCommentsStayLast", "[a]\nx = 1\n# trailing comment\n",
                        [](toml::Document& d) {
                            expect_ok(d.set({ "a", "y" }, Value(2)));
                            expect_ok(d.add_table({ "b" }));
                            expect_ok(d.set({ "b", "z" }, Value(3)));
                        },
                        "[a]\nx = 1\ny = 2\n# trailing comment\n\n[b]\nz = 3\n" },
        InsertCase { "HeaderWithoutNewline", "[a]",
            [](toml::Document& d) {
                expect_ok(d.set({ "a", "k" }, Value(1)));
                expect_ok(d.set({ "top" }, Value(1)));
            },
            "top = 1\n\n[a]\nk = 1\n" },
        InsertCase { "RootEmptiedThenRefilled", "# head\na = 1\n\n[t]\nb = 2\n",
            [](toml::Document& d) {
                // ASSERT works inside this lambda because it returns void; it ends only the
                // lambda.
                ASSERT_TRUE(d.remove({ "a" }));
                expect_ok(d.set({ "c" }, Value(3)));
            },
            "c = 3\n\n[t]\nb = 2\n" },
        InsertCase { "NewTableAfterItsSiblings", "[a]\n[a.b]\n[c]\n[a.d]\nk=1\n[e]\n",
            [](toml::Document& d) {
                expect_ok(d.add_table({ "a", "new" }));
            },
            "[a]\n[a.b]\n[c]\n[a.d]\nk=1\n\n[a.new]\n[e]\n" },
        InsertCase { "OnlyComments", "# hello\n# world",
            [](toml::Document& d) {
                expect_ok(d.set({ "model" }, Value("m")));
                expect_ok(d.add_table({ "t" }));
            },
            "# hello\n# world\nmodel = \"m\"\n\n[t]\n" }),
    [](auto const& info) { return std::string(info.param.name); });

// edit returns the editor's result so the test can check the failure and its message.
struct RefusedEdit {
    std::string_view name;
    std::string_view text;
    std::function<lumetra::Result<void>(toml::Document&)> edit;
    std::string_view message;
};

class DocumentRefusedEdit : public testing::TestWithParam<RefusedEdit> { };

TEST_P(DocumentRefusedEdit, FailsAndChangesNothing)
{
    auto const& param = GetParam();
    auto document = parse_ok(param.text);
    auto result = param.edit(document);
    ASSERT_FALSE(result);
    // HasSubstr lets message be part of the error, e.g. "'p' is a table" within "'p' is a table,
    // not a value".
    EXPECT_THAT(result.error(), HasSubstr(param.message));
    // A refused edit must leave the document printing exactly as it was read.
    EXPECT_EQ(toml::print(document), param.text);
}

// add_table on an existing header and add_implicit_table under a value are refused like set;
// InvalidUtf8 passes a string that is not valid UTF-8.
INSTANTIATE_TEST_SUITE_P(Cases, DocumentRefusedEdit,
    testing::Values(RefusedEdit { "IntoInlineTable", "p = { a = 1 }\n",
                        [](toml::Document& d) {
                            return d.set({ "p", "b" }, Value(2));
                        },
                        "'p' is an inline table" },
        RefusedEdit { "IntoArrayOfTables", "[[p]]\n",
            [](toml::Document& d) {
                return d.set({ "p", "b" }, Value(2));
            },
            "'p' is an array of tables" },
        RefusedEdit { "IntoMissingTable", "",
            [](toml::Document& d) {
                return d.set({ "p", "b" }, Value(2));
            },
            "table 'p' does not exist" },
        RefusedEdit {
            "OverTable", "[p]\n", [](toml::Document& d) { return d.set({ "p" }, Value(2)); }, "'p' is a table" },
        RefusedEdit { "InvalidUtf8", "a = 1\n",
            [](toml::Document& d) { return d.set({ "b" }, Value(std::string("\xC3("))); }, "not valid UTF-8" },
        RefusedEdit {
            "ExistingTable", "[p]\n", [](toml::Document& d) { return d.add_table({ "p" }); }, "'p' already exists" },
        RefusedEdit { "ImplicitUnderValue", "p = 1\n",
            [](toml::Document& d) {
                return d.add_implicit_table({ "p", "q" });
            },
            "'p' is a value" }),
    [](auto const& info) { return std::string(info.param.name); });

// A value and the exact text format_value must give for it.
struct FormCase {
    Value value;
    std::string_view text;
};

class DefaultForm : public testing::TestWithParam<FormCase> { };

TEST_P(DefaultForm, IsStableAndReadsBack)
{
    auto const& param = GetParam();
    auto text = toml::format_value(param.value);
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(*text, param.text);
    // The text is read back as the value of a one-key document and must equal the original value,
    // so the default form loses nothing.
    auto document = parse_ok("k = " + *text);
    ASSERT_NE(document.find({ "k" }), nullptr);
    EXPECT_EQ(*document.find({ "k" }), param.value);
}

INSTANTIATE_TEST_SUITE_P(Cases, DefaultForm,
    testing::Values(FormCase { Value("plain"), "\"plain\"" },
        FormCase { Value("q\"b\\n\nt\tc\x01\x7f\xC3\xA9"), "\"q\\\"b\\\\n\\nt\\tc\\u0001\\u007F\xC3\xA9\"" },
        FormCase { Value(-42), "-42" }, FormCase { Value(1.0), "1.0" }, FormCase { Value(0.1), "0.1" },
        FormCase { Value(1e300), "1e+300" }, FormCase { Value(-std::numeric_limits<double>::infinity()), "-inf" },
        FormCase { Value(std::numeric_limits<double>::quiet_NaN()), "nan" }, FormCase { Value(true), "true" },
        FormCase { Value(toml::OffsetDateTime { { 1979, 5, 27 }, { 7, 32, 0, 500'000'000 }, -420 }),
            "1979-05-27T07:32:00.5-07:00" },
        FormCase { Value(toml::LocalDate { 2024, 2, 29 }), "2024-02-29" },
        FormCase { Value(Array { Value(1), Value("a") }), "[1, \"a\"]" }, FormCase { Value(toml::Table()), "{}" }));

TEST(DefaultForm, KeysAreBareWhenTheyCanBe)
{
    // Bare keys keep letters, digits, underscores and hyphens; a dot, an empty key and a non-ASCII
    // character each need quotes.
    EXPECT_EQ(toml::format_key("base_url-2"), "base_url-2");
    EXPECT_EQ(toml::format_key("a.b"), "\"a.b\"");
    EXPECT_EQ(toml::format_key(""), "\"\"");
    EXPECT_EQ(toml::format_key("\xC3\xA9"), "\"\xC3\xA9\"");
    auto document = parse_ok("");
    // set quotes such keys when it writes them, and the empty key is a key of its own.
    expect_ok(document.set({ "a.b" }, Value(1)));
    expect_ok(document.set({ "" }, Value(2)));
    EXPECT_EQ(toml::print(document), "\"a.b\" = 1\n\"\" = 2\n");
    expect_consistent(document);
}

TEST(DocumentParse, UntouchedDocumentPrintsBackByteForByte)
{
    // The text mixes a byte-order mark, CRLF and LF, odd spacing in keys and headers, a multi-line
    // array with a comment, a tab-indented multi-line string and no final newline.
    std::string_view const text = "\xEF\xBB\xBF# c\r\n  a.\"b\" =  0x_1 \r\n"
                                  "[ t . 'u' ]  # h\n"
                                  "arr = [ # one\n  1_0, 'x', { y = 1979-05-27 07:32:00Z },\n]\n"
                                  "[[aot]]\n\t\ts = \"\"\"\n q \"\"\"\n# end";
    auto document = toml::parse(text);
    // 0x_1 is not valid: an underscore must sit between digits.
    ASSERT_FALSE(document);
    std::string fixed(text);
    // Only the invalid literal becomes 0x1; everything else must print back byte for byte from a
    // document that was never edited.
    fixed.replace(fixed.find("0x_1"), 4, "0x1");
    EXPECT_EQ(toml::print(parse_ok(fixed)), fixed);
}

struct ErrorCase {
    std::string_view text;
    std::string_view message;
};

class DocumentParseError : public testing::TestWithParam<ErrorCase> { };

TEST_P(DocumentParseError, NamesLineAndColumn)
{
    auto document = toml::parse(GetParam().text);
    ASSERT_FALSE(document);
    // Positions are line:column from 1, and columns count characters, not bytes: in k = "é" x the
    // x is the ninth character though é takes two bytes, hence 1:9.
    EXPECT_EQ(document.error(), GetParam().message);
}

// In "[t" the header has no ']' and the line ends at column 3; a repeated key or header points at
// the start of its second definition.
INSTANTIATE_TEST_SUITE_P(Cases, DocumentParseError,
    testing::Values(ErrorCase { "a = 1\n[t\n", "2:3: expected ']' to close the table header, saw end of line" },
        ErrorCase { "a = 1\na = 2\n", "2:1: key 'a' is defined twice" },
        ErrorCase { "\xC3\xA9 = 1", "1:1: expected a key, saw a non-ASCII character" },
        ErrorCase { "k = \"\xC3\xA9\" x", "1:9: expected end of line after value, saw 'x'" },
        ErrorCase { "[a]\n[a]\n", "2:1: table 'a' is defined twice" }, ErrorCase { "k = \xFF", "1:5: invalid UTF-8" }));

// One table of the document as values, in whichever form the file gives it; nothing for what is
// not a table.
TEST(TomlTable, GivesOneTableInEveryFormAndNothingElse)
{
    // One of each form: a root value, a dotted table, an inline table with a nested one, a header,
    // a table only implied by a header, and an array of tables.
    auto document = toml::parse("top = 1\ndotted.a = 2\ninline = { b = 3, c = { d = 4 } }\n[header]\ne = 5\n"
                                "[implied.below]\nf = 6\n[[list]]\ng = 7\n");
    ASSERT_TRUE(document) << document.error();
    auto const table = [&](toml::KeyPath const& path) { return document->table(path); };
    // Builds a Table::Entry from a key and value, for comparing entries() in order.
    auto const entry = [](std::string_view key, Value value) { return toml::Table::Entry(std::string(key), value); };
    ASSERT_TRUE(table({ "dotted" }));
    EXPECT_EQ(table({ "dotted" })->entries(), std::vector { entry("a", Value(2)) });
    ASSERT_TRUE(table({ "inline", "c" }));
    EXPECT_EQ(table({ "inline", "c" })->entries(), std::vector { entry("d", Value(4)) });
    EXPECT_EQ(table({ "inline" })->size(), 2U);
    EXPECT_EQ(table({ "header" })->entries(), std::vector { entry("e", Value(5)) });
    // implied has no keys of its own; its one entry is the below table.
    EXPECT_EQ(table({ "implied" })->size(), 1U);
    // The empty path gives the whole document, equal to to_table().
    EXPECT_EQ(*table({}), document->to_table());
    // A value, an array of tables, a missing key, a path through a value, an inline value and a
    // key inside the array of tables all give nothing.
    for (toml::KeyPath const& path : { toml::KeyPath { "top" }, toml::KeyPath { "list" }, toml::KeyPath { "missing" },
             toml::KeyPath { "top", "x" }, toml::KeyPath { "inline", "b" }, toml::KeyPath { "list", "g" } })
        EXPECT_FALSE(table(path)) << path.text();
}

} // namespace
} // namespace toml_test
