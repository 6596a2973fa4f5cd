// How the editor answers and what it prints after a sequence of edits, over the layouts a user's file
// holds: headers (implicit and hidden ones too), dotted keys, inline tables, arrays of tables, comment
// lines, keys that only look like others (in strings, quoted, escaped), other line endings, a byte-order
// mark, no final newline. Each transcript is what the editor gave before its layout model was made
// compact; the model may keep the document however it likes, but these must not change.

#include "formats/toml/toml.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace toml_layout_test {
namespace {

namespace toml = lumetra::toml;

// One edit of a table of cases: the operation, its path, and for set/replace the value's TOML text.
struct Step {
    // transcript writes this letter first on each answer line, so every line of the expected
    // transcripts starts with it; a letter the switch does not handle still gets its heading, with
    // an empty answer after it.
    char op; // s set, r replace, d remove, t add_table, i add_implicit_table, k kind, f find, T table
    // Raw key pieces, unquoted; KeyPath::text() adds the quoting, so { "projects", "/home/u/p" }
    // shows as projects."/home/u/p" in the expected output, and { "a.b" } is one key shown as
    // "a.b", not two.
    std::vector<std::string_view> path;
    // Read only by the s and r steps, through step_value; the other steps leave it empty.
    std::string_view value = {};
};

// Gives the word the expected transcripts use for each Kind, so a k step's answer reads as text.
std::string kind_text(toml::Kind kind)
{
    switch (kind) {
    case toml::Kind::Missing:
        return "missing";
    case toml::Kind::Table:
        return "table";
    case toml::Kind::ImplicitTable:
        return "implicit";
    case toml::Kind::DottedTable:
        return "dotted";
    case toml::Kind::InlineTable:
        return "inline";
    case toml::Kind::ArrayOfTables:
        return "array of tables";
    case toml::Kind::Value:
        return "value";
    }
    // Reached only for a value outside the enumerators listed above.
    return "?";
}

// The value a step writes, read from its TOML text.
toml::Value step_value(std::string_view text)
{
    // The text goes through the same parser as a whole document, as the value of a one-key
    // document: "[1, 2]" becomes v = [1, 2] and yields an array of two integers.
    auto document = toml::parse(std::string("v = ") + std::string(text) + "\n");
    return document ? *document->find({ "v" }) : toml::Value("unreadable");
}

// format_value returns a result; on failure its error message is shown in place of the value, so
// the transcript records the failure instead of aborting.
std::string shown(toml::Value const& value)
{
    auto text = toml::format_value(value);
    return text ? *text : text.error();
}

// Everything the steps answer, then the printed document: the same for the same behaviour.
std::string transcript(std::string_view text, std::vector<Step> const& steps)
{
    // A document that fails to parse runs none of the steps; the transcript is only its error
    // line, as in the invalid-document case.
    auto document = toml::parse(text);
    if (!document)
        return "error: " + document.error() + "\n";
    std::string out;
    for (auto const& step : steps) {
        // KeyPath is built from owned strings, so the step's string views are copied first.
        std::vector<std::string> parts(step.path.begin(), step.path.end());
        toml::KeyPath const path(parts);
        // Each answer line is the op letter, the path's text form and a colon, then the answer,
        // e.g. "k a.b: implicit".
        out += std::string(1, step.op) + " " + path.text() + ": ";
        switch (step.op) {
        case 's':
        case 'r': {
            // set and replace answer alike: ok, or the editor's error message such as "'env' is an
            // inline table".
            auto const done = step.op == 's' ? document->set(path, step_value(step.value))
                                             : document->replace(path, step_value(step.value));
            out += done ? "ok" : done.error();
            break;
        }
        case 'd': {
            auto const done = document->remove(path);
            // remove reports whether the path was there: true prints removed, false prints absent;
            // a path through a value, inline table or array of tables gives its error instead.
            out += done ? (*done ? "removed" : "absent") : done.error();
            break;
        }
        case 't':
        case 'i': {
            // Both answer like set: ok or the error, e.g. "'t' already exists" for add_table on an
            // existing table.
            auto const done = step.op == 't' ? document->add_table(path) : document->add_implicit_table(path);
            out += done ? "ok" : done.error();
            break;
        }
        case 'k':
            out += kind_text(document->kind(path));
            break;
        case 'f': {
            // find gives a pointer to a value or null; a key inside an array of tables is not
            // reached, so x.a in the arrays-of-tables case answers none.
            auto const* value = document->find(path);
            out += value ? shown(*value) : "none";
            break;
        }
        case 'T': {
            // table() gives a table only for table forms; an array of tables answers none.
            // Wrapping the result in a Value lets format_value print it inline, e.g. T a gives { d
            // = { y = 2 }, z = 3 }.
            auto const table = document->table(path);
            out += table ? shown(toml::Value(*table)) : "none";
            break;
        }
        }
        out += "\n";
    }
    // The "--" line separates the answers from the full printed document, so one string comparison
    // covers both.
    out += "--\n" + toml::print(*document);
    // The printed text is parsed again and its values compared with the edited document's; a
    // mismatch is appended as a note, which makes the whole transcript differ and shows where.
    auto reread = toml::parse(toml::print(*document));
    if (!reread || !(reread->to_table() == document->to_table()))
        out += "\n(reads back differently)\n";
    return out;
}

// One document and its edits; name pairs it with the entry at the same index of EXPECTED.
struct AgreeCase {
    std::string_view name;
    std::string_view text;
    // Applied in order to one document; a refused step leaves it as it was, so later steps see the
    // unchanged document.
    std::vector<Step> steps;
};

std::vector<AgreeCase> const& agree_cases()
{
    // Built once, on the first call, and shared by both tests below.
    static std::vector<AgreeCase> const cases {
        { "headers",
            "# top\nmodel = \"a\"\n\n[model_providers.openai]\nname = \"OpenAI\"\n\n# theirs\n[model_providers.x]\n"
            "base_url = \"u\"\n\n[projects.\"/home/u/p\"]\ntrust_level = \"trusted\"\n",
            { { 'k', { "model_providers" } }, { 't', { "model_providers", "lumetra" } },
                { 's', { "model_providers", "lumetra", "name" }, "\"Lumetra\"" }, { 'd', { "model_providers", "x" } },
                { 'k', { "projects", "/home/u/p" } }, { 'f', { "projects", "/home/u/p", "trust_level" } },
                { 't', { "projects", "/home/u/q" } }, { 's', { "model" }, "\"b\"" } } },
        { "implicit header", "[a.b.c]\nx = 1\n\n[a.d]\ny = 2\n",
            { { 'k', { "a" } }, { 'k', { "a", "b" } }, { 's', { "a", "z" }, "3" }, { 'k', { "a" } }, { 'i', { "e" } },
                { 'k', { "e" } }, { 's', { "e", "k" }, "'v'" }, { 'd', { "a", "b" } }, { 'T', { "a" } } } },
        { "hidden header stays hidden", "top = 1\n",
            { { 'i', { "p" } }, { 'k', { "p" } }, { 't', { "p", "q" } }, { 's', { "p", "q", "r" }, "1" } } },
        { "dotted keys", "name = \"n\"\na.b.c = 1 # note\na.d = 2\nother = 3\na.b.e = 4\n\n[t]\nx.y = 1\n",
            { { 'k', { "a" } }, { 'k', { "a", "b" } }, { 's', { "a", "b", "f" }, "5" }, { 's', { "a", "g" }, "6" },
                { 's', { "t", "x", "z" }, "[1, 2]" }, { 'd', { "a", "b", "c" } }, { 'd', { "a", "b" } },
                { 'k', { "a", "b" } }, { 'd', { "t", "x", "y" } }, { 'd', { "t", "x", "z" } }, { 'k', { "t", "x" } },
                { 'T', { "a" } } } },
        { "inline tables",
            "env = { TOKEN = \"t\", LEVEL = 3, deep.er = { x = [1, { y = 2 }] } }\nargs = [\"-y\", \"s\"]\n",
            { { 'k', { "env" } }, { 'k', { "env", "deep" } }, { 'f', { "env", "deep", "er", "x" } },
                { 's', { "env", "NEW" }, "1" }, { 'f', { "env", "LEVEL" } }, { 'd', { "env", "LEVEL" } },
                { 's', { "env" }, "{ a = 1 }" }, { 'k', { "env" } }, { 'f', { "args" } },
                { 'r', { "args" }, "[\"-x\"]" }, { 'T', { "env" } } } },
        { "arrays of tables", "[[x]]\na = 1\n\n# second\n[[x]]\na = 2\n[x.sub]\nb = 3\n\n[[x]]\n\n[y]\nz = 1\n",
            { { 'k', { "x" } }, { 'f', { "x", "a" } }, { 's', { "x", "c" }, "1" }, { 'T', { "x" } },
                { 't', { "y", "w" } }, { 'd', { "x" } }, { 'k', { "x" } }, { 's', { "q" }, "1" } } },
        { "comments above keys",
            "# file\n\n# about a\na = 1 # a's own\n\n# about b\n# more\nb = 2\n# loose\n\n[t]\n# about c\nc = 3\n",
            { { 's', { "a" }, "10" }, { 'r', { "b" }, "20" }, { 'd', { "t", "c" } }, { 's', { "t", "n" }, "1" },
                { 'd', { "a" } }, { 's', { "new" }, "true" } } },
        { "look-alike keys in strings",
            "s = \"[a]\\nb = 1\"\n\"a.b\" = 1\na.c = 2\n'x.y' = 3\nm = '''\n[t]\nk = 1\n'''\n\"k\\\"q\" = 4\n"
            "\"\\u0065sc\" = 5\n",
            { { 'k', { "a.b" } }, { 'k', { "a", "b" } }, { 'k', { "a" } }, { 'f', { "x.y" } }, { 'k', { "t" } },
                { 'f', { "m" } }, { 'f', { "k\"q" } }, { 'f', { "esc" } }, { 'r', { "k\"q" }, "40" },
                { 's', { "esc" }, "50" }, { 's', { "a.b" }, "10" }, { 'd', { "x.y" } }, { 's', { "q.r" }, "1" } } },
        { "crlf bom and no final newline", "\xEF\xBB\xBF# c\r\na = 1\r\n\r\n[t]\r\nb = 2",
            { { 's', { "t", "c" }, "3" }, { 's', { "z" }, "1" }, { 't', { "u" } }, { 's', { "u", "v" }, "\"w\"" } } },
        { "empty file", "", { { 's', { "a" }, "1" }, { 't', { "b" } }, { 'i', { "c" } }, { 's', { "c", "d" }, "2" } } },
        { "comments only", "# one\n\n# two\n", { { 't', { "t" } }, { 's', { "k" }, "1" } } },
        { "errors change nothing", "a = 1\n[t]\nb = { c = 1 }\n[[arr]]\n",
            { { 's', { "a", "x" }, "1" }, { 's', { "t", "b", "c" }, "2" }, { 'd', { "a", "x" } }, { 't', { "t" } },
                { 's', { "arr", "k" }, "1" }, { 'd', { "arr", "k" } }, { 's', { "t" }, "1" },
                { 's', { "bad" }, "\"\\udfff\"" } } },
        { "invalid document", "a = 1\na = 2\n", {} },
    };
    return cases;
}

// The transcript one case must produce, under the same name as its case.
struct Expected {
    std::string_view name;
    std::string_view transcript;
};

// Must list the cases in the same order as agree_cases(): the test pairs them by index and checks
// each name.
std::vector<Expected> const EXPECTED {
    { "headers",
        "k model_providers: implicit\n"
        "t model_providers.lumetra: ok\n"
        "s model_providers.lumetra.name: ok\n"
        "d model_providers.x: removed\n"
        "k projects.\"/home/u/p\": table\n"
        "f projects.\"/home/u/p\".trust_level: \"trusted\"\n"
        "t projects.\"/home/u/q\": ok\n"
        "s model: ok\n"
        "--\n"
        "# top\n"
        "model = \"b\"\n"
        "\n"
        "[model_providers.openai]\n"
        "name = \"OpenAI\"\n"
        "\n"
        "\n"
        "[model_providers.lumetra]\n"
        "name = \"Lumetra\"\n"
        "\n"
        "[projects.\"/home/u/p\"]\n"
        "trust_level = \"trusted\"\n"
        "\n"
        "[projects.\"/home/u/q\"]\n" },
    { "implicit header",
        "k a: implicit\n"
        "k a.b: implicit\n"
        "s a.z: ok\n"
        "k a: table\n"
        "i e: ok\n"
        "k e: implicit\n"
        "s e.k: ok\n"
        "d a.b: removed\n"
        "T a: { d = { y = 2 }, z = 3 }\n"
        "--\n"
        "[a]\n"
        "z = 3\n"
        "\n"
        "[a.d]\n"
        "y = 2\n"
        "\n"
        "[e]\n"
        "k = \"v\"\n" },
    { "hidden header stays hidden",
        "i p: ok\n"
        "k p: implicit\n"
        "t p.q: ok\n"
        "s p.q.r: ok\n"
        "--\n"
        "top = 1\n"
        "\n"
        "[p.q]\n"
        "r = 1\n" },
    { "dotted keys",
        "k a: dotted\n"
        "k a.b: dotted\n"
        "s a.b.f: ok\n"
        "s a.g: ok\n"
        "s t.x.z: ok\n"
        "d a.b.c: removed\n"
        "d a.b: removed\n"
        "k a.b: missing\n"
        "d t.x.y: removed\n"
        "d t.x.z: removed\n"
        "k t.x: missing\n"
        "T a: { d = 2, g = 6 }\n"
        "--\n"
        "name = \"n\"\n"
        "a.d = 2\n"
        "other = 3\n"
        "a.g = 6\n"
        "\n"
        "[t]\n" },
    { "inline tables",
        "k env: inline\n"
        "k env.deep: inline\n"
        "f env.deep.er.x: [1, { y = 2 }]\n"
        "s env.NEW: 'env' is an inline table\n"
        "f env.LEVEL: 3\n"
        "d env.LEVEL: 'env' is an inline table\n"
        "s env: ok\n"
        "k env: inline\n"
        "f args: [\"-y\", \"s\"]\n"
        "r args: ok\n"
        "T env: { a = 1 }\n"
        "--\n"
        "env = { a = 1 }\n"
        "args = [\"-x\"]\n" },
    { "arrays of tables",
        "k x: array of tables\n"
        "f x.a: none\n"
        "s x.c: 'x' is an array of tables\n"
        "T x: none\n"
        "t y.w: ok\n"
        "d x: removed\n"
        "k x: missing\n"
        "s q: ok\n"
        "--\n"
        "q = 1\n"
        "\n"
        "[y]\n"
        "z = 1\n"
        "\n"
        "[y.w]\n" },
    { "comments above keys",
        "s a: ok\n"
        "r b: ok\n"
        "d t.c: removed\n"
        "s t.n: ok\n"
        "d a: removed\n"
        "s new: ok\n"
        "--\n"
        "# file\n"
        "\n"
        "\n"
        "b = 20\n"
        "new = true\n"
        "# loose\n"
        "\n"
        "[t]\n"
        "n = 1\n" },
    { "look-alike keys in strings",
        "k \"a.b\": value\n"
        "k a.b: missing\n"
        "k a: dotted\n"
        "f \"x.y\": 3\n"
        "k t: missing\n"
        "f m: \"[t]\\nk = 1\\n\"\n"
        "f \"k\\\"q\": 4\n"
        "f esc: 5\n"
        "r \"k\\\"q\": ok\n"
        "s esc: ok\n"
        "s \"a.b\": ok\n"
        "d \"x.y\": removed\n"
        "s \"q.r\": ok\n"
        "--\n"
        "s = \"[a]\\nb = 1\"\n"
        "\"a.b\" = 10\n"
        "a.c = 2\n"
        "m = '''\n"
        "[t]\n"
        "k = 1\n"
        "'''\n"
        "\"k\\\"q\" = 40\n"
        "\"\\u0065sc\" = 50\n"
        "\"q.r\" = 1\n" },
    { "crlf bom and no final newline",
        "s t.c: ok\n"
        "s z: ok\n"
        "t u: ok\n"
        "s u.v: ok\n"
        "--\n"
        "\xEF"
        "\xBB"
        "\xBF"
        "# c\r\n"
        "a = 1\r\n"
        "z = 1\r\n"
        "\r\n"
        "[t]\r\n"
        "b = 2\r\n"
        "c = 3\r\n"
        "\r\n"
        "[u]\r\n"
        "v = \"w\"\r\n" },
    { "empty file",
        "s a: ok\n"
        "t b: ok\n"
        "i c: ok\n"
        "s c.d: ok\n"
        "--\n"
        "a = 1\n"
        "\n"
        "[b]\n"
        "\n"
        "[c]\n"
        "d = 2\n" },
    { "comments only",
        "t t: ok\n"
        "s k: ok\n"
        "--\n"
        "# one\n"
        "\n"
        "# two\n"
        "k = 1\n"
        "\n"
        "[t]\n" },
    { "errors change nothing",
        "s a.x: 'a' is a value, not a table\n"
        "s t.b.c: 't.b' is an inline table\n"
        "d a.x: 'a' is a value, not a table\n"
        "t t: 't' already exists\n"
        "s arr.k: 'arr' is an array of tables\n"
        "d arr.k: 'arr' is an array of tables\n"
        "s t: 't' is a table, not a value\n"
        "s bad: ok\n"
        "--\n"
        "a = 1\n"
        "bad = \"unreadable\"\n"
        "[t]\n"
        "b = { c = 1 }\n"
        "[[arr]]\n" },
    { "invalid document", "error: 2:1: key 'a' is defined twice\n" },
};

// Every answer, error message, line placement and line ending is compared as one string per case,
// so any change in behaviour fails here.
TEST(TomlLayout, EditsAnswerAndPrintAsBefore)
{
    auto const& cases = agree_cases();
    // Sizes and then each name are asserted before any comparison, so a case added to only one
    // list stops the test with a clear message instead of comparing wrong pairs.
    ASSERT_EQ(cases.size(), EXPECTED.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        ASSERT_EQ(cases[i].name, EXPECTED[i].name);
        // The case name is streamed with the comparison so a failure says which document differed.
        EXPECT_EQ(transcript(cases[i].text, cases[i].steps), EXPECTED[i].transcript) << cases[i].name;
    }
}

// A document that keeps its text gives the same text back, whatever was edited, and prints the
// same as one that copied it.
TEST(TomlLayout, KeptTextComesBackUnchanged)
{
    // Every case is used, the invalid document too.
    for (auto const& item : agree_cases()) {
        std::string const text(item.text);
        auto copied = toml::parse(text);
        auto kept = toml::parse_owned(text);
        // parse and parse_owned must agree on whether the text is valid; for invalid text they
        // must give the same error message.
        ASSERT_EQ(static_cast<bool>(copied), static_cast<bool>(kept)) << item.name;
        if (!kept) {
            EXPECT_EQ(kept.error(), copied.error());
            continue;
        }
        // Both documents get the same edit, so their printed forms must match though one keeps the
        // text and the other does not.
        EXPECT_TRUE(kept->set({ "added" }, toml::Value(1)));
        EXPECT_TRUE(copied->set({ "added" }, toml::Value(1)));
        std::string const printed = toml::print(*kept);
        EXPECT_EQ(printed, toml::print(*copied)) << item.name;
        // take_text() hands back the text exactly as parsed: the added key does not appear in it.
        EXPECT_EQ(kept->take_text(), text) << item.name;
        // Taken, the text is no longer the document's: what is left is the empty document.
        EXPECT_EQ(toml::print(*kept), "");
        // The edit made before take_text() is gone as well: the key reads as Missing.
        EXPECT_EQ(kept->kind({ "added" }), toml::Kind::Missing);
    }
}

} // namespace
} // namespace toml_layout_test
