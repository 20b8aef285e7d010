#pragma once

#include "support/scoped_environment.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace harvester::testing {

// What the server saw of one request.
struct SeenRequest {
    std::string method;
    std::string target; // as on the request line: a path, or an absolute URL for a proxy request
    std::string user_agent; // empty when the header was absent
    std::string head; // the whole request head, request line and headers, each ending in CR LF
    // When its head had come, and when its answer had gone out (or the connection ended).
    std::chrono::steady_clock::time_point arrived;
    std::chrono::steady_clock::time_point answered;
    // The requests being answered when its head had come, itself included.
    std::size_t answering = 0;
};

// How the server answers one target.
struct Reply {
    int status = 200;
    std::string body;                                         // sent byte for byte
    std::vector<std::pair<std::string, std::string>> headers; // added to Content-Length
    // Send only this many body bytes (Content-Length still announces the whole body), then
    // close the connection: a transfer that breaks off.
    std::size_t close_after = std::numeric_limits<std::size_t>::max();
    // Wait this long after the head (and after close_after bytes, if set) before going on.
    std::chrono::milliseconds stall{0};
    // End the connection with a reset (RST) instead of a close, where it would close.
    bool reset = false;
    // Send the body chunked (Transfer-Encoding: chunked, no Content-Length) in chunks of this
    // many bytes; 0 for a body of announced length. close_after still counts body bytes.
    std::size_t chunk_size = 0;
    // Send the body this many times over as one answer (Content-Length counts them all; chunked,
    // each is one chunk), waiting `pace` after each, until the peer closes or the server stops:
    // an endless or a huge answer, or one that trickles. close_after and stall are then not
    // taken.
    std::uint64_t repeat = 1;
    std::chrono::milliseconds pace{0};
    // Send the body in pieces of this many bytes (Content-Length announces it whole), waiting
    // `pace` between them: an answer that trickles in, whole in the end unless the peer or the
    // server goes first; 0 sends it at once. chunk_size, close_after, stall and repeat are then
    // not taken.
    std::size_t drip = 0;
    // Close the connection without sending anything.
    bool no_answer = false;
};

// A small HTTP/1.1 server on 127.0.0.1 and a free port, for tests. It keeps connections alive,
// answers known targets with their replies and everything else with 404 and a small HTML body,
// and stops by itself when `lifetime` has passed or the object goes, whichever comes first.
class HttpServer {
public:
    explicit HttpServer(std::chrono::seconds lifetime = std::chrono::seconds(120));
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    std::uint16_t port() const;
    // "http://127.0.0.1:<port>" followed by path.
    std::string url(const std::string& path) const;
    // "http://127.0.0.1:<port>", for http_proxy.
    std::string proxy_address() const;

    // Answers requests whose target equals `target` exactly (a path such as "/a?b=1", or an
    // absolute URL such as "http://www.zevaro.com/a" for proxy requests).
    void serve(const std::string& target, Reply reply);
    // Answers the next `times` requests of `target` with `fault` instead of its usual reply: a
    // fault that a retry mends, or, with a large `times`, one that persists.
    void serve_fault(const std::string& target, Reply fault, std::size_t times);
    // Answers requests of `target` whose head holds `cookie` (such as "session=7") with
    // `reply` instead of the usual reply.
    void serve_with_cookie(const std::string& target, const std::string& cookie, Reply reply);
    // Answers a request with a redirect (status 302, Location: location).
    void redirect(const std::string& target, const std::string& location);

    std::vector<SeenRequest> requests() const;
    std::vector<std::string> targets() const;
    // Waits until a request of `target` has come; false when `limit` passed first.
    bool wait_for_target(const std::string& target, std::chrono::milliseconds limit) const;
    void forget_requests();
    // Connections accepted so far; keep-alive shows as several requests on one connection.
    std::size_t connections() const;
    // Waits until at most `count` connections are open, the server's ends of those the peer
    // closed closed too; false when `limit` passed first.
    bool wait_for_open_connections(std::size_t count, std::chrono::milliseconds limit) const;

    // Holds every answer until `count` requests wait for theirs at the same time, or until
    // `at_most` has passed; then answers them all, and later requests without a hold. Fetches
    // that really run at once get their answers; fetches made one after another get theirs
    // late, and most_waiting_at_once() tells them apart. A count of 0 lets held answers go.
    void hold_answers(std::size_t count, std::chrono::milliseconds at_most);
    // The most requests that waited for their answers at the same time, so far.
    std::size_t most_waiting_at_once() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Points http_proxy (and HTTP_PROXY) at `proxy` for the object's lifetime, clearing no_proxy,
// so that fetches of http://www.zevaro.com/... reach a loopback server.
class ProxyEnvironment {
public:
    explicit ProxyEnvironment(const std::string& proxy);
    ProxyEnvironment(const ProxyEnvironment&) = delete;
    ProxyEnvironment& operator=(const ProxyEnvironment&) = delete;

private:
    ScopedEnvironment environment_;
};

} // namespace harvester::testing
