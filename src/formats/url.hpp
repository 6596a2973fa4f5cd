#pragma once

#include "result.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumetra::url {

// A URL as the WHATWG URL Standard parses and serializes it (the same rules as a browser's URL
// object). Components are kept in their serialized, percent-encoded forms.
class Url {
public:
    // The scheme in lower case, without the ":" ("https").
    [[nodiscard]] std::string const& scheme() const { return m_scheme; }
    // http, https, ws, wss, ftp and file: the schemes with a host and a hierarchical path.
    [[nodiscard]] bool is_special() const;

    // Empty when absent: the standard does not tell an empty user name from none.
    [[nodiscard]] std::string const& username() const { return m_username; }
    [[nodiscard]] std::string const& password() const { return m_password; }
    [[nodiscard]] bool has_credentials() const { return !m_username.empty() || !m_password.empty(); }

    // The serialized host: a lower-case ASCII domain (international names in their xn-- form), an IPv4
    // address in dotted decimal, an IPv6 address in brackets with the longest run of zeros compressed,
    // or the opaque host of another scheme. None for URLs without an authority ("mailto:x"); it may be
    // empty ("file:///etc").
    [[nodiscard]] std::optional<std::string> const& host() const { return m_host; }

    // None when absent or when it is the scheme's default port (80 for http, 443 for https).
    [[nodiscard]] std::optional<std::uint16_t> port() const { return m_port; }

    // The serialized path: "/a/b", "" for a URL without path segments, or the opaque path of a URL such
    // as "mailto:someone@example.com".
    [[nodiscard]] std::string path() const;
    [[nodiscard]] bool has_opaque_path() const { return m_opaque_path.has_value(); }

    // Without the leading "?" and "#". An empty value ("http://h/?") is told apart from none.
    [[nodiscard]] std::optional<std::string> const& query() const { return m_query; }
    [[nodiscard]] std::optional<std::string> const& fragment() const { return m_fragment; }

    // The whole URL serialized.
    [[nodiscard]] std::string href() const;

    // Replaces the path the way assigning a browser URL's pathname does: the text is percent-encoded,
    // its dot segments resolved, and "?" and "#" become part of the path. A URL with an opaque path
    // stays unchanged.
    void set_path(std::string_view path);

private:
    friend class Parser;

    std::string m_scheme;
    std::string m_username;
    std::string m_password;
    std::optional<std::string> m_host;
    std::optional<std::uint16_t> m_port;
    std::vector<std::string> m_segments;
    std::optional<std::string> m_opaque_path;
    std::optional<std::string> m_query;
    std::optional<std::string> m_fragment;
};

// Parses an absolute URL. The failure says what is wrong ("invalid port", "invalid host: ...").
[[nodiscard]] Result<Url> parse(std::string_view input);

// Parses a URL that may be relative to base.
[[nodiscard]] Result<Url> parse(std::string_view input, Url const& base);

// The scheme's default port, if it has one.
[[nodiscard]] std::optional<std::uint16_t> default_port(std::string_view scheme);

// The host parser on its own: a domain to ASCII (through IDNA, UTS #46 non-transitional), an IPv4
// address in any of its number forms ("0x7f.1", "127.1", "2130706433") or a bracketed IPv6 address,
// returned serialized. For the special schemes, whose hosts are never opaque.
[[nodiscard]] Result<std::string> parse_host(std::string_view input);

} // namespace lumetra::url
