#include "app/restore.hpp"

#include <string>

#include "app/apply.hpp"
#include "config/claude_config.hpp"
#include "config/codex_config.hpp"
#include "config/legacy_env.hpp"
#include "config/opencode_config.hpp"
#include "store/locale.hpp"
#include "store/tool.hpp"

namespace lumetra::app {

namespace {

using namespace config;

ToolReset tool_reset(store::Tool tool)
{
    switch (tool) {
    case store::Tool::Codex:
        return codex_reset();
    case store::Tool::OpenCode:
        return opencode_reset();
    case store::Tool::Claude:
        break;
    }
    return claude_reset();
}

} // namespace

Result<SetupResult> restore_setup(std::string_view tool, std::string_view locale)
{
    return with_settings_lock([&]() -> Result<SetupResult> {
        store::Language const language = store::language_of_locale(locale);
        auto const known = store::tool_from_id(tool);
        if (!known)
            return fail(store::unsupported_tool_message(tool, language));
        auto const reset = tool_reset(*known);

        auto written = reset.step();
        if (!written)
            return report_tool_settings_failure(reset.operation, written.error(), language);

        SetupResult result;
        result.config = std::move(*written);
        push_note(result.notes, reset.note.in(language));
        if (reset.cleans_shell_file)
            result.env = clean_legacy_env(reset.cleanup_names, result.notes, language);
        return result;
    });
}

} // namespace lumetra::app
