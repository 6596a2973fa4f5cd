/*
 * Implements the loopback test servers declared in the header. LocalServer and LocalProxy wrap
 * httplib servers: each binds to a port the system chooses, serves on a thread started in its
 * constructor, and is stopped and joined through stop_server. OneShotServer and RawServer work on
 * plain sockets from listen_on_loopback, and read and write through receive_head and send_all.
 * Replies set and requests recorded are shared between the test's thread and the server thread
 * under a mutex, so a reply must be set before the client asks for its path. LocalServer's
 * m_stopping flag and condition variable cut any held-back answer short when the server is
 * destroyed.
 */
#include "support/local_http.hpp"

#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string_view>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

namespace lumetra::testing_support {

namespace {

// Copies the parts a test checks later; both LocalServer and LocalProxy call this while holding
// their mutex.
RecordedRequest record(httplib::Request const& request)
{
    return RecordedRequest {
        .method = request.method, .target = request.target, .path = request.path, .headers = request.headers
    };
}

// The server thread may not have entered its accept loop yet; stopping before it did would be lost.
void stop_server(httplib::Server& server, std::thread& thread)
{
    // Polls in steps of one millisecond; a thread that is not joinable has nothing to wait for.
    while (thread.joinable() && !server.is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    server.stop();
    if (thread.joinable())
        thread.join();
}

std::string response_text(LocalReply const& reply)
{
    // The reason phrase is always "Reply", and the connection is closed after the answer. Example:
    // status 200 with body "{}" gives "Content-Length: 2".
    return fmt::format("HTTP/1.1 {} Reply\r\nContent-Type: {}\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}",
        reply.status, reply.content_type, reply.body.size(), reply.body);
}

// A listening socket on 127.0.0.1 with a port of the system's choice.
int listen_on_loopback(int& port)
{
    int const listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0)
        throw std::runtime_error("socket failed");
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port; getsockname below reads the chosen one back into
    // address.
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 4) != 0
        || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(listener);
        throw std::runtime_error("could not listen on 127.0.0.1");
    }
    port = ntohs(address.sin_port);
    return listener;
}

void send_all(int connection, std::string_view bytes)
{
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // With MSG_NOSIGNAL, a peer that has closed makes send fail instead of raising SIGPIPE in
        // the test process; on failure the rest is dropped silently.
        auto const count = ::send(connection, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (count <= 0)
            break;
        sent += static_cast<std::size_t>(count);
    }
}

// What arrives until the blank line after the request's headers (or the client stops sending).
std::string receive_head(int connection)
{
    std::string received;
    char buffer[4096];
    // A head that arrives in several pieces is appended piece by piece; any bytes after the blank
    // line that came in the same read stay in the result.
    while (received.find("\r\n\r\n") == std::string::npos) {
        auto const count = ::recv(connection, buffer, sizeof buffer, 0);
        if (count <= 0)
            break;
        received.append(buffer, static_cast<std::size_t>(count));
    }
    return received;
}

} // namespace

std::string RecordedRequest::header(std::string const& name) const
{
    auto const found = headers.find(name);
    // A missing header and an empty one both give ""; use has_header to tell them apart.
    return found == headers.end() ? std::string() : found->second;
}

Certificate make_self_signed_certificate(std::filesystem::path const& folder)
{
    Certificate made { .certificate = folder / "cert.pem", .private_key = folder / "key.pem" };
    auto const command = fmt::format("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 "
                                     "-addext subjectAltName=IP:127.0.0.1,DNS:localhost -keyout '{}' -out '{}' "
                                     ">/dev/null 2>&1",
        made.private_key.string(), made.certificate.string());
    // Output is discarded, so the only sign of failure is the command's nonzero status.
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("openssl could not make a self-signed certificate");
    return made;
}

LocalServer::LocalServer(Transport transport, Certificate const& certificate)
    : m_transport(transport)
{
    if (transport == Transport::Tls) {
        m_server
            = std::make_unique<httplib::SSLServer>(certificate.certificate.c_str(), certificate.private_key.c_str());
    } else {
        m_server = std::make_unique<httplib::Server>();
    }
    // For TLS this is false when the certificate or key could not be loaded.
    if (!m_server->is_valid())
        throw std::runtime_error("the local server could not be set up");
    // The pattern matches every path, so every GET reaches handle, which makes the 404 decision
    // itself.
    m_server->Get(
        ".*", [this](httplib::Request const& request, httplib::Response& response) { handle(request, response); });
    m_port = m_server->bind_to_any_port("127.0.0.1");
    if (m_port <= 0)
        throw std::runtime_error("the local server could not bind to 127.0.0.1");
    m_thread = std::thread([this] { m_server->listen_after_bind(); });
}

LocalServer::~LocalServer()
{
    {
        // The flag is set under the lock before notifying, so a handler waiting out a delay or
        // body_delay wakes at once instead of holding up the join for the whole delay.
        std::lock_guard const lock(m_mutex);
        m_stopping = true;
    }
    m_stopping_changed.notify_all();
    stop_server(*m_server, m_thread);
}

void LocalServer::reply(std::string const& path, LocalReply reply)
{
    std::lock_guard const lock(m_mutex);
    // Replaces any earlier reply for the path; only requests that arrive later see the change.
    m_replies[path] = std::move(reply);
}

std::vector<RecordedRequest> LocalServer::requests() const
{
    std::lock_guard const lock(m_mutex);
    return m_requests;
}

std::size_t LocalServer::request_count() const
{
    std::lock_guard const lock(m_mutex);
    return m_requests.size();
}

std::string LocalServer::origin() const
{
    return fmt::format("{}://127.0.0.1:{}", m_transport == Transport::Tls ? "https" : "http", m_port);
}

void LocalServer::handle(httplib::Request const& request, httplib::Response& response)
{
    // The lock is held from recording through the delay; wait_for releases it while waiting, so
    // reply() and other handlers are not blocked meanwhile.
    std::unique_lock lock(m_mutex);
    m_requests.push_back(record(request));
    auto const found = m_replies.find(request.path);
    if (found == m_replies.end()) {
        response.status = 404;
        response.set_content("no reply for this path", "text/plain");
        return;
    }
    // A copy, because the content provider below runs after handle returns and must not read the
    // shared map.
    LocalReply const reply = found->second;
    if (reply.delay.count() > 0)
        m_stopping_changed.wait_for(lock, reply.delay, [this] { return m_stopping; });
    response.status = reply.status;
    for (auto const& [name, value] : reply.headers)
        response.set_header(name, value);
    // Answered whole when nothing is to be held back or cut; an empty body has no first byte to
    // split off.
    if ((reply.body_delay.count() == 0 && !reply.cut_body) || reply.body.empty()) {
        response.set_content(reply.body, reply.content_type.c_str());
        return;
    }
    // Content-Length is the full body size. Example: body "abc" first sends "a" at offset 0; the
    // library then calls again with offset 1, and either the call returns false (cut_body) or "bc"
    // is written after body_delay.
    response.set_content_provider(reply.body.size(), reply.content_type.c_str(),
        [this, reply](std::size_t offset, std::size_t, httplib::DataSink& sink) {
            if (offset == 0)
                return sink.write(reply.body.data(), 1);
            if (reply.cut_body)
                return false; // the server drops the connection
            // A fresh lock, because handle's lock was released when handle returned.
            std::unique_lock wait_lock(m_mutex);
            m_stopping_changed.wait_for(wait_lock, reply.body_delay, [this] { return m_stopping; });
            wait_lock.unlock();
            return sink.write(reply.body.data() + offset, reply.body.size() - offset);
        });
}

LocalProxy::LocalProxy()
{
    m_server.set_pre_routing_handler([this](httplib::Request const& request, httplib::Response& response) {
        {
            std::lock_guard const lock(m_mutex);
            m_requests.push_back(record(request));
        }
        // Absolute form: scheme://host:port/path?query.
        auto const& target = request.target;
        auto const scheme_end = target.find("://");
        auto const path_start = scheme_end == std::string::npos ? std::string::npos : target.find('/', scheme_end + 3);
        // https and other non-http targets get 400, but they are still recorded above.
        if (target.rfind("http://", 0) != 0 || path_start == std::string::npos) {
            response.status = 400;
            response.set_content("not a proxy request", "text/plain");
            return httplib::Server::HandlerResponse::Handled;
        }
        httplib::Client upstream(target.substr(0, path_start));
        httplib::Headers headers;
        for (auto const& [name, value] : request.headers) {
            // Connection-level headers and the address pseudo-headers are not forwarded; the
            // upstream client sets its own Host.
            if (name != "Host" && name != "Proxy-Connection" && name != "Connection" && name != "REMOTE_ADDR"
                && name != "REMOTE_PORT" && name != "LOCAL_ADDR" && name != "LOCAL_PORT")
                headers.emplace(name, value);
        }
        // Blocks on the server thread; only the status, the body and Content-Type are passed back
        // to the client.
        auto const answer = upstream.Get(target.substr(path_start), headers);
        if (!answer) {
            response.status = 502;
            response.set_content("upstream failed", "text/plain");
        } else {
            response.status = answer->status;
            response.set_content(answer->body, answer->get_header_value("Content-Type").c_str());
        }
        return httplib::Server::HandlerResponse::Handled;
    });
    m_port = m_server.bind_to_any_port("127.0.0.1");
    if (m_port <= 0)
        throw std::runtime_error("the local proxy could not bind to 127.0.0.1");
    m_thread = std::thread([this] { m_server.listen_after_bind(); });
}

LocalProxy::~LocalProxy()
{
    stop_server(m_server, m_thread);
}

std::vector<RecordedRequest> LocalProxy::requests() const
{
    std::lock_guard const lock(m_mutex);
    return m_requests;
}

std::string LocalProxy::origin() const
{
    return fmt::format("http://127.0.0.1:{}", m_port);
}

OneShotServer::OneShotServer(LocalReply reply)
{
    m_listener = listen_on_loopback(m_port);

    m_thread = std::thread([this, reply = std::move(reply)] {
        // Blocks until a client connects or until the destructor shuts the listener down.
        int const connection = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        // Stop listening before answering: the client's next connection must be refused.
        ::close(m_listener.exchange(-1));
        if (connection < 0)
            return;
        // Written only by the thread; request_head reads it after joining.
        m_received = receive_head(connection);
        send_all(connection, response_text(reply));
        ::shutdown(connection, SHUT_WR);
        ::close(connection);
    });
}

OneShotServer::~OneShotServer()
{
    // Wakes an accept that never got a connection; the thread then closes the listener itself.
    int const listener = m_listener.load();
    // Skipped once the thread has closed the listener itself.
    if (listener >= 0)
        ::shutdown(listener, SHUT_RDWR);
    if (m_thread.joinable())
        m_thread.join();
}

std::string OneShotServer::request_head()
{
    if (m_thread.joinable())
        m_thread.join();
    return m_received.substr(0, m_received.find("\r\n\r\n") + 2);
}

std::string OneShotServer::origin() const
{
    return fmt::format("http://127.0.0.1:{}", m_port);
}

RawServer::RawServer()
{
    m_listener = listen_on_loopback(m_port);
    // The pipe's read end becomes readable when the destructor writes to it; if the pipe cannot be
    // made, the listener is closed before throwing.
    if (::pipe2(m_stop, O_CLOEXEC) != 0) {
        ::close(m_listener);
        throw std::runtime_error("pipe failed");
    }
    m_thread = std::thread([this] {
        for (;;) {
            pollfd waits[2] = { { .fd = m_listener, .events = POLLIN, .revents = 0 },
                { .fd = m_stop[0], .events = POLLIN, .revents = 0 } };
            // The stop byte is never read, so the pipe stays readable and every later poll, here
            // or in serve, sees it as well.
            if (::poll(waits, 2, -1) < 0 || waits[1].revents != 0)
                return;
            int const connection = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            // Served on this thread, so the next connection waits until this one is finished.
            if (connection >= 0)
                serve(connection);
        }
    });
}

RawServer::~RawServer()
{
    char const wake = 1;
    // A single byte is enough; a failed write is ignored.
    [[maybe_unused]] auto const written = ::write(m_stop[1], &wake, 1);
    if (m_thread.joinable())
        m_thread.join();
    ::close(m_listener);
    ::close(m_stop[0]);
    ::close(m_stop[1]);
}

void RawServer::reply(std::string const& path, RawReply reply)
{
    std::lock_guard lock(m_mutex);
    m_replies[path] = std::move(reply);
}

std::vector<std::string> RawServer::requested() const
{
    std::lock_guard lock(m_mutex);
    return m_requested;
}

std::string RawServer::origin() const
{
    return fmt::format("http://127.0.0.1:{}", m_port);
}

void RawServer::serve(int connection)
{
    std::string const received = receive_head(connection);
    char buffer[4096];
    // "GET /v1/models?x=y HTTP/1.1": the path between the first blank and the query or the next blank.
    auto const start = received.find(' ') == std::string::npos ? received.size() : received.find(' ') + 1;
    auto const end = received.find_first_of("? ", start);
    std::string const path = received.substr(start, end == std::string::npos ? std::string::npos : end - start);
    std::optional<RawReply> reply;
    {
        std::lock_guard lock(m_mutex);
        m_requested.push_back(path);
        // Copied under the lock and sent outside it, so a slow client does not block reply() or
        // requested().
        if (auto const found = m_replies.find(path); found != m_replies.end())
            reply = found->second;
    }
    if (reply) {
        send_all(connection, reply->bytes);
        if (reply->end == RawReply::End::Stall) {
            // Until the client closes its side or the server stops.
            for (;;) {
                pollfd waits[2] = { { .fd = connection, .events = POLLIN, .revents = 0 },
                    { .fd = m_stop[0], .events = POLLIN, .revents = 0 } };
                // Reads and discards whatever the client sends; recv returning zero or an error
                // means the client has closed its side.
                if (::poll(waits, 2, -1) < 0 || waits[1].revents != 0)
                    break;
                if (::recv(connection, buffer, sizeof buffer, 0) <= 0)
                    break;
            }
        }
    }
    ::shutdown(connection, SHUT_RDWR);
    ::close(connection);
}

} // namespace lumetra::testing_support
