#include "app/restore.hpp"

#include "app/apply.hpp"
#include "config/tool_writer.hpp"
#include "store/locale.hpp"
#include "store/tool.hpp"

namespace lumetra::app {

Result<config::SetupResult> restore_setup(std::string_view tool, std::string_view locale)
{
    return with_settings_lock([&]() -> Result<config::SetupResult> {
        store::Language const language = store::language_of_locale(locale);
        auto const known = store::tool_from_id(tool);
        if (!known)
            return fail(store::unsupported_tool_message(tool, language));
        return config::reset_tool_setup(config::tool_writer(*known), language);
    });
}

} // namespace lumetra::app
