#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "config/safe_write.hpp"
#include "config/tool_writer.hpp"
#include "result.hpp"

// Adds the gateway as the `lumetra` provider of OpenCode's configuration and makes the chosen model
// its default. The file may be JSON5 (an `opencode.jsonc` with comments and trailing commas); it is
// written back as plain JSON, its old content kept in the backup.
namespace lumetra::config {

// OpenCode's published configuration schema; written only into a file the system starts.
inline constexpr std::string_view OPENCODE_SCHEMA_URL = "https://opencode.ai/config.json";
inline constexpr std::string_view OPENCODE_PROVIDER_PACKAGE = "@ai-sdk/openai-compatible";

// The file whose values win when OpenCode reads its configuration: in the folder named by
// `OPENCODE_CONFIG_DIR` when set and not empty; else the file named by `OPENCODE_CONFIG` when set
// and not empty; else in `~/.config/opencode`. In a folder, the first of opencode.jsonc and
// opencode.json at which anything exists, else a new opencode.json there. The home folder must exist
// in every case. Apply and reset both find the file here, so a reset edits what the apply wrote.
[[nodiscard]] Result<std::filesystem::path> opencode_config_path();

// The JSON5 reader's message, or "opencode.json 최상위가 객체가 아닙니다" for another top level.
[[nodiscard]] Result<nlohmann::json> parse_opencode_config(std::string_view text);

// Two-space pretty JSON, keys sorted, one final newline; fails with "opencode.json 직렬화 실패: {}".
// `read_size` is the length of the file's text before the change, to print the new one in one piece.
[[nodiscard]] Result<std::string> serialize_opencode_config(nlohmann::json const& config, std::size_t read_size = 0);

// "{path} 변환 실패: {message}", the form of every failure to read, check or print the file.
[[nodiscard]] std::string opencode_conversion_error(std::filesystem::path const& path, std::string_view message);

// Rewrites the file with `provider.lumetra` (at the endpoint's base URL) and `model` set; the key
// and the model are used as given. The result holds the file; a failure is a detail text.
[[nodiscard]] ApplyStep write_opencode_config(ApplyRequest const& request);

// What an OpenCode file shows of the application's entries: the `lumetra` provider, certainly its
// own; only `Some` in a file with JSON5 comments or commas, which the rewrite does not keep.
[[nodiscard]] OwnEntries opencode_own_entries(std::string_view text);
// The same, of `text` already parsed into `config` (its top-level object).
[[nodiscard]] OwnEntries opencode_own_entries(nlohmann::json const& config, std::string_view text);

// How a backup of an OpenCode file is decided (`backup_stays`), by apply and reset alike.
[[nodiscard]] BackupRule opencode_backup_rule();

// Takes the model selection and the Lumetra provider out of the OpenCode file; a file with neither
// keeps its bytes. The other file of the folder (opencode.json beside opencode.jsonc, as an older
// order wrote it) loses the Lumetra provider and a `lumetra/…` model too, when it holds them.
// Nothing when there is no file.
[[nodiscard]] ResetStep reset_opencode_config();

// OpenCode's writer: the steps above; OpenCode has no legacy shell exports to clean.
[[nodiscard]] ToolWriter opencode_writer();

} // namespace lumetra::config
