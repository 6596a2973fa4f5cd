#pragma once

#include <array>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "provider/model_info.hpp"
#include "result.hpp"

// Per-model default reasoning efforts in Claude Code's `settings.json` (`modelSettings.<id>.effortLevel`).
// The levels the system sets are recorded, so that a later apply or a reset takes away only those
// that still hold the recorded value; a level the user chose is never replaced.
//
// The operations work on the parsed content of `settings.json` and touch no file. When one fails the
// value may be partly changed: callers drop it and write nothing.
namespace lumetra::config {

// The efforts that may become a default, in the order the fallback choice walks them.
inline constexpr std::array<std::string_view, 4> CANDIDATE_EFFORTS = { "low", "medium", "high", "xhigh" };

// What the system wrote: model id to the exact `effortLevel` value it set. Read back from a file,
// the values may be any JSON and are compared as they are.
struct Ownership {
    nlohmann::json generated = nlohmann::json::object();

    bool operator==(Ownership const&) const = default;
};

// Whether the model accepts the effort. A false flag in `effort_support` refuses it; otherwise the
// model's `supported_reasoning_levels` decide when they are given (objects with an `effort` text),
// and everything is accepted when they are not. A true flag decides nothing by itself.
[[nodiscard]] bool effort_supported(
    provider::ModelMeta const& model, std::optional<std::span<nlohmann::json const>> levels, std::string_view effort);

// Removes every recorded level that still equals its recorded value, then entries left empty, then a
// `modelSettings` left empty. An empty record changes and checks nothing.
[[nodiscard]] Result<void> undo_claude_efforts(nlohmann::json& settings, Ownership const& record);

// Undoes `previous`, then gives every reasoning model without a level of its own a default, in the
// order of `models`. Returns the new record (model id -> effort text).
[[nodiscard]] Result<nlohmann::json> apply_claude_efforts(
    nlohmann::json& settings, std::vector<provider::ModelMeta> const& models, Ownership const& previous);

} // namespace lumetra::config
