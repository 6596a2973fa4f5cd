/*
 * Both functions run under the settings lock. A restore maps the locale to a language and resets
 * the tool's files through that tool's writer.
 */
#include "app/restore.hpp"

#include "app/apply.hpp"
#include "config/tool_writer.hpp"
#include "store/locale.hpp"

namespace lumetra::app {

Result<config::SetupResult> restore_setup(store::Tool tool, std::string_view locale)
{
    return with_settings_lock([&]() -> Result<config::SetupResult> {
        store::Language const language = store::language_of_locale(locale);
        return config::reset_tool_setup(config::tool_writer(tool), language);
    });
}

Result<config::SetupResult> refuse_restore(std::string refusal)
{
    // The refusal becomes the result only once the lock is held.
    return with_settings_lock([&]() -> Result<config::SetupResult> { return fail(std::move(refusal)); });
}

} // namespace lumetra::app
