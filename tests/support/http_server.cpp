/*
 * Runs a loopback HTTP test server. One thread accepts connections, and each connection gets a
 * thread that reads request heads, records them, picks a reply and writes it. Replies are chosen
 * by request target under one mutex: a cookie reply whose cookie appears in the head, then a fault
 * with requests left, then a plain reply, else a 404. Reply fields shape what goes on the wire:
 * chunked encoding, repeated or dripping bodies with pauses, a cut-off body, a stall, no answer or
 * a reset close. Stopping, by the destructor or at the end of the lifetime, shuts down every open
 * socket and wakes every wait.
 */
#include "support/http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstdlib>
#include <list>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

namespace harvester::testing {
namespace {

using Clock = std::chrono::steady_clock;

// How often blocked threads look at the stop flag and the lifetime.
constexpr int poll_interval_ms = 50;
// A request head longer than this ends its connection.
constexpr std::size_t max_head_size = 64 * 1024;

const std::string not_found_body = "<html><body><h1>404 Not Found</h1></body></html>\r\n";

std::string lower(std::string text)
{
    // Lowercases byte by byte through unsigned char, since tolower on a negative char is
    // undefined.
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string trimmed(const std::string& text)
{
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    // Only spaces and tabs are cut at the front, while the back also drops CR and LF; for example,
    // "  keep-alive \r" gives "keep-alive".
    return text.substr(first, text.find_last_not_of(" \t\r\n") + 1 - first);
}

const char* reason_of(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 303:
        return "See Other";
    case 307:
        return "Temporary Redirect";
    case 404:
        return "Not Found";
    case 429:
        return "Too Many Requests";
    case 503:
        return "Service Unavailable";
    case 500:
        return "Internal Server Error";
    default:
        return "Status";
    }
}

// One parsed request head, with the headers the server acts on.
struct Request {
    SeenRequest seen;
    // Taken from Content-Length; 0 when the header is absent, so the body read finishes at once.
    std::size_t body_length = 0;
    bool keep_alive = true;
};

Request parse_head(const std::string& head)
{
    Request request;
    // The whole head is kept as received so cookie matching can search all of it.
    request.seen.head = head;
    std::size_t line_start = 0;
    bool first = true;
    std::string version;
    std::string connection;
    while (line_start < head.size()) {
        std::size_t line_end = head.find("\r\n", line_start);
        if (line_end == std::string::npos)
            line_end = head.size();
        const std::string line = head.substr(line_start, line_end - line_start);
        // After the last line, line_start may pass head.size(), which ends the loop.
        line_start = line_end + 2;
        if (first) {
            first = false;
            const std::size_t a = line.find(' ');
            // For "GET /a HTTP/1.1", a is 3 and b is 6, so the target is "/a" and the version is
            // "HTTP/1.1"; with no space, a and b are npos and only the method is set.
            const std::size_t b = line.find(' ', a == std::string::npos ? a : a + 1);
            request.seen.method = line.substr(0, a);
            if (a != std::string::npos)
                request.seen.target =
                    line.substr(a + 1, b == std::string::npos ? std::string::npos : b - a - 1);
            if (b != std::string::npos)
                version = line.substr(b + 1);
            continue;
        }
        const std::size_t colon = line.find(':');
        // Header lines without a colon are ignored.
        if (colon == std::string::npos)
            continue;
        const std::string name = lower(line.substr(0, colon));
        const std::string value = trimmed(line.substr(colon + 1));
        if (name == "user-agent")
            request.seen.user_agent = value;
        else if (name == "content-length")
            request.body_length = std::strtoul(value.c_str(), nullptr, 10);
        else if (name == "connection")
            connection = lower(value);
    }
    // HTTP/1.0 closes unless Connection is keep-alive; any other version, an empty one included,
    // stays open unless Connection is close.
    request.keep_alive = version == "HTTP/1.0" ? connection == "keep-alive" : connection != "close";
    return request;
}

std::string head_of(const Reply& reply)
{
    std::string head =
        "HTTP/1.1 " + std::to_string(reply.status) + " " + reason_of(reply.status) + "\r\n";
    if (reply.chunk_size > 0)
        head += "Transfer-Encoding: chunked\r\n";
    else
        head += "Content-Length: " + std::to_string(reply.body.size() * reply.repeat) + "\r\n";
    for (const auto& [name, value] : reply.headers)
        head += name + ": " + value + "\r\n";
    return head + "\r\n";
}

// What goes on the line for the first `count` bytes of the body: the bytes themselves, or the
// chunks that hold them (the last one cut short when `count` ends inside it), and after the
// whole body the closing chunk.
std::string wire_bytes(const Reply& reply, std::size_t count)
{
    // Example with chunk_size 4, body "abcdefghij" and count 6: "4\r\nabcd\r\n" then "4\r\nef",
    // with no CR LF after the cut chunk and no closing chunk, since 6 is not the full 10.
    if (reply.chunk_size == 0)
        return reply.body.substr(0, count);
    static constexpr char hex_digits[] = "0123456789abcdef";
    std::string wire;
    for (std::size_t offset = 0; offset < count; offset += reply.chunk_size) {
        const std::size_t size = std::min(reply.chunk_size, reply.body.size() - offset);
        std::string size_text;
        // The size is written in hex without leading zeros.
        for (std::size_t rest = size; rest > 0; rest /= 16)
            size_text.insert(size_text.begin(), hex_digits[rest % 16]);
        wire += size_text + "\r\n";
        wire += reply.body.substr(offset, std::min(size, count - offset));
        if (offset + size <= count)
            wire += "\r\n";
    }
    // The closing zero chunk comes only when the whole body is written.
    if (count == reply.body.size())
        wire += "0\r\n\r\n";
    return wire;
}

bool closes_connection(const Reply& reply)
{
    return std::any_of(reply.headers.begin(), reply.headers.end(), [](const auto& header) {
        return lower(header.first) == "connection" && lower(header.second) == "close";
    });
}

} // namespace

struct HttpServer::Impl {
    struct Connection {
        std::thread thread;
        // Set last by the connection thread, so the acceptor can join the thread without blocking.
        std::atomic<bool> done{false};
    };

    int listen_fd = -1;
    std::uint16_t port = 0;
    Clock::time_point deadline;
    std::thread acceptor;
    // std::list keeps element addresses stable while others are added or removed, which matters
    // because each thread's lambda holds a reference to its element.
    std::list<Connection>
        connections; // touched by the acceptor, and by the destructor after it ends

    mutable std::mutex mutex;
    std::condition_variable stop_signal;
    bool stopping = false;
    std::map<std::string, Reply> replies;
    std::map<std::string, std::pair<Reply, std::size_t>> faults;         // reply, requests left
    std::map<std::string, std::pair<std::string, Reply>> cookie_replies; // cookie, reply
    std::vector<SeenRequest> seen;
    // Sockets to shut down on stop. A connection's fd leaves this set and is closed under the
    // mutex, so request_stop never shuts down a number the kernel has already reused.
    std::set<int> open_sockets;
    std::size_t accepted = 0;
    // The number of requests currently counted in wait_for_hold, whose peak most_waiting records.
    std::size_t waiting_for_answer = 0;
    std::size_t being_answered = 0;
    std::size_t most_waiting = 0;
    std::size_t hold_count = 0; // 0: answers are not held
    Clock::time_point hold_end;

    bool stop_requested() const
    {
        std::lock_guard lock(mutex);
        return stopping;
    }

    // Wakes every thread: blocked reads and writes end when their socket is shut down.
    void request_stop()
    {
        std::lock_guard lock(mutex);
        stopping = true;
        for (int fd : open_sockets)
            ::shutdown(fd, SHUT_RDWR);
        stop_signal.notify_all();
    }

    // Waits `time`; false when the server stops meanwhile.
    bool pause(std::chrono::milliseconds time)
    {
        std::unique_lock lock(mutex);
        // wait_for returns the predicate, true when stopping, so the result is inverted.
        return !stop_signal.wait_for(lock, time, [this] { return stopping; });
    }

    void accept_loop()
    {
        // The acceptor ends on stop or at the lifetime deadline, and then stops every connection
        // too.
        while (!stop_requested() && Clock::now() < deadline) {
            pollfd wait{listen_fd, POLLIN, 0};
            if (::poll(&wait, 1, poll_interval_ms) > 0 && (wait.revents & POLLIN) != 0) {
                const int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd >= 0)
                    start_connection(fd);
            }
            // Finished connection threads are joined on each pass, so the list does not grow with
            // closed connections.
            connections.remove_if([](Connection& c) {
                if (!c.done)
                    return false;
                c.thread.join();
                return true;
            });
        }
        request_stop();
    }

    void start_connection(int fd)
    {
        // TCP_NODELAY sends small pieces such as dripped bytes at once instead of holding them
        // back to merge with later ones.
        const int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        {
            std::lock_guard lock(mutex);
            // A connection accepted after stop is closed at once, with no thread.
            if (stopping) {
                ::close(fd);
                return;
            }
            open_sockets.insert(fd);
            ++accepted;
        }
        Connection& connection = connections.emplace_back();
        // done is set only after the fd is closed and erased, so joining a done thread never races
        // with its socket.
        connection.thread = std::thread([this, fd, &connection] {
            serve_connection(fd);
            {
                std::lock_guard lock(mutex);
                open_sockets.erase(fd);
                ::close(fd);
            }
            connection.done = true;
        });
    }

    // Reads into `buffer` until `enough` holds; false when the peer goes or the server stops.
    bool read_until(int fd, std::string& buffer, const std::function<bool()>& enough)
    {
        char chunk[4096];
        while (!enough()) {
            // The stop flag is checked before each poll, so a blocked read ends within one poll
            // interval of a stop.
            if (stop_requested())
                return false;
            pollfd wait{fd, POLLIN, 0};
            const int ready = ::poll(&wait, 1, poll_interval_ms);
            if (ready < 0)
                return false;
            if (ready == 0)
                continue;
            const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
            // EOF and recv errors both end the connection, as a poll error does above.
            if (got <= 0)
                return false;
            buffer.append(chunk, static_cast<std::size_t>(got));
        }
        return true;
    }

    static bool send_all(int fd, const char* bytes, std::size_t count)
    {
        while (count > 0) {
            // MSG_NOSIGNAL turns a write to a closed peer into an error instead of SIGPIPE.
            const ssize_t sent = ::send(fd, bytes, count, MSG_NOSIGNAL);
            if (sent <= 0)
                return false;
            bytes += sent;
            count -= static_cast<std::size_t>(sent);
        }
        return true;
    }

    void serve_connection(int fd)
    {
        std::string buffer;
        for (;;) {
            std::size_t head_end = std::string::npos;
            const bool got_head = read_until(fd, buffer, [&] {
                head_end = buffer.find("\r\n\r\n");
                // Also stops once more than max_head_size bytes are buffered without the blank
                // line; head_end is then npos and the connection ends.
                return head_end != std::string::npos || buffer.size() > max_head_size;
            });
            if (!got_head || head_end == std::string::npos)
                return;
            // The head keeps the last header's CR LF but not the blank line. The four bytes of CR
            // LF CR LF are then erased, so any pipelined bytes stay in the buffer.
            Request request = parse_head(buffer.substr(0, head_end + 2));
            buffer.erase(0, head_end + 4);
            // A request body is read and dropped, so that closing later does not reset the line.
            if (!read_until(fd, buffer, [&] { return buffer.size() >= request.body_length; }))
                return;
            buffer.erase(0, request.body_length);

            Reply reply;
            std::size_t index = 0;
            {
                std::unique_lock lock(mutex);
                request.seen.arrived = Clock::now();
                request.seen.answering = ++being_answered;
                index = seen.size();
                // The request is logged before the hold, so tests see it arrive while its answer
                // is still held.
                seen.push_back(request.seen);
                wait_for_hold(lock);
                const auto known = replies.find(request.seen.target);
                const auto fault = faults.find(request.seen.target);
                const auto with_cookie = cookie_replies.find(request.seen.target);
                // The cookie only has to appear somewhere in the head text, not in a particular
                // header.
                if (with_cookie != cookie_replies.end()
                    && request.seen.head.find(with_cookie->second.first) != std::string::npos) {
                    reply = with_cookie->second.second;
                } else if (fault != faults.end() && fault->second.second > 0) {
                    // Each fault answer uses up one of its count; at zero the target falls through
                    // to its plain reply or the 404.
                    --fault->second.second;
                    reply = fault->second.first;
                } else if (known != replies.end()) {
                    reply = known->second;
                } else {
                    reply.status = 404;
                    reply.body = not_found_body;
                    reply.headers = {{"Content-Type", "text/html"}};
                }
            }
            // Sent outside the mutex, so slow or stalled answers do not block other connections or
            // test calls.
            const bool answered = answer(fd, reply);
            {
                std::lock_guard lock(mutex);
                --being_answered;
                // The log may have been forgotten meanwhile.
                if (index < seen.size())
                    seen[index].answered = Clock::now();
            }
            if (!answered || !request.keep_alive || closes_connection(reply)) {
                if (reply.reset) {
                    // SO_LINGER with a zero time makes the close send a reset instead of an
                    // orderly FIN.
                    const linger abort{1, 0};
                    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
                }
                return;
            }
        }
    }

    // Counts the request as waiting for its answer while a hold keeps it waiting.
    void wait_for_hold(std::unique_lock<std::mutex>& lock)
    {
        ++waiting_for_answer;
        most_waiting = std::max(most_waiting, waiting_for_answer);
        stop_signal.notify_all();
        if (hold_count > 0) {
            // The wait ends when hold_count requests are waiting together, when the hold time
            // ends, when the hold is lifted, or on stop. For example, after hold_answers(3, ...)
            // the first two requests wait until a third arrives.
            stop_signal.wait_until(lock, hold_end, [this] {
                return stopping || hold_count == 0 || waiting_for_answer >= hold_count;
            });
            hold_count = 0; // every waiting request goes on, and later ones are not held
            stop_signal.notify_all();
        }
        --waiting_for_answer;
    }

    // Sends one reply; false when the connection is to end.
    bool answer(int fd, const Reply& reply)
    {
        if (reply.no_answer)
            return false;
        if (reply.drip > 0)
            return answer_dripping(fd, reply);
        const std::string head = head_of(reply);
        // Repeated or paced bodies all go through answer_repeated.
        if (reply.repeat != 1 || reply.pace.count() > 0)
            return answer_repeated(fd, head, reply);
        // A close_after smaller than the body size cuts the body off there.
        const bool breaks_off = reply.close_after < reply.body.size();
        if (!breaks_off && reply.stall.count() == 0) {
            // The common case sends head and body together in one buffer.
            const std::string whole = head + wire_bytes(reply, reply.body.size());
            return send_all(fd, whole.data(), whole.size());
        }
        if (!send_all(fd, head.data(), head.size()))
            return false;
        if (breaks_off) {
            const std::string cut_wire = wire_bytes(reply, reply.close_after);
            // The result is ignored because the connection ends after the stall either way.
            send_all(fd, cut_wire.data(), cut_wire.size());
            pause(reply.stall);
            return false;
        }
        const std::string body = wire_bytes(reply, reply.body.size());
        return pause(reply.stall) && send_all(fd, body.data(), body.size());
    }

    bool answer_dripping(int fd, const Reply& reply)
    {
        // Dripping sends the plain body once with Content-Length, whatever chunk_size and repeat
        // say.
        Reply whole = reply;
        whole.chunk_size = 0;
        whole.repeat = 1;
        const std::string head = head_of(whole);
        if (!send_all(fd, head.data(), head.size()))
            return false;
        // Writes drip bytes at a time, pausing for pace between writes but not before the first.
        for (std::size_t offset = 0; offset < reply.body.size(); offset += reply.drip) {
            if (offset > 0 && !pause(reply.pace))
                return false;
            const std::size_t size = std::min(reply.drip, reply.body.size() - offset);
            if (!send_all(fd, reply.body.data() + offset, size))
                return false;
        }
        return true;
    }

    bool answer_repeated(int fd, const std::string& head, const Reply& reply)
    {
        if (!send_all(fd, head.data(), head.size()))
            return false;
        std::string piece = reply.body;
        if (reply.chunk_size > 0) {
            Reply one = reply;
            // The whole body becomes one chunk that is repeated. The last five bytes, "0\r\n\r\n",
            // are the closing chunk, which is sent only once at the end.
            one.chunk_size = reply.body.size();
            piece = wire_bytes(one, reply.body.size());
            piece.resize(piece.size() - 5); // without the closing chunk
        }
        for (std::uint64_t i = 0; i < reply.repeat; ++i) {
            if (stop_requested() || !send_all(fd, piece.data(), piece.size()))
                return false;
            if (reply.pace.count() > 0 && !pause(reply.pace))
                return false;
        }
        return reply.chunk_size == 0 || send_all(fd, "0\r\n\r\n", 5);
    }
};

HttpServer::HttpServer(std::chrono::seconds lifetime) : impl_(std::make_unique<Impl>())
{
    impl_->deadline = Clock::now() + lifetime;
    impl_->listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (impl_->listen_fd < 0)
        throw std::runtime_error("test server: no socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0; // any free port
    socklen_t size = sizeof address;
    if (::bind(impl_->listen_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || ::listen(impl_->listen_fd, SOMAXCONN) != 0
        || ::getsockname(impl_->listen_fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        ::close(impl_->listen_fd);
        throw std::runtime_error("test server: cannot listen on 127.0.0.1");
    }
    impl_->port = ntohs(address.sin_port);
    // Captures the raw Impl pointer, which outlives the thread because the destructor joins the
    // thread first.
    impl_->acceptor = std::thread([impl = impl_.get()] { impl->accept_loop(); });
}

HttpServer::~HttpServer()
{
    // Stops first so the acceptor and every connection thread leave their polls, then joins them
    // all before the listening socket is closed.
    impl_->request_stop();
    impl_->acceptor.join();
    for (auto& connection : impl_->connections)
        connection.thread.join();
    ::close(impl_->listen_fd);
}

std::uint16_t HttpServer::port() const
{
    return impl_->port;
}

std::string HttpServer::url(const std::string& path) const
{
    return proxy_address() + path;
}

std::string HttpServer::proxy_address() const
{
    return "http://127.0.0.1:" + std::to_string(impl_->port);
}

void HttpServer::serve_fault(const std::string& target, Reply fault, std::size_t times)
{
    std::lock_guard lock(impl_->mutex);
    // Replaces any earlier fault for the target, together with its count.
    impl_->faults[target] = {std::move(fault), times};
}

void HttpServer::serve_with_cookie(const std::string& target, const std::string& cookie,
                                   Reply reply)
{
    std::lock_guard lock(impl_->mutex);
    impl_->cookie_replies[target] = {cookie, std::move(reply)};
}

void HttpServer::serve(const std::string& target, Reply reply)
{
    std::lock_guard lock(impl_->mutex);
    impl_->replies[target] = std::move(reply);
}

void HttpServer::redirect(const std::string& target, const std::string& location)
{
    Reply reply;
    reply.status = 302;
    reply.headers = {{"Location", location}};
    serve(target, std::move(reply));
}

std::vector<SeenRequest> HttpServer::requests() const
{
    std::lock_guard lock(impl_->mutex);
    return impl_->seen;
}

std::vector<std::string> HttpServer::targets() const
{
    std::lock_guard lock(impl_->mutex);
    std::vector<std::string> result;
    for (const auto& request : impl_->seen)
        result.push_back(request.target);
    return result;
}

void HttpServer::forget_requests()
{
    std::lock_guard lock(impl_->mutex);
    // Replies, faults and counters stay.
    impl_->seen.clear();
}

std::size_t HttpServer::connections() const
{
    std::lock_guard lock(impl_->mutex);
    // Counts every connection accepted since start; forget_requests does not reset it.
    return impl_->accepted;
}

bool HttpServer::wait_for_target(const std::string& target, std::chrono::milliseconds limit) const
{
    const Clock::time_point end = Clock::now() + limit;
    for (;;) {
        {
            std::lock_guard lock(impl_->mutex);
            for (const auto& request : impl_->seen)
                if (request.target == target)
                    return true;
        }
        if (Clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

bool HttpServer::wait_for_open_connections(std::size_t count, std::chrono::milliseconds limit) const
{
    const Clock::time_point end = Clock::now() + limit;
    for (;;) {
        {
            std::lock_guard lock(impl_->mutex);
            // Passes once the open connections are at most count, not only when exactly count are
            // open.
            if (impl_->open_sockets.size() <= count)
                return true;
        }
        if (Clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void HttpServer::hold_answers(std::size_t count, std::chrono::milliseconds at_most)
{
    std::lock_guard lock(impl_->mutex);
    // A count of 0 lifts the hold: waiting answers go on and later ones are not held.
    impl_->hold_count = count;
    impl_->hold_end = Clock::now() + at_most;
    // Wakes waiters so that a count already reached, or a zero count that lifts the hold, takes
    // effect at once.
    impl_->stop_signal.notify_all();
}

std::size_t HttpServer::most_waiting_at_once() const
{
    std::lock_guard lock(impl_->mutex);
    return impl_->most_waiting;
}

ProxyEnvironment::ProxyEnvironment(const std::string& proxy)
{
    // Both spellings are set and no_proxy is removed, so every request, loopback included, goes
    // through this server as the proxy; that is why served targets are whole addresses.
    environment_.set("http_proxy", proxy);
    environment_.set("HTTP_PROXY", proxy);
    environment_.unset("no_proxy");
    environment_.unset("NO_PROXY");
}

} // namespace harvester::testing
