// Parses arbitrary bytes. Every accepted input must print back unchanged, and the editor's changes to
// it must still read back as the values the document holds; anything else aborts.

#include "formats/toml/toml.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace toml = lumetra::toml;

namespace {

[[noreturn]] void stop(char const* what)
{
    std::fprintf(stderr, "toml_fuzz: %s\n", what);
    std::abort();
}

void check_reads_back(toml::Document const& document, char const* what)
{
    auto reread = toml::parse(toml::print(document));
    if (!reread)
        stop(what);
    if (!(reread->to_table() == document.to_table()))
        stop(what);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    std::string_view const text(reinterpret_cast<char const*>(data), size);
    auto document = toml::parse(text);
    if (!document) {
        auto const& message = document.error();
        auto const colon = message.find(':');
        if (colon == 0 || colon == std::string::npos || message.find(": ", colon + 1) == std::string::npos)
            stop("error message without line:column");
        return 0;
    }
    if (toml::print(*document) != text)
        stop("print(parse(x)) differs from x");

    // The edits the configuration writers make, on whatever shape the input has.
    auto const table = document->to_table();
    if (!table.empty()) {
        auto const& first = table.entries().front().first;
        (void)document->set({ first }, toml::Value("fuzz"));
        check_reads_back(*document, "set of an existing key");
        (void)document->remove({ first });
        check_reads_back(*document, "remove");
    }
    // A table one level down goes whole, headers and all, as the Codex writer removes provider tables.
    auto const rest = document->to_table();
    for (auto const& [name, value] : rest.entries()) {
        auto const* inner = value.as_table();
        if (inner == nullptr || inner->empty())
            continue;
        auto const printed = toml::print(*document);
        auto const removed = document->remove({ name, inner->entries().front().first });
        if (!removed && toml::print(*document) != printed)
            stop("a refused remove changed the document");
        check_reads_back(*document, "remove below the top");
        break;
    }
    if (document->kind({ "fuzz_table" }) == toml::Kind::Missing) {
        if (!document->add_implicit_table({ "fuzz_table" }) || !document->add_table({ "fuzz_table", "inner" }))
            stop("adding tables failed");
        if (!document->set({ "fuzz_table", "inner", "k" }, toml::Value(1))
            || !document->set({ "fuzz_table", "own" }, toml::Value(true)))
            stop("setting keys in new tables failed");
        check_reads_back(*document, "new tables");
    }
    if (document->kind({ "fuzz_top" }) == toml::Kind::Missing) {
        if (!document->set({ "fuzz_top" }, toml::Value("new \"top\"\n")))
            stop("adding a top-level key failed");
        check_reads_back(*document, "new top-level key");
    }
    return 0;
}
