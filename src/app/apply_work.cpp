#include "app/apply_work.hpp"

#include <utility>

#include "config/apply.hpp"

namespace lumetra::app {

platform::BlockingJob<Result<config::SetupResult>> spawn_apply_work(
    SetupInput input, std::string locale, std::vector<provider::ModelMeta> models)
{
    return platform::spawn_blocking([input = std::move(input), locale = std::move(locale), models = std::move(models)] {
        return config::apply_tool_setup(input, locale, models);
    });
}

commands::Answer respond_setup_result(Result<config::SetupResult> const& result)
{
    if (!result)
        return fail(result.error());
    auto text = config::serialize_setup_result(*result);
    if (!text)
        return fail(std::move(text.error()));
    // The serializer decides the reply's bytes; reading them back keeps its key order and escaping.
    return nlohmann::ordered_json::parse(*text);
}

} // namespace lumetra::app
