/*
 * Builds the JSON answer record that apply and restore return, and the one failure a broken
 * tool-file step reports. Each `to_json` fills an `ordered_json` object, so keys come out in the
 * order they are set, and any absent part becomes null. `serialize_setup_result` dumps the whole
 * record as compact text and turns a JSON writer exception into an ordinary failure.
 * `report_tool_settings_failure` splits a failure in two: the detail goes to standard error, and
 * only the generic localized text goes back to the caller.
 */
#include "config/setup_result.hpp"

#include "platform/error_line.hpp"

namespace lumetra::config {

namespace {

// An absent text becomes JSON null and a present one becomes a string, so the "backup" key is
// always there.
nlohmann::ordered_json optional_text(std::optional<std::string> const& text)
{
    if (!text)
        return nullptr;
    return *text;
}

} // namespace

void push_note(Notes& notes, std::string text)
{
    notes.push_back(std::move(text));
}

std::string tool_settings_error(store::Language language)
{
    // Only these fixed texts reach the page, whatever the operation or its detail was.
    return store::Text { "Could not update the tool settings. Check the existing configuration and try again.",
        "도구 설정을 변경하지 못했습니다. 기존 설정을 확인한 뒤 다시 시도해 주세요." }
        .in(language);
}

std::unexpected<std::string> report_tool_settings_failure(
    std::string_view operation, std::string_view detail, store::Language language)
{
    // Operation and detail appear only on this standard-error line.
    platform::write_error_line("{} failed: {}", operation, detail);
    // The returned failure carries the generic text alone, so callers cannot pass the detail on to
    // the user.
    return fail(tool_settings_error(language));
}

nlohmann::ordered_json to_json(LegacyEnvResult const& result)
{
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["applied"] = result.applied;
    json["skipped"] = result.skipped;
    json["failed"] = result.failed;
    json["target"] = result.target;
    return json;
}

nlohmann::ordered_json to_json(ConfigWriteResult const& result)
{
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["path"] = result.path;
    json["backup"] = optional_text(result.backup);
    return json;
}

nlohmann::ordered_json to_json(CatalogWriteResult const& result)
{
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["path"] = result.path;
    json["backup"] = optional_text(result.backup);
    json["modelCount"] = result.model_count;
    json["defaultContextCount"] = result.default_context_count;
    return json;
}

nlohmann::ordered_json to_json(SetupResult const& result)
{
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["env"] = result.env ? to_json(*result.env) : nlohmann::ordered_json(nullptr);
    json["config"] = result.config ? to_json(*result.config) : nlohmann::ordered_json(nullptr);
    json["catalog"] = result.catalog ? to_json(*result.catalog) : nlohmann::ordered_json(nullptr);
    json["claudeModelCount"] = result.claude_model_count ? nlohmann::ordered_json(*result.claude_model_count)
                                                         : nlohmann::ordered_json(nullptr);
    json["notes"] = result.notes;
    return json;
}

Result<std::string> serialize_setup_result(SetupResult const& result)
{
    try {
        // `dump()` with no indent gives compact text, and it throws on a string that is not valid
        // UTF-8, such as a non-UTF-8 path.
        return to_json(result).dump();
    } catch (nlohmann::json::exception const& error) {
        return fail(error.what());
    }
}

} // namespace lumetra::config
