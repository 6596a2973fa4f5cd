#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "result.hpp"

namespace lumetra::platform {

// Credential headers are dropped when a redirect leaves the origin the request was sent to, so a key
// meant for the provider never reaches another host.
enum class HeaderKind { Plain, Credential };

struct HttpHeader {
    std::string name;
    std::string value;
    HeaderKind kind = HeaderKind::Plain;
};

struct HttpRequest {
    std::string url {};
    std::vector<HttpHeader> headers {};
    // Form-encoded and appended, in this order, to whatever query the URL already has.
    std::vector<std::pair<std::string, std::string>> query {};
};

struct HttpResponse {
    std::uint16_t status = 0;
    std::string body; // read whole
};

// A request that got no HTTP response. `description` is the outermost error; `causes` are the
// underlying reasons, outermost first. Cause texts never hold the URL or host, so callers can match
// keywords in them without a host name such as "tls.example" deciding the outcome.
struct HttpError {
    std::string description;
    std::vector<std::string> causes;
    // The client's own time limit ran out, or the system reported a timed-out connection.
    bool timed_out = false;
    // Set when a complete header block with a final status (200 or more) arrived and only the body
    // could not be read (the connection closed or stalled in the middle of it, or it was too large):
    // the server did answer, with this status. Interim answers (100 Continue, 103 Early Hints) never
    // count, and a redirect is followed instead, whatever became of its body.
    std::optional<std::uint16_t> status {};
};

struct HttpClientOptions {
    // From the start of connecting until the body has been read, redirects included.
    std::chrono::milliseconds timeout = std::chrono::seconds(30);
    int max_redirects = 10;
};

// GET over HTTP or HTTPS against the system's trusted roots, with the proxy of the environment:
// http_proxy / HTTP_PROXY for http URLs, https_proxy / HTTPS_PROXY for https URLs, all_proxy /
// ALL_PROXY for either, and no_proxy / NO_PROXY exceptions (the lower-case name wins when both are set).
// A header value holding a control character other than tab, a header name that is not a token, or
// a URL that cannot be parsed fails before anything is sent. Safe to use from one thread at a time.
class HttpClient {
public:
    virtual ~HttpClient() = default;
    [[nodiscard]] virtual std::expected<HttpResponse, HttpError> get(HttpRequest const& request) = 0;
};

[[nodiscard]] Result<std::unique_ptr<HttpClient>> make_http_client(HttpClientOptions options = {});

// Form encoding of one query component (application/x-www-form-urlencoded: space as "+").
[[nodiscard]] std::string form_encode(std::string_view text);

} // namespace lumetra::platform
