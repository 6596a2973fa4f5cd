#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/safe_write.hpp"
#include "config/tool_probe.hpp"
#include "config/tool_writer.hpp"
#include "formats/toml/toml.hpp"
#include "provider/model_info.hpp"
#include "result.hpp"

// Points Codex (its command-line program and its desktop app share one configuration) at the
// provider: `~/.codex/config.toml` gets the `lumetra` provider and names a model catalog written
// beside it, and an ownership record next to the catalog remembers the catalog setting the user had
// before, so that a reset can put it back and a re-apply never loses it. The three files change in
// one transaction. The readers used here are also the reset's.
namespace lumetra::config {

inline constexpr std::string_view CODEX_CATALOG_FOLDER_NAME = "model-catalogs";
inline constexpr std::string_view CODEX_CATALOG_FILE_NAME = "lumetra-models.json";
inline constexpr std::string_view CODEX_CATALOG_STATE_FILE_NAME = "lumetra-models-state.json";
inline constexpr std::uint32_t CATALOG_OWNERSHIP_VERSION = 1;

// How much of Codex's own catalog is read, and how long its program may take to print it.
inline constexpr std::size_t CODEX_TEMPLATE_BYTE_LIMIT = 33'554'432;
inline constexpr std::chrono::seconds CODEX_TEMPLATE_TIME_LIMIT { 5 };

// The record beside the catalog. Written as `version`, `managedPath`, `previousCatalog`.
struct CatalogOwnership {
    std::uint32_t version = CATALOG_OWNERSHIP_VERSION;
    std::string managed_path; // The catalog's path text.
    std::optional<std::string> previous_catalog; // `model_catalog_json` before the first apply; absent when unset.

    bool operator==(CatalogOwnership const&) const = default;
};

struct CatalogPaths {
    std::filesystem::path catalog;
    std::filesystem::path state;
};

// `.codex/config.toml` in the home folder (`CODEX_HOME` is not consulted); fails with
// "홈 디렉터리를 찾을 수 없습니다".
[[nodiscard]] Result<std::filesystem::path> codex_config_path();

// Empty text is the empty document. Fails with the one Korean text; the parser's position is dropped.
[[nodiscard]] Result<toml::Document> parse_codex_config(std::string_view text);
// The same, the document keeping the text itself (toml::Document::take_text gives it back).
[[nodiscard]] Result<toml::Document> parse_codex_config_owned(std::string text);

// What config.toml shows of the application's entries: its provider table; certainly its own when
// the table holds only what an apply writes and no other provider is selected.
[[nodiscard]] OwnEntries codex_own_entries(std::string_view text);
// The same, of a document already parsed.
[[nodiscard]] OwnEntries codex_own_entries(toml::Document const& document);

// How a backup of config.toml is decided (`backup_stays`), by apply and reset alike.
[[nodiscard]] BackupRule codex_backup_rule();

// `model-catalogs/lumetra-models.json` and `model-catalogs/lumetra-models-state.json` in the folder
// of `config.toml`; "Missing Codex config directory" when the path has no folder.
[[nodiscard]] Result<CatalogPaths> catalog_paths(std::filesystem::path const& config_path);

// The catalog path as the text `model_catalog_json` holds; "Codex catalog path is not valid UTF-8"
// when its bytes are not UTF-8.
[[nodiscard]] Result<std::string> catalog_path_text(std::filesystem::path const& catalog_path);

// The top-level `model_catalog_json`: none when absent, "model_catalog_json must be a string path"
// when it is not a string.
[[nodiscard]] Result<std::optional<std::string>> read_model_catalog_json(toml::Document const& document);

// The record in its strict form: exactly the three keys, each at most once, `version` an unsigned
// 32-bit integer, `managedPath` a string, `previousCatalog` a string, null or missing; white space
// around the object only. Fails with "Lumetra catalog ownership record is invalid".
[[nodiscard]] Result<CatalogOwnership> parse_catalog_ownership(std::string_view text);

// Two-space pretty JSON in field order, no final newline; "Cannot serialize catalog ownership", or
// a refusal when it is larger than `read_catalog_ownership` reads.
[[nodiscard]] Result<std::string> write_catalog_ownership(CatalogOwnership const& record);

// None when nothing is at the path. Fails with the safe-write layer's texts (a record over 1 MiB is
// refused unread), the invalid-record text, or "Lumetra catalog ownership record does not match this
// configuration" when the version is not 1, the managed path is not `catalog_path` or the previous
// catalog is the managed one itself.
[[nodiscard]] Result<std::optional<CatalogOwnership>> read_catalog_ownership(std::filesystem::path const& state_path,
    std::string_view catalog_path, platform::FileSystem& fs = platform::file_system());

// Codex's built-in catalog as `program debug models --bundled` prints it: only a clean exit within
// the time limit, output within the byte limit, and a JSON object whose `models` is an array count;
// anything else gives none.
[[nodiscard]] std::optional<nlohmann::json> read_codex_template(std::filesystem::path const& program);

// `read_codex_template` of the `codex` program found by the CLI search; none when there is none.
[[nodiscard]] std::optional<nlohmann::json> load_codex_template();

// The two halves of `load_codex_template`, for a program started ahead of the apply that reads it.
[[nodiscard]] ToolProbe start_codex_probe();
[[nodiscard]] std::optional<nlohmann::json> codex_template_of(ToolProbe& probe);

// Edits `config.toml` (the provider at the endpoint's base URL), builds the catalog and chooses the
// record, then writes catalog, record and `config.toml` in one transaction. The result holds
// `config.toml` and the catalog; a failure is a detail text, and nothing is left changed by it.
[[nodiscard]] ApplyStep write_codex_config(ApplyRequest const& request);

// Takes the Lumetra provider selection out of config.toml (the provider's definition and the model
// stay) and gives back the user's own catalog setting where the system's is still in place. Nothing
// when there is no file.
[[nodiscard]] ResetStep reset_codex_config();

// Codex's writer: the steps above, with the legacy `OPENAI_API_KEY` export removed after either.
[[nodiscard]] ToolWriter codex_writer();

} // namespace lumetra::config
