/*
 * Shared pieces behind the tool writers: the helpers that reset steps are built from, the JSON
 * printing they use, the files a change journals, the choice of writer for each tool, and the two
 * runners. Each runner first calls the writer's step. A failure goes through
 * report_tool_settings_failure under the step's operation name. Only after a success does the
 * legacy shell cleanup run, and its outcome goes into `env`.
 */
#include "config/tool_writer.hpp"

#include <cstdlib>

#include <fmt/format.h>

#include "config/claude_config.hpp"
#include "config/codex_config.hpp"
#include "config/legacy_env.hpp"
#include "config/opencode_config.hpp"
#include "config/safe_write.hpp"
#include "formats/strict_json.hpp"

namespace lumetra::config {

ResetStep reset_existing_file(Result<std::filesystem::path> located,
    std::function<ResetStep(std::filesystem::path const& path, std::string text)> const& edit)
{
    LUMETRA_TRY(path, std::move(located));
    LUMETRA_TRY(existing, read_existing_text_file(*path));
    // A file that does not exist reads as an empty optional: the reset then succeeds with nothing
    // written, and `edit` is never called.
    if (!*existing)
        return std::optional<ConfigWriteResult>();
    // The text is moved into `edit`, which owns it from here.
    return edit(*path, std::move(**existing));
}

ResetStep write_reset_file(std::filesystem::path const& path, std::string_view text, BackupRule const& rule)
{
    LUMETRA_TRY(written, write_with_backup(path, text, rule));
    return std::optional<ConfigWriteResult>(std::move(*written));
}

Result<std::string> print_json_file(nlohmann::json const& value, std::size_t read_size, std::string_view file_name)
{
    try {
        std::string text = strict_json::print(value, 2, read_size);
        text.push_back('\n');
        return text;
    } catch (nlohmann::json::exception const& failure) {
        return fail(fmt::format("{} 직렬화 실패: {}", file_name, failure.what()));
    }
}

std::vector<std::filesystem::path> journaled_tool_files()
{
    std::vector<std::filesystem::path> files;
    // Each tool's files are listed only when its main file is located. Codex's catalog and state
    // files come only when catalog_paths succeeds for that config, and they go before the config
    // itself.
    if (auto const config = codex_config_path()) {
        if (auto const paths = catalog_paths(*config)) {
            files.push_back(paths->catalog);
            files.push_back(paths->state);
        }
        files.push_back(*config);
    }
    if (auto const settings = claude_settings_path()) {
        files.push_back(model_picker_state_path(*settings));
        files.push_back(*settings);
    }
    return files;
}

ToolWriter tool_writer(store::Tool tool)
{
    // No default: the compiler names an enumerator left out.
    switch (tool) {
    case store::Tool::Claude:
        return claude_writer();
    case store::Tool::Codex:
        return codex_writer();
    case store::Tool::OpenCode:
        return opencode_writer();
    }
    // Only a value cast from outside the enum gets here. It gets no writer at all rather than another
    // tool's, which would rewrite files the user never chose.
    std::abort();
}

Result<SetupResult> write_tool_setup(ToolWriter const& writer, ApplyRequest const& request)
{
    auto written = writer.apply(request);
    if (!written)
        return report_tool_settings_failure(writer.apply_operation, written.error(), request.language);
    // The cleanup runs only after a successful step and writes its notes into the result's notes.
    if (writer.cleans_shell_file())
        written->env = clean_legacy_env(writer.cleanup_names, written->notes, request.language);
    return written;
}

Result<SetupResult> reset_tool_setup(ToolWriter const& writer, store::Language language)
{
    auto written = writer.reset();
    if (!written)
        return report_tool_settings_failure(writer.reset_operation, written.error(), language);

    SetupResult result;
    // Holds an empty optional when the tool had no file to reset.
    result.config = std::move(*written);
    // Pushed before the cleanup runs, so the reset note comes before any note the cleanup adds.
    push_note(result.notes, writer.reset_note.in(language));
    if (writer.cleans_shell_file())
        result.env = clean_legacy_env(writer.cleanup_names, result.notes, language);
    return result;
}

} // namespace lumetra::config
