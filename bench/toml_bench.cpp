// Parse and print of a generated multi-megabyte TOML document, beside toml++ reading the same text.
//   toml_bench [--size-mb=N] [--document=PATH] [--write-document=PATH] [benchmark flags]
// --write-document writes the generated text and exits; bench/toml_compare.sh uses it to time
// Python's tomlkit on the same bytes.

#include "formats/toml/toml.hpp"
#include "toml_peer.hpp"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <fmt/format.h>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Tables, arrays of tables, inline tables, nested arrays, comments, every string form and dates, so
// that no single fast path carries the result. Each table is long (about 16 KB): tomlkit slows down
// more than linearly with the number of tables, and the comparison should measure reading, not that.
std::string generate_document(std::size_t target_bytes)
{
    // The header keys come before any table header, so they stay top-level keys.
    std::string out = "# Generated benchmark document\n"
                      "title = \"TOML benchmark\"\n"
                      "version = 3\n";
    // The loop stops only once the target is passed, and one table adds about 16 KB, so the slack
    // covers the overshoot.
    out.reserve(target_bytes + 32 * 1024);
    // The size is checked once per table, so the text ends within one table past the target; a
    // target of 0 (from --size-mb=0) leaves just the three header lines.
    for (std::size_t i = 0; out.size() < target_bytes; ++i) {
        out += fmt::format("\n# Service {} and its endpoints\n[service_{}]\n", i, i);
        for (std::size_t k = 0; k < 40; ++k) {
            // n runs on across tables, so every value differs: table 2, key 5 gives n = 85.
            std::size_t const n = i * 40 + k;
            out += fmt::format("name_{} = \"service-{}\"   # shown in the list\n", k, n);
            // A quoted key and a literal string, whose backslashes TOML keeps as they are, giving
            // C:\data\85 for n = 85.
            out += fmt::format("'path {}' = 'C:\\data\\{}'\n", k, n);
            out += fmt::format("port_{} = {}\nratio_{} = {}.25\nscale_{} = 6.02e{}\nenabled_{} = {}\n", k,
                1024 + n % 50000, k, n % 100, k, n % 20, k, n % 2 ? "true" : "false");
            // Month 1 to 12 and day 1 to 28 keep every date valid: n = 45 gives
            // 2024-10-18T12:30:00.045Z.
            out += fmt::format("created_{} = 2024-{:02}-{:02}T12:30:00.{:03}Z\n", k, 1 + n % 12, 1 + n % 28, n % 1000);
            // A trailing comma and a \t escape inside the array.
            out += fmt::format("tags_{} = [\"a{}\", \"b\\t{}\", 'c', ]\n", k, n, n % 7);
            out += fmt::format(
                "limits_{} = {{ cpu = {}, memory = \"{}Mi\", flags.fast = true }}\n", k, n % 8, 64 * (n % 16));
            // Hexadecimal integer: n = 255 gives 0xff.
            out += fmt::format("weight_{} = 0x{:x}\n", k, n);
        }
        // A multi-line basic string with a line-ending backslash that joins lines, and escaped
        // quotes.
        out += "description = \"\"\"\nA service used for measuring, \\\n  with a joined line and "
               "\\\"quotes\\\".\"\"\"\n";
        out += "matrix = [\n  [1, 2, 3], # first row\n  [4, 5, 6],\n]\n";
        // These headers come after the table's own keys: a key written after
        // [[service_N.endpoints]] would belong to the endpoint, not the service.
        for (std::size_t e = 0; e < 3; ++e) {
            out += fmt::format("\n[[service_{}.endpoints]]\nurl = \"http://127.0.0.1:{}/v{}\"\nweight = {}\n", i,
                8000 + i % 1000, e, e);
        }
    }
    return out;
}

// Set once in main before any benchmark runs; every benchmark reads the same text.
std::string g_document;

void parse_document(benchmark::State& state)
{
    for (auto _ : state) {
        auto document = lumetra::toml::parse(g_document);
        if (!document) {
            state.SkipWithError(document.error().c_str());
            return;
        }
        benchmark::DoNotOptimize(document);
    }
    // Iterations times the document size, so the report shows throughput.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * g_document.size()));
}

void parse_and_print_document(benchmark::State& state)
{
    for (auto _ : state) {
        auto document = lumetra::toml::parse(g_document);
        if (!document) {
            state.SkipWithError(document.error().c_str());
            return;
        }
        auto text = lumetra::toml::print(*document);
        // Only the size is compared per iteration to keep the timed work small; main has already
        // checked the full text once.
        if (text.size() != g_document.size()) {
            state.SkipWithError("printed text differs from the input");
            return;
        }
        benchmark::DoNotOptimize(text);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * g_document.size()));
}

void tomlplusplus_parse_document(benchmark::State& state)
{
    for (auto _ : state) {
        try {
            // DoNotOptimize on the returned key count keeps the parse from being dropped.
            benchmark::DoNotOptimize(lumetra::bench::parse_with_tomlplusplus(g_document));
        } catch (std::exception const& error) {
            state.SkipWithError(error.what());
            return;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * g_document.size()));
}

void tomlplusplus_parse_and_write_document(benchmark::State& state)
{
    for (auto _ : state) {
        try {
            benchmark::DoNotOptimize(lumetra::bench::round_trip_with_tomlplusplus(g_document));
        } catch (std::exception const& error) {
            state.SkipWithError(error.what());
            return;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * g_document.size()));
}

BENCHMARK(parse_document)->Unit(benchmark::kMillisecond);
BENCHMARK(parse_and_print_document)->Unit(benchmark::kMillisecond);
BENCHMARK(tomlplusplus_parse_document)->Unit(benchmark::kMillisecond);
BENCHMARK(tomlplusplus_parse_and_write_document)->Unit(benchmark::kMillisecond);

std::string read_file(std::string const& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "toml_bench: cannot read %s\n", path.c_str());
        // Exit code 2, the same as a failed --write-document, so a script can tell a file problem
        // from a failed round-trip (1).
        std::exit(2);
    }
    // Binary mode and istreambuf_iterator keep every byte, line endings included, which the exact
    // round-trip comparison depends on.
    return { std::istreambuf_iterator<char>(in), {} };
}

} // namespace

int main(int argc, char** argv)
{
    std::size_t size_mb = 4;
    std::string document_path;
    std::string write_path;
    std::vector<char*> remaining;
    // argv[0] matches no option and stays first in remaining for benchmark::Initialize.
    for (int i = 0; i < argc; ++i) {
        std::string_view const argument = argv[i];
        if (argument.starts_with("--size-mb="))
            size_mb = std::strtoul(argv[i] + 10, nullptr, 10);
        else if (argument.starts_with("--document="))
            document_path = std::string(argument.substr(11));
        else if (argument.starts_with("--write-document="))
            write_path = std::string(argument.substr(17));
        else
            remaining.push_back(argv[i]);
    }
    // --document wins over --size-mb; the size is used only when no document is given.
    g_document = document_path.empty() ? generate_document(size_mb * 1024 * 1024) : read_file(document_path);
    // Writes whichever text was chosen and exits before the round-trip check, so a script gets the
    // same bytes the benchmarks would read.
    if (!write_path.empty()) {
        std::ofstream out(write_path, std::ios::binary);
        out << g_document;
        return out ? 0 : 2;
    }
    // The measured work must be correct work: refuse to time a parser that gets the text wrong.
    auto document = lumetra::toml::parse(g_document);
    // The full printed text must equal the input byte for byte, not just in size.
    if (!document || lumetra::toml::print(*document) != g_document) {
        std::fprintf(stderr, "toml_bench: the document does not round-trip: %s\n",
            document ? "printed text differs" : document.error().c_str());
        return 1;
    }
    int remaining_count = static_cast<int>(remaining.size());
    benchmark::Initialize(&remaining_count, remaining.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
