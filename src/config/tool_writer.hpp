#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/safe_write.hpp"
#include "config/setup_result.hpp"
#include "config/tool_probe.hpp"
#include "provider/model_info.hpp"
#include "result.hpp"
#include "store/inputs.hpp"
#include "store/locale.hpp"
#include "store/tool.hpp"

// The one shape of the three tool writers. Each tool's file holds its apply step and its reset step;
// both steps fail with a detail for standard error, which the runners below turn into the generic
// text the page shows, so no writer wraps its own failures. The legacy shell cleanup, where a tool
// has one, also runs here, after a step that succeeded.
namespace lumetra::config {

// What an apply is given: the checked inputs (with the model ids the provider confirmed), the
// verified models' metadata, and the language of the notes. A view over the caller's values.
// `probe`, where given, is the tool's program started by `ToolWriter::start_probe` before the
// request was made; without it a writer that needs one starts its own.
struct ApplyRequest {
    store::SetupInput const& input;
    std::vector<provider::ModelMeta> const& models;
    store::Language language;
    ToolProbe* probe = nullptr;
};

// The files an apply step wrote: `config` always; `catalog` and `claude_model_count` for the tools
// that have them. The notes of a step stay empty.
using ApplyStep = Result<SetupResult>;

// The file a reset wrote, or nothing when the tool had no file to reset.
using ResetStep = Result<std::optional<ConfigWriteResult>>;

// The opening every reset shares: the tool's file is found and read whole, and a tool without its
// file has nothing to reset. `edit` gets the path and the text, parses it, and writes what the reset
// keeps. Failures of finding and reading the file pass through as they are.
[[nodiscard]] ResetStep reset_existing_file(Result<std::filesystem::path> located,
    std::function<ResetStep(std::filesystem::path const& path, std::string text)> const& edit);

// The end of a reset that changes one file: `text` goes to `path` through a backup, under the
// writer's backup rule (`backup_stays`), the same the apply uses.
[[nodiscard]] ResetStep write_reset_file(
    std::filesystem::path const& path, std::string_view text, BackupRule const& rule);

// A tool's JSON file as the writers leave it: pretty-printed with two-space indentation (room made
// as `strict_json::print` does for `read_size`) and one final newline. A value that cannot be printed
// fails with "{file_name} 직렬화 실패: {reason}".
[[nodiscard]] Result<std::string> print_json_file(
    nlohmann::json const& value, std::size_t read_size, std::string_view file_name);

// The entries of a transaction, each text moved in: a list written in braces would copy every text,
// however many megabytes it holds.
template <class... Writes> [[nodiscard]] std::vector<FileWrite> file_writes(Writes&&... writes)
{
    std::vector<FileWrite> entries;
    entries.reserve(sizeof...(writes));
    (entries.push_back(std::forward<Writes>(writes)), ...);
    return entries;
}

// How one tool is applied and reset: the two steps, the operations their failures are written to
// standard error under, the notes the user is shown, and the legacy shell exports both remove
// (the tool cleans the shell file exactly when it names some).
struct ToolWriter {
    // Runs before the apply step reads any file; its failure is already the user's text, and the
    // notes it adds come first. None for a tool without such checks.
    Result<void> (*check)(ApplyRequest const& request, Notes& notes) = nullptr;
    // Starts the program whose answer `check` or `apply` reads, for the caller to hand over in the
    // request. None for a tool whose apply runs no program.
    ToolProbe (*start_probe)() = nullptr;
    ApplyStep (*apply)(ApplyRequest const& request) = nullptr;
    ResetStep (*reset)() = nullptr;
    std::string_view apply_operation;
    std::string_view reset_operation;
    // Shown after an apply, once the inputs are saved; shown first after a reset.
    store::Text apply_note;
    store::Text reset_note;
    std::vector<std::string> cleanup_names;

    [[nodiscard]] bool cleans_shell_file() const { return !cleanup_names.empty(); }
};

// The files the writers change as one transaction, for the current home and environment: Codex's
// catalog, its ownership record and config.toml, Claude Code's picker record and settings.json. A
// journal of a change in progress may name only these; a file that cannot be located is left out.
[[nodiscard]] std::vector<std::filesystem::path> journaled_tool_files();

// The writer of one tool; every enumerator has one.
[[nodiscard]] ToolWriter tool_writer(store::Tool tool);

// The file part of an apply: the writer's apply step, then the legacy cleanup, whose outcome is
// `env` (absent when it did not complete, or when the tool has none) and whose notes are the
// result's. The check is the caller's to run first. A failed step is the generic text, with
// "{apply_operation} failed: {detail}" on standard error, and the cleanup does not run.
[[nodiscard]] Result<SetupResult> write_tool_setup(ToolWriter const& writer, ApplyRequest const& request);

// A whole reset: the writer's reset step, its note, then the legacy cleanup as above. A failed step
// is the generic text, with "{reset_operation} failed: {detail}" on standard error, and nothing
// else runs.
[[nodiscard]] Result<SetupResult> reset_tool_setup(ToolWriter const& writer, store::Language language);

} // namespace lumetra::config
