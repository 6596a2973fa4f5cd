#pragma once

#include <string>
#include <vector>

#include "app/commands.hpp"
#include "app/inputs.hpp"
#include "config/setup_result.hpp"
#include "platform/runtime.hpp"
#include "provider/model_info.hpp"
#include "result.hpp"

namespace lumetra::app {

// Moves the file work of one apply onto the blocking pool of the global runtime and returns at once;
// the handle gives the setup result, its failure text, or the text of an exception that ended the job.
[[nodiscard]] platform::BlockingJob<Result<config::SetupResult>> spawn_apply_work(
    SetupInput input, std::string locale, std::vector<provider::ModelMeta> models);

// The page's answer for an apply or restore: the compact JSON of the record in field order, or the
// failure text (also when the record cannot be written as JSON).
[[nodiscard]] commands::Answer respond_setup_result(Result<config::SetupResult> const& result);

} // namespace lumetra::app
