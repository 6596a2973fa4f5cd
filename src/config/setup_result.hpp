#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "result.hpp"
#include "store/locale.hpp"

// The answer record that apply and restore share, its parts, the notes list and the one user text
// for a failed tool-file step.
namespace lumetra::config {

// One safe write: the file written (or found unchanged) and the backup made by that write.
struct ConfigWriteResult {
    std::string path;
    std::optional<std::string> backup;

    bool operator==(ConfigWriteResult const&) const = default;
};

// The Codex model catalog as written.
struct CatalogWriteResult {
    std::string path;
    std::optional<std::string> backup;
    std::uint64_t model_count = 0;
    std::uint64_t default_context_count = 0;

    bool operator==(CatalogWriteResult const&) const = default;
};

// Outcome of the legacy shell-file cleanup. `skipped` and `failed` stay empty: lines are chosen by
// name alone, so there is nothing to skip or to fail per name.
struct LegacyEnvResult {
    std::vector<std::string> applied;
    std::vector<std::string> skipped;
    std::vector<std::string> failed;
    std::string target;

    bool operator==(LegacyEnvResult const&) const = default;
};

// User texts of one apply or restore, in the order the steps added them.
using Notes = std::vector<std::string>;

struct SetupResult {
    std::optional<LegacyEnvResult> env;
    std::optional<ConfigWriteResult> config;
    std::optional<CatalogWriteResult> catalog;
    std::optional<std::uint64_t> claude_model_count;
    Notes notes;

    bool operator==(SetupResult const&) const = default;
};

void push_note(Notes& notes, std::string text);

// The generic text the page shows when a tool's settings could not be changed; the detail never
// reaches the user. The caller writes "{operation} failed: {error}" to standard error first.
[[nodiscard]] std::string tool_settings_error(store::Language language);

// The one way a writer's failure leaves it, apply or reset: "{operation} failed: {detail}" on
// standard error, and the generic text as the failure the page shows.
[[nodiscard]] std::unexpected<std::string> report_tool_settings_failure(
    std::string_view operation, std::string_view detail, store::Language language);

// JSON forms, keys in field order, absent values as null.
[[nodiscard]] nlohmann::ordered_json to_json(LegacyEnvResult const& result);
[[nodiscard]] nlohmann::ordered_json to_json(ConfigWriteResult const& result);
[[nodiscard]] nlohmann::ordered_json to_json(CatalogWriteResult const& result);
[[nodiscard]] nlohmann::ordered_json to_json(SetupResult const& result);

// Compact JSON text of the record; fails with the JSON writer's text (for example on a string
// that is not UTF-8).
[[nodiscard]] Result<std::string> serialize_setup_result(SetupResult const& result);

} // namespace lumetra::config
