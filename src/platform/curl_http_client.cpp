// The only file that includes libcurl: everything else sees the HttpClient interface.
#include "platform/http.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string_view>

#include <curl/curl.h>
#include <dlfcn.h>
#include <fmt/format.h>

#include "platform/runtime.hpp"

namespace lumetra::platform {

namespace {

// libcurl is opened on first use instead of being linked: linked, it and the libraries it brings along
// (two TLS stacks, LDAP, SSH, RTMP, SASL) are loaded and relocated before main on every start, and
// every symbol the window's own libraries look up searches them as well, some 20 ms before the first
// frame for a client that only speaks when a provider is checked. Opened with its symbols kept to
// itself, it stays out of that search for good; it is never closed.
constexpr char const* CURL_LIBRARY = "libcurl.so.4";

struct CurlLibrary {
    decltype(&::curl_global_init) global_init = nullptr;
    decltype(&::curl_easy_init) easy_init = nullptr;
    decltype(&::curl_easy_cleanup) easy_cleanup = nullptr;
    decltype(&::curl_easy_setopt) easy_setopt = nullptr;
    decltype(&::curl_easy_perform) easy_perform = nullptr;
    decltype(&::curl_easy_getinfo) easy_getinfo = nullptr;
    decltype(&::curl_easy_strerror) easy_strerror = nullptr;
    decltype(&::curl_free) free = nullptr;
    decltype(&::curl_slist_append) slist_append = nullptr;
    decltype(&::curl_slist_free_all) slist_free_all = nullptr;
    decltype(&::curl_url) url = nullptr;
    decltype(&::curl_url_cleanup) url_cleanup = nullptr;
    decltype(&::curl_url_get) url_get = nullptr;
    decltype(&::curl_url_set) url_set = nullptr;
    decltype(&::curl_url_strerror) url_strerror = nullptr;
};

template <class Function> bool find_symbol(void* library, char const* name, Function& function)
{
    function = reinterpret_cast<Function>(::dlsym(library, name));
    return function != nullptr;
}

Result<CurlLibrary> open_curl()
{
    void* library = ::dlopen(CURL_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        char const* reason = ::dlerror();
        return fail(fmt::format("{} could not be loaded: {}", CURL_LIBRARY, reason ? reason : "no reason given"));
    }
    CurlLibrary curl;
    bool const found = find_symbol(library, "curl_global_init", curl.global_init)
        && find_symbol(library, "curl_easy_init", curl.easy_init)
        && find_symbol(library, "curl_easy_cleanup", curl.easy_cleanup)
        && find_symbol(library, "curl_easy_setopt", curl.easy_setopt)
        && find_symbol(library, "curl_easy_perform", curl.easy_perform)
        && find_symbol(library, "curl_easy_getinfo", curl.easy_getinfo)
        && find_symbol(library, "curl_easy_strerror", curl.easy_strerror)
        && find_symbol(library, "curl_free", curl.free) && find_symbol(library, "curl_slist_append", curl.slist_append)
        && find_symbol(library, "curl_slist_free_all", curl.slist_free_all)
        && find_symbol(library, "curl_url", curl.url) && find_symbol(library, "curl_url_cleanup", curl.url_cleanup)
        && find_symbol(library, "curl_url_get", curl.url_get) && find_symbol(library, "curl_url_set", curl.url_set)
        && find_symbol(library, "curl_url_strerror", curl.url_strerror);
    if (!found)
        return fail(fmt::format("{} lacks a function this program calls", CURL_LIBRARY));
    return curl;
}

// The library once opened and initialised, or why it could not be; the first caller does the work,
// the others wait for it.
Result<CurlLibrary> const& loaded_curl()
{
    static Result<CurlLibrary> const loaded = []() -> Result<CurlLibrary> {
        LUMETRA_TRY(curl, open_curl());
        if (auto const code = curl->global_init(CURL_GLOBAL_DEFAULT); code != CURLE_OK)
            return fail(fmt::format("libcurl could not be initialised: {}", curl->easy_strerror(code)));
        return std::move(*curl);
    }();
    return loaded;
}

// Only reached through a client, which exists only once the library has loaded.
CurlLibrary const& curl()
{
    return *loaded_curl();
}

// A hostile or broken server must not make us hold an unbounded body in memory.
constexpr std::size_t MAX_BODY_BYTES = 64u * 1024u * 1024u;

struct CurlEasyDeleter {
    void operator()(CURL* handle) const { curl().easy_cleanup(handle); }
};
struct CurlUrlDeleter {
    void operator()(CURLU* handle) const { curl().url_cleanup(handle); }
};
struct CurlListDeleter {
    void operator()(curl_slist* list) const { curl().slist_free_all(list); }
};
struct CurlTextDeleter {
    void operator()(char* text) const { curl().free(text); }
};
using EasyHandle = std::unique_ptr<CURL, CurlEasyDeleter>;
using UrlHandle = std::unique_ptr<CURLU, CurlUrlDeleter>;
using HeaderList = std::unique_ptr<curl_slist, CurlListDeleter>;
using CurlText = std::unique_ptr<char, CurlTextDeleter>;

HttpError build_error(std::string cause)
{
    return HttpError { .description = "request could not be built", .causes = { std::move(cause) } };
}

bool is_token_character(unsigned char c)
{
    if (c >= '0' && c <= '9')
        return true;
    if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z')
        return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

// A header that could not travel as one line would let a value smuggle in headers of its own.
std::optional<HttpError> check_header(HttpHeader const& header)
{
    if (header.name.empty())
        return build_error("header name is empty");
    for (unsigned char const c : header.name) {
        if (!is_token_character(c))
            return build_error(fmt::format("header name '{}' is not a token", header.name));
    }
    for (unsigned char const c : header.value) {
        if ((c < 0x20 && c != '\t') || c == 0x7f)
            return build_error(fmt::format("value of header {} holds a control character", header.name));
    }
    return std::nullopt;
}

// The parts of a URL that decide where it goes: scheme, host and port (default ports filled in).
struct Origin {
    std::string scheme;
    std::string host;
    std::string port;
    bool operator==(Origin const&) const = default;
};

std::optional<std::string> url_part(CURLU* url, CURLUPart part, unsigned flags = 0)
{
    char* raw = nullptr;
    if (curl().url_get(url, part, &raw, flags) != CURLUE_OK)
        return std::nullopt;
    CurlText const text(raw);
    return std::string(raw);
}

struct ParsedUrl {
    std::string text;
    Origin origin;
};

// The pairs go after the URL's own query; the fragment is never sent, so it is dropped here.
std::string with_query(std::string const& text, std::vector<std::pair<std::string, std::string>> const& query)
{
    if (query.empty())
        return text;
    std::string url = text.substr(0, text.find('#'));
    auto const mark = url.find('?');
    if (mark == std::string::npos)
        url += '?';
    else if (mark + 1 != url.size() && url.back() != '&')
        url += '&';
    for (std::size_t index = 0; index < query.size(); ++index) {
        if (index > 0)
            url += '&';
        url += fmt::format("{}={}", form_encode(query[index].first), form_encode(query[index].second));
    }
    return url;
}

// Only http and https are spoken; anything else (including a bare word without a scheme) is not a URL
// here. libcurl's parser decides, because it is the one that will send the request; the text itself is
// passed on unchanged, since re-serializing it would rewrite the caller's percent-encoding.
std::expected<ParsedUrl, HttpError> parse_url(
    std::string const& text, std::vector<std::pair<std::string, std::string>> const& query)
{
    UrlHandle const url(curl().url());
    if (!url)
        return std::unexpected(build_error("out of memory while parsing the URL"));
    std::string full = with_query(text, query);
    if (auto const code = curl().url_set(url.get(), CURLUPART_URL, full.c_str(), 0); code != CURLUE_OK)
        return std::unexpected(build_error(fmt::format("invalid URL: {}", curl().url_strerror(code))));
    auto scheme = url_part(url.get(), CURLUPART_SCHEME);
    auto host = url_part(url.get(), CURLUPART_HOST);
    auto port = url_part(url.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
    if (!scheme || !host || !port)
        return std::unexpected(build_error("invalid URL: no host"));
    if (*scheme != "http" && *scheme != "https")
        return std::unexpected(build_error(fmt::format("unsupported URL scheme {}", *scheme)));
    return ParsedUrl { .text = std::move(full),
        .origin = Origin { .scheme = std::move(*scheme), .host = std::move(*host), .port = std::move(*port) } };
}

// The Location of a redirect, resolved against the URL it came from.
std::expected<std::string, HttpError> redirect_target(std::string const& from, std::string const& location)
{
    UrlHandle const url(curl().url());
    if (!url)
        return std::unexpected(build_error("out of memory while parsing the URL"));
    if (curl().url_set(url.get(), CURLUPART_URL, from.c_str(), 0) != CURLUE_OK)
        return std::unexpected(build_error("invalid URL of the redirecting request"));
    if (auto const code = curl().url_set(url.get(), CURLUPART_URL, location.c_str(), 0); code != CURLUE_OK)
        return std::unexpected(build_error(fmt::format("invalid redirect location: {}", curl().url_strerror(code))));
    auto resolved = url_part(url.get(), CURLUPART_URL);
    if (!resolved)
        return std::unexpected(build_error("invalid redirect location"));
    return std::move(*resolved);
}

std::string environment_value(char const* name)
{
    char const* value = std::getenv(name);
    return value == nullptr ? std::string() : std::string(value);
}

// The lower-case name wins, as most tools read them; an empty value counts as unset.
std::string first_environment_value(char const* lower, char const* upper)
{
    auto value = environment_value(lower);
    if (value.empty())
        value = environment_value(upper);
    return value;
}

// libcurl reads only the lower-case http_proxy, because in a CGI program HTTP_PROXY can come from
// a request header. A desktop program has no such request, and users set HTTP_PROXY as often as
// http_proxy, so the proxy is chosen here, for each hop, and libcurl is told exactly what to use.
std::string proxy_for(std::string const& scheme)
{
    std::string proxy = scheme == "https" ? first_environment_value("https_proxy", "HTTPS_PROXY")
                                          : first_environment_value("http_proxy", "HTTP_PROXY");
    if (proxy.empty())
        proxy = first_environment_value("all_proxy", "ALL_PROXY");
    return proxy;
}

bool is_redirect_status(long status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool is_tls_failure(CURLcode code)
{
    switch (code) {
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CLIENTCERT:
    case CURLE_USE_SSL_FAILED:
        return true;
    default:
        return false;
    }
}

// The chain is built from texts that never carry the host name: libcurl's own detail message does
// ("Could not resolve host: tls.example"), so it appears only in the outermost description, which
// nobody matches keywords against, except for TLS failures whose detail names the certificate fault.
HttpError transfer_error(CURLcode code, std::string const& url, char const* detail, long os_error)
{
    HttpError error;
    error.description = fmt::format("error sending request for url ({})", url);
    if (detail != nullptr && detail[0] != '\0')
        error.description += fmt::format(": {}", detail);

    switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        error.causes.emplace_back("dns error: the name lookup failed");
        break;
    case CURLE_COULDNT_CONNECT:
        error.causes.emplace_back("error trying to connect");
        break;
    case CURLE_OPERATION_TIMEDOUT:
        error.causes.emplace_back("operation timed out");
        break;
    default:
        if (is_tls_failure(code))
            error.causes.emplace_back("tls handshake failed");
        break;
    }
    error.causes.emplace_back(curl().easy_strerror(code));
    if (is_tls_failure(code) && detail != nullptr && detail[0] != '\0')
        error.causes.emplace_back(detail);
    if (os_error != 0)
        error.causes.emplace_back(fmt::format("{} (os error {})", std::strerror(static_cast<int>(os_error)), os_error));
    error.timed_out = code == CURLE_OPERATION_TIMEDOUT || os_error == ETIMEDOUT;
    return error;
}

// What arrived of one hop. Only a complete header block with a final status (200 or more) is an
// answer of the server: an interim 100 Continue or 103 Early Hints, or a status line whose headers
// broke off, says nothing about the request yet.
struct Transfer {
    std::string body;
    bool too_large = false;
    std::optional<std::uint16_t> block_status {}; // of the header block being read; 0: not a status line
    std::optional<std::string> block_location {};
    std::optional<std::uint16_t> final_status {};
    std::optional<std::string> final_location {}; // as sent, possibly relative
    // A redirect's headers are complete: its body is of no use, so the transfer stops here instead of
    // waiting for a body that may be cut short or never come.
    bool redirect_ready = false;
};

std::string ascii_lower(std::string_view text)
{
    std::string lower(text);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return lower;
}

// "HTTP/1.1 200 OK", "HTTP/2 302": the three digits after the version, or 0 for any other line.
std::uint16_t status_of_line(std::string_view line)
{
    if (!line.starts_with("HTTP/"))
        return 0;
    auto const space = line.find(' ');
    if (space == std::string_view::npos || line.size() < space + 4)
        return 0;
    std::uint16_t status = 0;
    for (char const c : line.substr(space + 1, 3)) {
        if (c < '0' || c > '9')
            return 0;
        status = static_cast<std::uint16_t>(status * 10 + (c - '0'));
    }
    bool const ends
        = line.size() == space + 4 || line[space + 4] == ' ' || line[space + 4] == '\r' || line[space + 4] == '\n';
    return ends ? status : 0;
}

std::size_t read_header(char* data, std::size_t size, std::size_t count, void* user)
{
    auto& transfer = *static_cast<Transfer*>(user);
    std::size_t const bytes = size * count;
    std::string_view const line(data, bytes);
    if (!transfer.block_status) {
        transfer.block_status = status_of_line(line);
        transfer.block_location.reset();
    } else if (line == "\r\n" || line == "\n") {
        // Trailers after a chunked body form a block without a status line, and change nothing.
        if (*transfer.block_status >= 200) {
            transfer.final_status = transfer.block_status;
            transfer.final_location = transfer.block_location;
            transfer.redirect_ready = is_redirect_status(*transfer.final_status) && transfer.final_location;
        }
        transfer.block_status.reset();
    } else if (line.size() > 9 && ascii_lower(line.substr(0, 9)) == "location:") {
        auto value = line.substr(9);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
            value.remove_prefix(1);
        while (!value.empty()
            && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ' || value.back() == '\t'))
            value.remove_suffix(1);
        if (!value.empty())
            transfer.block_location = std::string(value);
    }
    return bytes;
}

// Called about once a second even while nothing arrives, so besides cutting a redirect short once
// its headers are in, a request to a server that never answers ends with the application instead of
// holding its end for the whole time limit.
int stop_transfer(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    return static_cast<Transfer*>(user)->redirect_ready || ending() ? 1 : 0;
}

std::size_t write_body(char* data, std::size_t size, std::size_t count, void* user)
{
    auto& transfer = *static_cast<Transfer*>(user);
    std::size_t const bytes = size * count;
    if (transfer.redirect_ready)
        return 0;
    if (transfer.body.size() + bytes > MAX_BODY_BYTES) {
        transfer.too_large = true;
        return 0; // makes libcurl stop with a write error
    }
    transfer.body.append(data, bytes);
    return bytes;
}

class CurlHttpClient final : public HttpClient {
public:
    explicit CurlHttpClient(HttpClientOptions options)
        : m_options(options)
    {
    }

    std::expected<HttpResponse, HttpError> get(HttpRequest const& request) override
    {
        for (auto const& header : request.headers) {
            if (auto error = check_header(header))
                return std::unexpected(std::move(*error));
        }
        LUMETRA_TRY(first, parse_url(request.url, request.query));

        EasyHandle const handle(curl().easy_init());
        if (!handle)
            return std::unexpected(build_error("could not create a transfer handle"));

        auto const deadline = std::chrono::steady_clock::now() + m_options.timeout;
        Origin const origin = first->origin;
        ParsedUrl hop = std::move(*first);
        for (int redirects = 0;; ++redirects) {
            auto const remaining
                = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (remaining.count() <= 0) {
                return std::unexpected(
                    HttpError { .description = fmt::format("error sending request for url ({})", hop.text),
                        .causes = { "operation timed out" },
                        .timed_out = true });
            }
            // Credentials go only to the origin the caller addressed.
            bool const same_origin = hop.origin == origin;
            HeaderList headers;
            for (auto const& header : request.headers) {
                if (!same_origin && header.kind == HeaderKind::Credential)
                    continue;
                // "Name;" is libcurl's way to send a header with an empty value; "Name:" would remove it.
                auto const line = header.value.empty() ? fmt::format("{};", header.name)
                                                       : fmt::format("{}: {}", header.name, header.value);
                curl_slist* appended = curl().slist_append(headers.get(), line.c_str());
                if (appended == nullptr)
                    return std::unexpected(build_error("out of memory while building headers"));
                headers.release();
                headers.reset(appended);
            }

            Transfer transfer;
            char detail[CURL_ERROR_SIZE] = {};
            CURL* const easy = handle.get();
            std::string const proxy = proxy_for(hop.origin.scheme);
            std::string const no_proxy = first_environment_value("no_proxy", "NO_PROXY");
            curl().easy_setopt(easy, CURLOPT_URL, hop.text.c_str());
            curl().easy_setopt(easy, CURLOPT_HTTPGET, 1L);
            curl().easy_setopt(easy, CURLOPT_HTTPHEADER, headers.get());
            curl().easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
            curl().easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
            curl().easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
            curl().easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(remaining.count()));
            curl().easy_setopt(easy, CURLOPT_PROXY, proxy.c_str());
            curl().easy_setopt(easy, CURLOPT_NOPROXY, no_proxy.c_str());
            curl().easy_setopt(easy, CURLOPT_ERRORBUFFER, detail);
            curl().easy_setopt(easy, CURLOPT_WRITEFUNCTION, &write_body);
            curl().easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
            curl().easy_setopt(easy, CURLOPT_HEADERFUNCTION, &read_header);
            curl().easy_setopt(easy, CURLOPT_HEADERDATA, &transfer);
            // A proxy's "200 Connection established" is not the server's answer.
            curl().easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
            curl().easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
            curl().easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &stop_transfer);
            curl().easy_setopt(easy, CURLOPT_XFERINFODATA, &transfer);

            CURLcode const code = curl().easy_perform(easy);
            // A redirect's body is never read by anyone: one that broke off still sends us on.
            bool const redirected = transfer.redirect_ready && !transfer.too_large;
            if (code != CURLE_OK && !redirected) {
                // A final status that was received whole before the failure means the body is what broke.
                std::optional<std::uint16_t> const answered_status = transfer.final_status;
                if (transfer.too_large) {
                    return std::unexpected(
                        HttpError { .description = fmt::format("error reading the response of url ({})", hop.text),
                            .causes = { fmt::format("response body exceeds {} bytes", MAX_BODY_BYTES) },
                            .status = answered_status });
                }
                long os_error = 0;
                curl().easy_getinfo(easy, CURLINFO_OS_ERRNO, &os_error);
                auto error = transfer_error(code, hop.text, detail, os_error);
                error.status = answered_status;
                return std::unexpected(std::move(error));
            }

            // libcurl also ends well when the connection closes in the middle of the headers.
            if (!transfer.final_status) {
                return std::unexpected(
                    HttpError { .description = fmt::format("error reading the response of url ({})", hop.text),
                        .causes = { "the connection closed before the response headers were complete" } });
            }
            if (!redirected)
                return HttpResponse { .status = *transfer.final_status, .body = std::move(transfer.body) };

            if (redirects >= m_options.max_redirects) {
                return std::unexpected(
                    HttpError { .description = fmt::format("error following redirect for url ({})", hop.text),
                        .causes = { fmt::format("too many redirects (more than {})", m_options.max_redirects) } });
            }
            LUMETRA_TRY(target, redirect_target(hop.text, *transfer.final_location));
            LUMETRA_TRY(next, parse_url(*target, {}));
            hop = std::move(*next);
        }
    }

private:
    HttpClientOptions m_options;
};

} // namespace

std::string form_encode(std::string_view text)
{
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (unsigned char const c : text) {
        bool const plain = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '*'
            || c == '-' || c == '.' || c == '_';
        if (plain) {
            out.push_back(static_cast<char>(c));
        } else if (c == ' ') {
            out.push_back('+');
        } else {
            out.push_back('%');
            out.push_back(HEX[c >> 4]);
            out.push_back(HEX[c & 0x0f]);
        }
    }
    return out;
}

Result<std::unique_ptr<HttpClient>> make_http_client(HttpClientOptions options)
{
    if (auto const& curl = loaded_curl(); !curl)
        return fail(curl.error());
    if (options.timeout.count() <= 0)
        return fail("the request time limit must be positive");
    if (options.max_redirects < 0)
        return fail("the redirect limit must not be negative");
    return std::unique_ptr<HttpClient>(std::make_unique<CurlHttpClient>(options));
}

} // namespace lumetra::platform
