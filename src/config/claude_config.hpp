#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/claude_effort.hpp"
#include "config/safe_write.hpp"
#include "config/tool_writer.hpp"
#include "provider/model_info.hpp"
#include "result.hpp"

// Points Claude Code at the provider through its user settings (`~/.claude/settings.json`): the
// provider's address, key and model in `env`, a model picker of the verified models, and default
// efforts. Beside the settings an ownership record says what the picker was before and which picker
// and efforts the system wrote, so that a later apply or a reset changes only what the system wrote.
namespace lumetra::config {

inline constexpr std::string_view CLAUDE_PICKER_STATE_FILE_NAME = "lumetra-model-picker-state.json";
inline constexpr std::uint32_t CLAUDE_PICKER_STATE_VERSION = 1;

// The shell exports that earlier versions wrote for Claude Code, in the order the cleanup takes them.
inline constexpr std::array<std::string_view, 14> CLAUDE_LEGACY_ENV_NAMES = {
    "ANTHROPIC_BASE_URL",
    "ANTHROPIC_AUTH_TOKEN",
    "ANTHROPIC_API_KEY",
    "ANTHROPIC_MODEL",
    "ANTHROPIC_SMALL_FAST_MODEL",
    "ANTHROPIC_DEFAULT_OPUS_MODEL",
    "ANTHROPIC_DEFAULT_OPUS_MODEL_NAME",
    "ANTHROPIC_DEFAULT_SONNET_MODEL",
    "ANTHROPIC_DEFAULT_SONNET_MODEL_NAME",
    "ANTHROPIC_DEFAULT_HAIKU_MODEL",
    "ANTHROPIC_DEFAULT_HAIKU_MODEL_NAME",
    "ANTHROPIC_DEFAULT_FABLE_MODEL",
    "ANTHROPIC_DEFAULT_FABLE_MODEL_NAME",
    "ANTHROPIC_DEFAULT_MODEL",
};

// The ownership record of the picker and the efforts. The default value is the empty form a reset
// stores: version 1, nothing previous, no generated picker, no generated efforts.
struct ClaudePickerState {
    std::uint32_t version = CLAUDE_PICKER_STATE_VERSION;
    // The user's `modelPicker` from before the system's took its place; absent also for a null one.
    std::optional<nlohmann::json> previous;
    // Whether `settings.json` had the key at all, which tells a missing picker from a null one.
    bool previous_present = false;
    // The picker the system wrote last; absent while the system's picker is not in place.
    std::optional<nlohmann::json> generated;
    Ownership efforts;

    bool operator==(ClaudePickerState const&) const = default;
};

// {options: [chosen, then the others in byte order of id], replaceBuiltInOptions: true}; each option
// is {description: "via Lumetra", label: display name or id, model: id}. Ids and the chosen model
// are compared trimmed. Fails with an English text the page shows as it is.
[[nodiscard]] Result<nlohmann::json> build_claude_model_picker(
    std::string_view model, std::vector<provider::ModelMeta> const& models);

// `.claude/settings.json` in the home folder.
[[nodiscard]] Result<std::filesystem::path> claude_settings_path();

// What settings.json shows of the application's entries: the gateway's address and token in `env`;
// certainly its own beside the picker an apply writes and no override of the user's.
[[nodiscard]] OwnEntries claude_own_entries(std::string_view text);
// The same, of settings already parsed.
[[nodiscard]] OwnEntries claude_own_entries(nlohmann::json const& settings);

// How a backup of settings.json is decided (`backup_stays`), by apply and reset alike.
[[nodiscard]] BackupRule claude_backup_rule();

// Blank text (Unicode white space only) is an empty object; anything else must be plain JSON.
// The top level is not checked here.
[[nodiscard]] Result<nlohmann::json> parse_claude_settings(std::string_view text);

// Two-space pretty JSON, keys sorted, one final newline.
// `read_size` is the length of the file's text before the change, to print the new one in one piece.
[[nodiscard]] Result<std::string> serialize_claude_settings(nlohmann::json const& settings, std::size_t read_size = 0);

// The record's path: the settings path with its file name replaced.
[[nodiscard]] std::filesystem::path model_picker_state_path(std::filesystem::path const& settings_path);

// None when nothing is at the path. Fails with the safe-write layer's texts (a record over 64 MiB is
// refused unread), or with "Invalid Lumetra Claude model picker ownership file" / "Unsupported Claude
// model picker ownership version".
[[nodiscard]] Result<std::optional<ClaudePickerState>> read_picker_state(
    std::filesystem::path const& path, platform::FileSystem& fs = platform::file_system());

// The record in its strict form; also what `read_picker_state` applies to a file's text.
[[nodiscard]] Result<ClaudePickerState> parse_picker_state(std::string_view text);

// The bytes of the record file: two-space pretty JSON in field order, no final newline; refused
// over the size `read_picker_state` reads.
[[nodiscard]] Result<std::string> write_picker_state(ClaudePickerState const& state);

// What a reset does to the parsed settings with the record of the last apply: the recorded efforts
// that still hold their values go, and the user's previous picker comes back (or the key goes, when
// there was none) only while the picker is still the generated one. The caller then stores the
// empty record (`ClaudePickerState {}`) beside the settings.
[[nodiscard]] Result<void> undo_claude_ownership(nlohmann::json& settings, ClaudePickerState const& state);

// The checks before an apply: the installed version (a too-old Claude Code refuses, an unknown one
// gives a note), the note on the efforts, and a picker of verified models (else its own text).
[[nodiscard]] Result<void> check_claude_setup(ApplyRequest const& request, Notes& notes);

// Writes `settings.json` and the record in one transaction. `env` gets the address, the key and the
// model, and loses the user's own `ANTHROPIC_API_KEY`, which Claude Code would otherwise send to the
// gateway too; every other key stays. The result holds the settings file and the picker's option
// count; a failure is a detail text, and nothing is left changed by it.
[[nodiscard]] ApplyStep write_claude_config(ApplyRequest const& request);

// Takes the provider, model and environment-variable overrides out of settings.json and gives back
// the user's own picker and efforts where the system's are still in place. Nothing when there is no file.
[[nodiscard]] ResetStep reset_claude_config();

// Claude Code's writer: the steps above, with the legacy Claude exports removed after either.
[[nodiscard]] ToolWriter claude_writer();

} // namespace lumetra::config
