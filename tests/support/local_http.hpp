#pragma once

// HTTP servers on 127.0.0.1 for tests that exercise real requests: a provider that answers configured
// replies and records what it received, a forward proxy, a server that answers once and then refuses
// connections, and a self-signed certificate for a TLS server.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <httplib.h>

namespace lumetra::testing_support {

struct RecordedRequest {
    std::string method;
    std::string target; // as sent: path and query, or the absolute URL a proxy receives
    std::string path;
    httplib::Headers headers; // case-insensitive names

    [[nodiscard]] bool has_header(std::string const& name) const { return headers.find(name) != headers.end(); }
    [[nodiscard]] std::string header(std::string const& name) const;
};

struct LocalReply {
    int status = 200;
    std::string body {};
    std::string content_type = "application/json";
    std::vector<std::pair<std::string, std::string>> headers {}; // extra response headers, such as Location
    // Holds the answer back this long (ended early when the server stops), for time-limit tests.
    std::chrono::milliseconds delay { 0 };
    // Sends the headers and the first byte of the body at once, then holds the rest back this long.
    std::chrono::milliseconds body_delay { 0 };
    // Sends the headers (with the whole body's length) and the first byte, then closes the connection.
    bool cut_body = false;
};

enum class Transport { Plain, Tls };

struct Certificate {
    std::filesystem::path certificate;
    std::filesystem::path private_key;
};

// A self-signed certificate for 127.0.0.1 and localhost, made with the openssl program in folder.
[[nodiscard]] Certificate make_self_signed_certificate(std::filesystem::path const& folder);

// Answers GET requests on any path with the reply set for that path (404 without one).
class LocalServer {
public:
    explicit LocalServer(Transport transport = Transport::Plain, Certificate const& certificate = {});
    LocalServer(LocalServer const&) = delete;
    LocalServer& operator=(LocalServer const&) = delete;
    ~LocalServer();

    void reply(std::string const& path, LocalReply reply);
    [[nodiscard]] std::vector<RecordedRequest> requests() const;
    // How many requests came, without copying them: a benchmark asks after every iteration.
    [[nodiscard]] std::size_t request_count() const;
    [[nodiscard]] int port() const { return m_port; }
    // "http://127.0.0.1:<port>" or "https://…".
    [[nodiscard]] std::string origin() const;

private:
    void handle(httplib::Request const& request, httplib::Response& response);

    std::unique_ptr<httplib::Server> m_server;
    Transport m_transport;
    int m_port = 0;
    std::thread m_thread;
    mutable std::mutex m_mutex;
    std::condition_variable m_stopping_changed;
    bool m_stopping = false;
    std::map<std::string, LocalReply> m_replies;
    std::vector<RecordedRequest> m_requests;
};

// A forward proxy for plain-HTTP requests in absolute form; records each target and passes the
// request on to the origin it names.
class LocalProxy {
public:
    LocalProxy();
    LocalProxy(LocalProxy const&) = delete;
    LocalProxy& operator=(LocalProxy const&) = delete;
    ~LocalProxy();

    [[nodiscard]] std::vector<RecordedRequest> requests() const;
    [[nodiscard]] std::string origin() const;

private:
    httplib::Server m_server;
    int m_port = 0;
    std::thread m_thread;
    mutable std::mutex m_mutex;
    std::vector<RecordedRequest> m_requests;
};

// Accepts exactly one connection, stops listening, and only then answers it with the reply, so the
// next connection to the port is refused.
class OneShotServer {
public:
    explicit OneShotServer(LocalReply reply);
    OneShotServer(OneShotServer const&) = delete;
    OneShotServer& operator=(OneShotServer const&) = delete;
    ~OneShotServer();

    [[nodiscard]] std::string origin() const;
    // The request line and headers received, once the answer has been sent (waits for that).
    [[nodiscard]] std::string request_head();

private:
    std::atomic<int> m_listener { -1 };
    std::string m_received;
    int m_port = 0;
    std::thread m_thread;
};

// Answers each connection with bytes written by hand, chosen by the request's path (the query left
// out), for answers no real server library sends: interim statuses, cut or stalled header blocks.
// Connections are taken one after the other; a path without bytes is closed unanswered.
struct RawReply {
    std::string bytes;
    // After the bytes: close the connection, or hold it open until the client gives up or the
    // server stops.
    enum class End { Close, Stall } end = End::Close;
};

class RawServer {
public:
    RawServer();
    RawServer(RawServer const&) = delete;
    RawServer& operator=(RawServer const&) = delete;
    ~RawServer();

    void reply(std::string const& path, RawReply reply);
    // The paths asked for, in order.
    [[nodiscard]] std::vector<std::string> requested() const;
    [[nodiscard]] std::string origin() const;

private:
    void serve(int connection);

    int m_listener = -1;
    int m_stop[2] = { -1, -1 }; // a pipe: written once to wake every wait of the server thread
    int m_port = 0;
    mutable std::mutex m_mutex;
    std::map<std::string, RawReply> m_replies;
    std::vector<std::string> m_requested;
    std::thread m_thread;
};

} // namespace lumetra::testing_support
