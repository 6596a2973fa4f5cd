#pragma once

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "result.hpp"

// Turns the provider's model-information answer into one record per chat model the key may use.
// Pure computations on JSON values: no I/O, no state, nothing shown to the user.
namespace lumetra::provider {

// Every loop over efforts follows this order.
inline constexpr std::array<std::string_view, 8> REASONING_EFFORTS
    = { "none", "minimal", "low", "medium", "high", "xhigh", "max", "ultra" };

// One chat model, merged over all deployments of its id.
struct ModelMeta {
    std::string id;
    // Codex catalog keys taken from the provider; only keys whose source was usable are present.
    // Keys of the possible set: display_name, description, context_window, max_context_window,
    // supports_parallel_tool_calls, supports_reasoning_summaries, default_reasoning_summary,
    // support_verbosity, default_verbosity, input_modalities, supported_reasoning_levels,
    // default_reasoning_level.
    nlohmann::json catalog_fields = nlohmann::json::object();
    // Effort id to the provider's boolean flag; an effort without a usable flag is absent.
    std::map<std::string, bool> effort_support;
    // The provider said the model does not support reasoning.
    bool reasoning_disabled = false;

    bool operator==(ModelMeta const&) const = default;
};

// ids: the verified model-list ids (trimmed, without repeats). One record per chat model among them,
// in ascending byte order of id. Fails only when the answer is not a non-empty JSON object with a
// `data` array; the failure text is for diagnostics, not for the user.
[[nodiscard]] Result<std::vector<ModelMeta>> parse_model_info(
    std::vector<std::string> const& ids, nlohmann::json const& answer);

// None when the name was seen in a non-chat entry; otherwise the records (answer order, non-empty)
// merged so that only what all deployments agree on is kept.
[[nodiscard]] std::optional<ModelMeta> merge_model_group(
    std::unordered_set<std::string> const& non_chat, std::string const& name, std::vector<ModelMeta> const& records);

// A level given as an effort text or as an object with `effort` (and optionally `description`),
// as {"description", "effort"}; none for an unknown effort or one already in seen (which it adds to).
[[nodiscard]] std::optional<nlohmann::json> normalize_reasoning_level(
    std::unordered_set<std::string>& seen, nlohmann::json const& item);

// The entry's "supports_<effort>_reasoning_effort" flag when the provider gave it as a bool.
[[nodiscard]] std::optional<std::pair<std::string, bool>> read_effort_support_flag(
    nlohmann::json const& entry, std::string_view effort);

// One step of the level intersection: from position on, the next level object of first (unchanged)
// whose effort occurs in every array of others; position moves past it. None at the end.
[[nodiscard]] std::optional<nlohmann::json> next_common_reasoning_level(
    nlohmann::json const& first, std::vector<nlohmann::json const*> const& others, std::size_t& position);

// The positive-integer test of the catalog: an integer written without fraction or exponent, 1 to 2^64-1.
[[nodiscard]] bool is_positive_integer(nlohmann::json const& value) noexcept;

} // namespace lumetra::provider
