// One apply per tool against a local provider, beside the parts no apply can do without, measured in
// the same run: the two provider requests, the synced safe writes of the same files, and the one
// version or template probe of the tool's program. The ratio apply / (requests + writes + probe)
// shows what the command adds on top of them.

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <benchmark/benchmark.h>

#include "app/apply.hpp"
#include "config/safe_write.hpp"
#include "platform/keychain_memory.hpp"
#include "platform/subprocess.hpp"
#include "provider/verify.hpp"
#include "store/inputs.hpp"
#include "store/key_store.hpp"
#include "support/local_http.hpp"

namespace {

namespace fs = std::filesystem;
using namespace lumetra;

constexpr char const* MODELS = R"({"data":[{"id":"beta"},{"id":"alpha"}]})";
constexpr char const* MODEL_INFO = R"({"data":[
    {"model_name":"alpha","model_info":{"mode":"chat","supports_reasoning":true,"max_input_tokens":200000}},
    {"model_name":"beta","model_info":{"mode":"chat","supports_reasoning":false}}]})";

void write_program(fs::path const& path, std::string const& body)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    ::chmod(path.c_str(), 0755);
}

// A home with fake `claude` and `codex`, the in-memory keychain and the provider, for the whole run.
class Surroundings {
public:
    Surroundings()
    {
        std::string pattern = (fs::temp_directory_path() / "lumetra-bench-XXXXXX").string();
        m_home = ::mkdtemp(pattern.data());
        ::setenv("HOME", m_home.c_str(), 1);
        ::setenv("PATH", (m_home / "bin").c_str(), 1);
        for (auto const* name : { "CODEX_HOME", "OPENCODE_CONFIG", "OPENCODE_CONFIG_DIR", "http_proxy", "HTTP_PROXY",
                 "all_proxy", "ALL_PROXY" })
            ::unsetenv(name);
        write_program(m_home / "bin/claude", "echo '2.1.300 (Claude Code)'");
        write_program(m_home / "bin/codex", "echo '{\"models\":[]}'");
        store::use_keychain(std::make_shared<platform::MemoryKeychain>());
        m_server.reply("/v1/models", testing_support::LocalReply { .body = MODELS });
        m_server.reply("/v1/model/info", testing_support::LocalReply { .body = MODEL_INFO });
    }
    ~Surroundings()
    {
        std::error_code ignored;
        fs::remove_all(m_home, ignored);
    }

    [[nodiscard]] fs::path const& home() const { return m_home; }
    [[nodiscard]] std::string endpoint() const { return m_server.origin(); }

private:
    fs::path m_home;
    testing_support::LocalServer m_server;
};

Surroundings& surroundings()
{
    static Surroundings instance;
    return instance;
}

char const* const TOOLS[] = { "opencode", "codex", "claude" };

// Every iteration uses another key, so each apply really rewrites its files.
void BM_Apply(benchmark::State& state)
{
    auto& around = surroundings();
    std::string const tool = TOOLS[state.range(0)];
    state.SetLabel(tool);
    std::uint64_t round = 0;
    for (auto _ : state) {
        store::SetupInput input { tool, around.endpoint(), "sk-" + std::to_string(round++ % 2), "alpha", false, {} };
        auto result = app::apply_setup(std::move(input), "en");
        if (!result)
            state.SkipWithError(result.error().c_str());
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(BM_Apply)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ProviderRequests(benchmark::State& state)
{
    auto& around = surroundings();
    for (auto _ : state) {
        auto result = provider::verify_provider(provider::provider_base_url(around.endpoint()), "sk-0", true);
        if (!result.ok)
            state.SkipWithError(result.detail.c_str());
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(BM_ProviderRequests)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same number of files as each tool's apply writes, of similar size, each with a backup,
// synced and renamed: OpenCode one, Codex three in one transaction, Claude Code two.
void BM_SyncedWrites(benchmark::State& state)
{
    auto& around = surroundings();
    std::size_t const files = std::array<std::size_t, 3> { 1, 3, 2 }[state.range(0)];
    state.SetLabel(
        std::array<char const*, 3> { "opencode: 1 file", "codex: 3 files", "claude: 2 files" }[state.range(0)]);
    fs::path const folder = around.home() / "writes";
    std::uint64_t round = 0;
    for (auto _ : state) {
        std::vector<config::FileWrite> entries;
        for (std::size_t index = 0; index < files; ++index)
            entries.push_back({ folder / ("file" + std::to_string(index) + ".json"),
                std::string(1500, 'a' + static_cast<char>(round % 2)) });
        ++round;
        auto written = config::write_file_transaction(entries);
        if (!written)
            state.SkipWithError(written.error().c_str());
        benchmark::DoNotOptimize(written);
    }
}
BENCHMARK(BM_SyncedWrites)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime();

// The one child program of a Codex or Claude Code apply (`--version`, or the template catalog).
void BM_ProgramProbe(benchmark::State& state)
{
    auto& around = surroundings();
    fs::path const program = around.home() / "bin/claude";
    for (auto _ : state) {
        auto result = platform::run_captured(program, { "--version" });
        if (!result)
            state.SkipWithError(result.error().c_str());
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(BM_ProgramProbe)->Unit(benchmark::kMillisecond)->UseRealTime();

// Not synced, but every successful apply does it: the key into the keychain, the inputs into the
// settings file.
void BM_SaveInputs(benchmark::State& state)
{
    auto& around = surroundings();
    store::SetupInput const input { "opencode", around.endpoint(), "sk-0", "alpha", false, {} };
    for (auto _ : state) {
        config::Notes notes;
        app::save_setup_inputs(input, notes, true);
        if (!notes.empty())
            state.SkipWithError(notes.front().c_str());
    }
}
BENCHMARK(BM_SaveInputs)->Unit(benchmark::kMillisecond)->UseRealTime();

// The apply and its parts taken in turn within each iteration, so that both see the same disk and
// load: the synced writes dominate and their cost drifts with whatever else the machine does.
void BM_ApplyBesideItsParts(benchmark::State& state)
{
    auto& around = surroundings();
    auto const index = static_cast<std::size_t>(state.range(0));
    std::string const tool = TOOLS[index];
    std::size_t const files = std::array<std::size_t, 3> { 1, 3, 2 }[index];
    bool const probes = tool != "opencode";
    state.SetLabel(tool);
    fs::path const folder = around.home() / "beside";
    fs::path const program = around.home() / "bin/claude";

    using Clock = std::chrono::steady_clock;
    Clock::duration apply {};
    Clock::duration parts {};
    std::uint64_t round = 0;
    for (auto _ : state) {
        auto const started = Clock::now();
        store::SetupInput input { tool, around.endpoint(), "sk-" + std::to_string(round % 2), "alpha", false, {} };
        auto result = app::apply_setup(std::move(input), "en");
        if (!result)
            state.SkipWithError(result.error().c_str());
        auto const applied = Clock::now();

        auto verified = provider::verify_provider(provider::provider_base_url(around.endpoint()), "sk-0", true);
        std::vector<config::FileWrite> entries;
        for (std::size_t file = 0; file < files; ++file)
            entries.push_back({ folder / ("file" + std::to_string(file) + ".json"),
                std::string(1500, 'a' + static_cast<char>(round % 2)) });
        auto written = config::write_file_transaction(entries);
        if (probes)
            benchmark::DoNotOptimize(platform::run_captured(program, { "--version" }));
        if (!verified.ok || !written)
            state.SkipWithError("a part failed");
        auto const done = Clock::now();

        apply += applied - started;
        parts += done - applied;
        ++round;
    }
    auto const milliseconds = [&](Clock::duration total) {
        return std::chrono::duration<double, std::milli>(total).count() / static_cast<double>(round);
    };
    state.counters["apply_ms"] = milliseconds(apply);
    state.counters["parts_ms"] = milliseconds(parts);
    state.counters["ratio"] = milliseconds(apply) / milliseconds(parts);
}
BENCHMARK(BM_ApplyBesideItsParts)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

} // namespace

BENCHMARK_MAIN();
