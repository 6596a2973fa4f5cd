#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/http.hpp"
#include "provider/model_info.hpp"
#include "store/locale.hpp"

// Checks a provider endpoint and API key against the provider's model list and model information,
// and turns the user's endpoint text into the URLs every tool writer uses.
namespace lumetra::provider {

struct VerifyResult {
    bool ok = false; // exactly when models is not empty
    std::optional<std::uint16_t> status; // none when no usable response was received
    std::string detail; // the user message in the chosen language
    std::vector<std::string> models; // chat model ids in ascending byte order
    std::vector<ModelMeta> model_meta; // model_meta[i].id == models[i]; only apply uses it
};

// The endpoint without trailing "/" and without one trailing "/v1" (case-sensitive); blanks are kept.
[[nodiscard]] std::string normalize_endpoint(std::string_view endpoint);

// normalize_endpoint(endpoint) + "/v1": the provider's OpenAI-style base URL.
[[nodiscard]] std::string provider_base_url(std::string_view endpoint);

// Two GETs, one after the other, on a client made for this call alone. Never fails on its own
// account: every failure is a result with ok false. Tests hand in a shorter time limit.
[[nodiscard]] VerifyResult verify_provider(std::string_view base_url, std::string_view api_key,
    store::Language language, platform::HttpClientOptions const& options = {});

// The message for a request that got no HTTP response, chosen from the time-out flag first and then
// from keywords in the lower-cased cause descriptions (the outermost description is not looked at).
[[nodiscard]] std::string network_error_message(platform::HttpError const& failure, store::Language language);

// The model-list id rule: the trimmed, non-empty string `id` of one element of `data`, or none.
[[nodiscard]] std::optional<std::string> next_listed_model_id(nlohmann::json const& element);

// "404 Not Found"; a code without a registered reason phrase gives "<code> <unknown status code>".
[[nodiscard]] std::string status_line(std::uint16_t status);

// The page's form of a result: ok, status, detail, models in this order; model_meta is never sent.
[[nodiscard]] nlohmann::ordered_json verify_result_json(VerifyResult const& result);

} // namespace lumetra::provider
