#pragma once

#include <string>
#include <string_view>

#include "config/setup_result.hpp"
#include "result.hpp"
#include "store/tool.hpp"

// Puts a coding tool back on its official login: takes out of its configuration what an apply put
// there, gives back the user's own picker, efforts and catalog setting where the system's are still
// in place, and (Codex, Claude Code) removes the legacy shell exports. Runs under the settings lock.
namespace lumetra::app {

// A failed file step answers the generic tool-settings text, its detail on standard error, and
// leaves the tool's files as they were.
[[nodiscard]] Result<config::SetupResult> restore_setup(store::Tool tool, std::string_view locale);

// A restore of a tool this application does not know: refused with the given text, but only once
// the settings lock is held, so a poisoned lock still answers first, as for any restore.
[[nodiscard]] Result<config::SetupResult> refuse_restore(std::string refusal);

} // namespace lumetra::app
