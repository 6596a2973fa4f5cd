// Reads a large generated JSON5 document: the kind of file a user keeps (comments, unquoted keys,
// single-quoted strings, trailing commas, hexadecimal and fractional numbers), repeated to ~8 MB.
//
//   json5_bench --write-document=PATH   writes the document and exits (json5_compare.sh hands the same
//                                       file to the JavaScript reader)
//   json5_bench [--document=PATH] [benchmark flags]
#include "formats/json5.hpp"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Builds one document of `entries` objects in a `models` array, each using every JSON5 feature the
// reader must handle, so its size grows linearly with `entries`; main always asks for 20 000.
std::string generate_document(std::size_t entries)
{
    std::string out = "// Generated model table\n{\n  models: [\n";
    for (std::size_t i = 0; i < entries; ++i) {
        // By position: {0} is the index, {1} a context window counting up from 128000, {2} printed
        // in hexadecimal, {3}.{4}5 a fraction such as 1.35 for index 13 (13 % 2 = 1, 13 % 10 = 3),
        // {5} true every third entry and {6} a cost from 0 to 96; doubled braces print as single
        // ones.
        out += fmt::format(
            "    {{ // entry {0}\n"
            "      id: 'model-{0}', \"display_name\": \"Model number {0} — ünïcode\",\n"
            "      context_window: {1}, max_output: 0x{2:x}, temperature: {3}.{4}5, top_p: .9,\n"
            "      /* capabilities */ tags: ['chat', \"tools\", 'vision',], enabled: {5}, cost: +{6}e-6,\n"
            "      note: 'line one \\\nline two', nested: {{ a: [1, 2, 3,], b: null, }},\n"
            "    }},\n",
            i, 128000 + i, 4096 + i, i % 2, i % 10, i % 3 == 0 ? "true" : "false", i % 97);
    }
    // The commas after the array and after `count` are trailing commas, which only JSON5 accepts.
    out += "  ],\n  count: " + std::to_string(entries) + ",\n}\n";
    return out;
}

// Filled once by main before any benchmark runs, then only read.
std::string g_document;

void parse_document(benchmark::State& state)
{
    // Each iteration parses the whole document again from the same string.
    for (auto _ : state) {
        auto value = lumetra::json5::parse(g_document);
        if (!value) {
            // A failed parse stops the run and reports the reader's own error instead of timing
            // failures.
            state.SkipWithError(value.error().c_str());
            break;
        }
        benchmark::DoNotOptimize(value);
    }
    // Bytes are counted as iterations times document size, so the reported rate is source text
    // read per second.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * g_document.size()));
    state.counters["document_bytes"] = static_cast<double>(g_document.size());
}

void parse_document_ordered(benchmark::State& state)
{
    for (auto _ : state) {
        auto value = lumetra::json5::parse_ordered(g_document);
        // DoNotOptimize keeps the result in use so the compiler cannot drop the parse.
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * g_document.size()));
}

// The compact tree an apply reads a large file into, beside the values above.
void parse_document_tree(benchmark::State& state)
{
    for (auto _ : state) {
        auto tree = lumetra::json5::parse_tree(g_document);
        if (!tree) {
            state.SkipWithError(tree.error().c_str());
            break;
        }
        benchmark::DoNotOptimize(tree);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * g_document.size()));
}

// Read and printed again, two-space pretty: through the values, and through the tree.
void parse_and_print(benchmark::State& state)
{
    for (auto _ : state) {
        auto value = lumetra::json5::parse(g_document);
        if (!value) {
            state.SkipWithError(value.error().c_str());
            break;
        }
        std::string printed = value->dump(2);
        benchmark::DoNotOptimize(printed);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * g_document.size()));
}

void parse_and_print_tree(benchmark::State& state)
{
    for (auto _ : state) {
        auto tree = lumetra::json5::parse_tree(g_document);
        std::string printed;
        // print_tree writes into `printed` and reports success through its return value.
        if (!tree || !lumetra::json5::print_tree(printed, *tree, 2)) {
            state.SkipWithError("the tree could not be read or printed");
            break;
        }
        benchmark::DoNotOptimize(printed);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * g_document.size()));
}

// Iteration counts are left to the library; only the unit is set.
BENCHMARK(parse_document)->Unit(benchmark::kMillisecond);
BENCHMARK(parse_document_ordered)->Unit(benchmark::kMillisecond);
BENCHMARK(parse_document_tree)->Unit(benchmark::kMillisecond);
BENCHMARK(parse_and_print)->Unit(benchmark::kMillisecond);
BENCHMARK(parse_and_print_tree)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    std::vector<char*> rest;
    std::string document_path;
    // The scan starts at index 0 so the program name stays first in `rest`, where
    // benchmark::Initialize expects it.
    for (int i = 0; i < argc; ++i) {
        std::string_view const arg = argv[i];
        if (arg.starts_with("--write-document=")) {
            // 17 is the length of "--write-document="; the document is written and the program
            // exits at once, ignoring any other arguments.
            std::ofstream out(std::string(arg.substr(17)), std::ios::binary);
            out << generate_document(20'000);
            return out ? 0 : 1;
        }
        // 11 is the length of "--document="; the option is kept out of `rest`, and a repeated one
        // keeps the last path.
        if (arg.starts_with("--document="))
            document_path = std::string(arg.substr(11));
        else
            rest.push_back(argv[i]);
    }
    if (document_path.empty()) {
        // Without a path the same 20 000 entries that --write-document writes are generated in
        // memory.
        g_document = generate_document(20'000);
    } else {
        std::ifstream in(document_path, std::ios::binary);
        if (!in) {
            std::cerr << "json5_bench: cannot read " << document_path << "\n";
            return 1;
        }
        // Reads the whole file byte for byte, with no text-mode conversion.
        g_document.assign(std::istreambuf_iterator<char>(in), {});
    }
    int count = static_cast<int>(rest.size());
    // Initialize may remove the flags it recognizes, so it is given a count it can change.
    benchmark::Initialize(&count, rest.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
