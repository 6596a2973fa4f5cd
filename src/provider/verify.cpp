/*
 * Checks an endpoint and API key by listing models with a bearer token, then fetching model
 * details with the key in a second header. Both answers go to parse_model_info, which keeps chat
 * models only. Each failure becomes a VerifyResult with ok false and a user message in the chosen
 * language, plus the provider's status when it answered. Further helpers normalize endpoint URLs,
 * name HTTP status codes, turn network failures into advice and render a result as JSON.
 */
#include "provider/verify.hpp"

#include <algorithm>
#include <array>
#include <iterator>
#include <utility>

#include <fmt/format.h>

#include "formats/unicode.hpp"

namespace lumetra::provider {

namespace {

using nlohmann::json;

// The permanent registrations of the IANA HTTP status code registry (RFC 9110 names). Codes
// marked unused there (306, 418) have no phrase.
constexpr std::pair<std::uint16_t, std::string_view> REASON_PHRASES[] = {
    { 100, "Continue" },
    { 101, "Switching Protocols" },
    { 102, "Processing" },
    { 103, "Early Hints" },
    { 200, "OK" },
    { 201, "Created" },
    { 202, "Accepted" },
    { 203, "Non-Authoritative Information" },
    { 204, "No Content" },
    { 205, "Reset Content" },
    { 206, "Partial Content" },
    { 207, "Multi-Status" },
    { 208, "Already Reported" },
    { 226, "IM Used" },
    { 300, "Multiple Choices" },
    { 301, "Moved Permanently" },
    { 302, "Found" },
    { 303, "See Other" },
    { 304, "Not Modified" },
    { 305, "Use Proxy" },
    { 307, "Temporary Redirect" },
    { 308, "Permanent Redirect" },
    { 400, "Bad Request" },
    { 401, "Unauthorized" },
    { 402, "Payment Required" },
    { 403, "Forbidden" },
    { 404, "Not Found" },
    { 405, "Method Not Allowed" },
    { 406, "Not Acceptable" },
    { 407, "Proxy Authentication Required" },
    { 408, "Request Timeout" },
    { 409, "Conflict" },
    { 410, "Gone" },
    { 411, "Length Required" },
    { 412, "Precondition Failed" },
    { 413, "Content Too Large" },
    { 414, "URI Too Long" },
    { 415, "Unsupported Media Type" },
    { 416, "Range Not Satisfiable" },
    { 417, "Expectation Failed" },
    { 421, "Misdirected Request" },
    { 422, "Unprocessable Content" },
    { 423, "Locked" },
    { 424, "Failed Dependency" },
    { 425, "Too Early" },
    { 426, "Upgrade Required" },
    { 428, "Precondition Required" },
    { 429, "Too Many Requests" },
    { 431, "Request Header Fields Too Large" },
    { 451, "Unavailable For Legal Reasons" },
    { 500, "Internal Server Error" },
    { 501, "Not Implemented" },
    { 502, "Bad Gateway" },
    { 503, "Service Unavailable" },
    { 504, "Gateway Timeout" },
    { 505, "HTTP Version Not Supported" },
    { 506, "Variant Also Negotiates" },
    { 507, "Insufficient Storage" },
    { 508, "Loop Detected" },
    { 510, "Not Extended" },
    { 511, "Network Authentication Required" },
};

VerifyResult failed(std::string detail, std::optional<std::uint16_t> status)
{
    // models and model_meta are always empty on failure.
    return VerifyResult { .ok = false, .status = status, .detail = std::move(detail), .models = {}, .model_meta = {} };
}

bool is_success(std::uint16_t status)
{
    // Only 2xx counts: a 3xx that reaches this check is treated as a failure.
    return status >= 200 && status <= 299;
}

std::string_view without_trailing_slashes(std::string_view text)
{
    // All trailing slashes are removed: "a//" becomes "a".
    while (!text.empty() && text.back() == '/')
        text.remove_suffix(1);
    return text;
}

// Strict JSON or nothing: a body the provider garbled is reported, not guessed at.
std::optional<json> parse_body(std::string const& body)
{
    // With exceptions disabled, malformed input, an empty body included, gives a discarded value
    // instead of a throw.
    json parsed = json::parse(body, nullptr, false);
    if (parsed.is_discarded())
        return std::nullopt;
    return parsed;
}

} // namespace

std::string normalize_endpoint(std::string_view endpoint)
{
    endpoint = without_trailing_slashes(endpoint);
    if (endpoint.ends_with("/v1"))
        endpoint.remove_suffix(3);
    return std::string(without_trailing_slashes(endpoint));
}

std::string provider_base_url(std::string_view endpoint)
{
    return fmt::format("{}/v1", normalize_endpoint(endpoint));
}

std::string status_line(std::uint16_t status)
{
    // A linear search of the table. 404 gives "404 Not Found"; 499 gives "499 <unknown status
    // code>".
    auto const found = std::find_if(std::begin(REASON_PHRASES), std::end(REASON_PHRASES),
        [status](auto const& entry) { return entry.first == status; });
    if (found == std::end(REASON_PHRASES))
        return fmt::format("{} <unknown status code>", status);
    return fmt::format("{} {}", status, found->second);
}

namespace {

// A failure whose causes mention one of `words` (lower-cased), with what the user is told about it.
struct NetworkCause {
    // Always three slots; unused ones are left empty and skipped when matching.
    std::array<std::string_view, 3> words; // empty ones are not words
    store::Text text;
};

// Checked in order; the first whose words appear wins.
constexpr std::array<NetworkCause, 3> NETWORK_CAUSES { {
    { { "certificate", "cert", "tls" },
        { "The secure connection (TLS/certificate) failed. Check the system clock, trusted system certificates, "
          "and corporate security proxy settings.",
            "보안 연결(TLS/인증서)에 실패했습니다. Mac의 날짜·시간과 키체인의 신뢰 인증서, 회사 보안 프록시 "
            "설정을 확인하세요." } },
    { { "dns", "resolve", "lookup" },
        { "The server address could not be resolved (DNS). Check the endpoint, internet connection, and VPN/DNS "
          "settings.",
            "서버 주소를 찾지 못했습니다(DNS). 엔드포인트 주소, 인터넷 연결 및 VPN/DNS 설정을 확인하세요." } },
    { { "refused" },
        { "The server or proxy refused the connection. Check the address, port, server status, and system proxy "
          "settings.",
            "서버 또는 프록시가 연결을 거부했습니다. 주소와 포트, 서버 상태 및 시스템 프록시 설정을 확인하세요." } },
} };

} // namespace

std::string network_error_message(platform::HttpError const& failure, store::Language language)
{
    // A time-out often surfaces during the TLS handshake too; the time-out is the real reason then.
    if (failure.timed_out)
        return store::Text { "The request timed out. Check your network and VPN, then try again.",
            "서버 연결 시간이 초과됐습니다. 네트워크와 VPN 상태를 확인한 뒤 다시 시도하세요." }
            .in(language);

    // Causes are lower-cased and joined with a space after each, and words are matched as
    // substrings: "tls" matches "TLS handshake failed".
    std::string causes;
    for (auto const& cause : failure.causes) {
        causes += unicode::to_lower(cause);
        causes += ' ';
    }
    // Order decides ties: causes mentioning both "certificate" and "refused" get the TLS message.
    for (auto const& [words, text] : NETWORK_CAUSES) {
        if (std::ranges::any_of(words, [&](std::string_view word) { return !word.empty() && causes.contains(word); }))
            return text.in(language);
    }
    return store::Text {
        "The network connection failed. Check internet access, system proxy, VPN, and firewall access for Lumetra "
        "Tool, then try again.",
        "네트워크 연결에 실패했습니다. 인터넷 연결, 시스템 프록시, VPN 및 방화벽의 Lumetra Tool 연결 허용 여부를 "
        "확인한 뒤 다시 시도하세요."
    }
        .in(language);
}

std::optional<std::string> next_listed_model_id(nlohmann::json const& element)
{
    if (!element.is_object())
        return std::nullopt;
    auto const id = element.find("id");
    if (id == element.end() || !id->is_string())
        return std::nullopt;
    // Ids are trimmed; a missing, non-string or all-white-space id gives none.
    auto const trimmed = unicode::trim_white_space(id->get_ref<std::string const&>());
    if (trimmed.empty())
        return std::nullopt;
    return std::string(trimmed);
}

VerifyResult verify_provider(std::string_view base_url, std::string_view api_key, store::Language language,
    platform::HttpClientOptions const& options)
{
    // A fresh client per verification: nothing (connections, proxies read from the environment) is
    // carried from one check to the next.
    auto client = platform::make_http_client(options);
    if (!client)
        return failed(store::Text { fmt::format("Could not create the HTTP client: {}", client.error()),
                          fmt::format("HTTP 클라이언트 생성 실패: {}", client.error()) }
                          .in(language),
            std::nullopt);

    // base_url is used as given apart from trailing slashes, so the paths become base + "/models"
    // and base + "/model/info".
    auto const base = without_trailing_slashes(base_url);
    std::string const key(api_key);

    platform::HttpRequest list_request;
    list_request.url = fmt::format("{}/models", base);
    list_request.headers.push_back(
        { .name = "Authorization", .value = fmt::format("Bearer {}", key), .kind = platform::HeaderKind::Credential });
    auto const list = (*client)->get(list_request);
    // Only an error without a status is a network failure. An error that carries a status is
    // handled like an answer with that status.
    if (!list && !list.error().status)
        return failed(network_error_message(list.error(), language), std::nullopt);
    // The provider answered even when its body then broke off or stalled: its status decides first,
    // and a body that cannot be read is an unusable list, not a network failure.
    std::uint16_t const list_status = list ? list->status : *list.error().status;
    // 401 and 403 are singled out before the general success test, so they get the authentication
    // message.
    if (list_status == 401 || list_status == 403)
        return failed(store::Text { "Connected to the endpoint, but API key authentication failed.",
                          "엔드포인트에 연결했지만 API 키 인증에 실패했습니다." }
                          .in(language),
            list_status);
    if (!is_success(list_status))
        return failed(store::Text { fmt::format("The endpoint returned {}.", status_line(list_status)),
                          fmt::format("엔드포인트가 {} 응답을 반환했습니다.", status_line(list_status)) }
                          .in(language),
            list_status);

    // An error carrying a status has no usable body. Example: status 200 with a stalled body is
    // reported as an unreadable list, with status 200.
    auto const list_body = list ? parse_body(list->body) : std::nullopt;
    // The default iterator is never compared or dereferenced, because the next condition
    // short-circuits on a missing or non-object body first.
    auto const data = list_body && list_body->is_object() ? list_body->find("data") : json::const_iterator();
    if (!list_body || !list_body->is_object() || data == list_body->end() || !data->is_array())
        return failed(
            store::Text { "Could not read the model list response.", "모델 목록 응답을 읽지 못했습니다." }.in(language),
            list_status);

    std::vector<std::string> ids;
    for (auto const& element : *data) {
        if (auto id = next_listed_model_id(element))
            ids.push_back(std::move(*id));
    }
    // Sorting and removing repeats gives the distinct, trimmed ids that parse_model_info expects.
    // An empty list is not a failure here; it ends in the no-chat-models message.
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());

    platform::HttpRequest info_request;
    info_request.url = fmt::format("{}/model/info", base);
    info_request.query = { { "include_team_models", "false" }, { "healthy_only", "false" } };
    info_request.headers.push_back({ .name = "accept", .value = "application/json" });
    // The same key goes in a second header, as the details request expects.
    info_request.headers.push_back(
        { .name = "x-litellm-api-key", .value = key, .kind = platform::HeaderKind::Credential });
    auto const info = (*client)->get(info_request);
    if (!info && !info.error().status)
        return failed(network_error_message(info.error(), language), std::nullopt);
    std::uint16_t const info_status = info ? info->status : *info.error().status;
    // Any non-2xx answer, 401 included, gives the access message with the details status.
    if (!is_success(info_status))
        return failed(store::Text { "Could not confirm chat model types. Check access to /v1/model/info.",
                          "모델 상세 정보를 조회하지 못해 chat 타입을 확인할 수 없습니다. /v1/model/info 접근 "
                          "권한을 확인하세요." }
                          .in(language),
            info_status);

    // Reports no status, even though the provider answered with 2xx.
    auto const bad_info = [language] {
        return failed(
            store::Text { "Invalid model/info response.", "모델 상세 정보 응답이 올바르지 않습니다." }.in(language),
            std::nullopt);
    };
    auto const info_body = info ? parse_body(info->body) : std::nullopt;
    if (!info_body)
        return bad_info();
    auto records = parse_model_info(ids, *info_body);
    // This fails only for a body that is not a non-empty object with a `data` array. Unusable
    // entries inside it are skipped silently.
    if (!records)
        return bad_info();
    // Carries the list status, not the details status.
    if (records->empty())
        return failed(store::Text { "No chat models are available for this API key.",
                          "이 API 키로 사용할 수 있는 chat 타입 모델이 없습니다." }
                          .in(language),
            list_status);

    VerifyResult result;
    result.ok = true;
    result.status = list_status;
    result.detail = store::Text { fmt::format("Connected — loaded {} available models.", records->size()),
        fmt::format("연결 성공 — 사용 가능한 모델 {}개를 불러왔습니다.", records->size()) }
                        .in(language);
    // Records come in ascending byte order of id, so models follows that order.
    for (auto const& record : *records)
        result.models.push_back(record.id);
    result.model_meta = std::move(*records);
    return result;
}

nlohmann::ordered_json verify_result_json(VerifyResult const& result)
{
    // ordered_json keeps the insertion order: ok, status, detail, models. model_meta is not
    // written, and a missing status becomes null.
    nlohmann::ordered_json answer = nlohmann::ordered_json::object();
    answer["ok"] = result.ok;
    answer["status"] = result.status ? nlohmann::ordered_json(*result.status) : nlohmann::ordered_json(nullptr);
    answer["detail"] = result.detail;
    answer["models"] = result.models;
    return answer;
}

} // namespace lumetra::provider
