#pragma once

#include "app/command_call.hpp"

namespace lumetra::app {

// The shell's one command handler. Returns true when the name is one of the eleven commands: the
// call then belongs to the dispatcher, which has answered it (`load_settings`, the one command that
// waits on nothing) or moved it whole, responder included, into a detached task on the global
// runtime (every other command). Returns false,
// leaving the call untouched and unanswered, for any other name.
[[nodiscard]] bool dispatch_command(CommandCall& call);

} // namespace lumetra::app
