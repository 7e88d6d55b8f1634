/*
 * Runs a loopback HTTP/1.1 server: the constructor binds the acceptor and starts two threads on
 * one io_context, the accept loop spawns a coroutine per connection, and each coroutine parses
 * requests, logs them and writes what answer() returns. Handlers and the log sit in Impl behind
 * one mutex, shared by test threads and server threads. A condition variable signals each logged
 * request to wait_for_requests.
 */
#include "test_support/http_server.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>
#include <thread>

namespace test_support {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

// Lower-cased the same way serve() stores names, so header("Host") finds "host"; an absent header
// gives an empty string.
std::string Request::header(std::string_view name) const {
    std::string key(name);
    std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::tolower(c); });
    const auto it = headers.find(key);
    return it == headers.end() ? std::string() : it->second;
}

std::string content_type_for(const std::filesystem::path& file) {
    static const std::map<std::string, std::string> types = {
        {".html", "text/html; charset=utf-8"}, {".htm", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"}, {".mjs", "text/javascript; charset=utf-8"},
        {".cjs", "text/javascript; charset=utf-8"}, {".json", "application/json"},
        {".css", "text/css; charset=utf-8"}, {".txt", "text/plain; charset=utf-8"},
        {".svg", "image/svg+xml"}, {".png", "image/png"}, {".map", "application/json"}};
    // Extension lookup is case-sensitive: "a.JS" and files without an extension both get
    // application/octet-stream.
    const auto it = types.find(file.extension().string());
    return it == types.end() ? std::string("application/octet-stream") : it->second;
}

struct HttpServer::Impl {
    asio::io_context io;
    tcp::acceptor acceptor{io};
    std::vector<std::thread> threads;

    mutable std::mutex mutex;
    mutable std::condition_variable arrived;
    std::map<std::string, Handler> exact;
    std::vector<std::pair<std::string, Handler>> prefixes;
    std::vector<Request> log;

    // Serves one connection until the peer closes, an I/O error occurs, or a request without
    // keep-alive has been answered. The buffer spans requests, so bytes of the next request that
    // already arrived are kept.
    asio::awaitable<void> serve(tcp::socket socket, HttpServer* owner) {
        boost::beast::flat_buffer buffer;
        try {
            for (;;) {
                http::request<http::string_body> req;
                co_await http::async_read(socket, buffer, req, asio::use_awaitable);
                Request r;
                r.method = std::string(req.method_string());
                r.target = std::string(req.target());
                const auto q = r.target.find('?');
                r.path = r.target.substr(0, q);
                if (q != std::string::npos) r.query = r.target.substr(q + 1);
                for (const auto& field : req) {
                    std::string name(field.name_string());
                    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
                    r.headers[name] = std::string(field.value());
                }
                r.body = req.body();
                {
                    // Logged before answering, so unmatched and failing requests are recorded too,
                    // and waiters wake even while the Response delay runs.
                    std::lock_guard lock(mutex);
                    log.push_back(r);
                }
                arrived.notify_all();

                Response answer = owner->answer(r);
                // A timer rather than a sleep, so the server threads keep serving other
                // connections meanwhile.
                if (answer.delay.count() > 0) {
                    asio::steady_timer timer(socket.get_executor(), answer.delay);
                    co_await timer.async_wait(asio::use_awaitable);
                }
                // Any int status is cast through, so tests can send codes Beast has no name for.
                http::response<http::string_body> res{static_cast<http::status>(answer.status), req.version()};
                res.set(http::field::server, "test-support");
                res.set(http::field::content_type, answer.content_type);
                res.set(http::field::cache_control, "no-store");
                for (const auto& [name, value] : answer.headers) res.set(name, value);
                res.keep_alive(req.keep_alive());
                res.body() = std::move(answer.body);
                res.prepare_payload();  // Content-Length of the body, also for HEAD
                // HEAD writes only the header, with the Content-Length a GET would get: a 20-byte
                // file gives Content-Length 20 and no body.
                if (req.method() == http::verb::head) {
                    http::response_serializer<http::string_body> sr{res};
                    sr.split(true);
                    co_await http::async_write_header(socket, sr, asio::use_awaitable);
                } else {
                    co_await http::async_write(socket, res, asio::use_awaitable);
                }
                if (!res.keep_alive()) break;
            }
        } catch (...) {
            // The peer went away or sent garbage: end this connection only.
        }
        boost::system::error_code ignored;
        socket.shutdown(tcp::socket::shutdown_both, ignored);
    }

    // Ends only on operation_aborted; other accept errors are skipped, so one failed accept does
    // not stop the server.
    asio::awaitable<void> accept(HttpServer* owner) {
        for (;;) {
            auto [ec, socket] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
            if (ec) {
                if (ec == asio::error::operation_aborted) co_return;
                continue;
            }
            auto session = serve(std::move(socket), owner);
            asio::co_spawn(io, std::move(session), asio::detached);
        }
    }
};

// Port 0 lets the system choose, and port() reads it back from the bound endpoint. `this` is
// handed to each connection, which holds because HttpServer can be neither copied nor moved.
HttpServer::HttpServer(std::uint16_t port) : m_impl(std::make_unique<Impl>()) {
    const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), port);
    m_impl->acceptor.open(endpoint.protocol());
    m_impl->acceptor.set_option(tcp::acceptor::reuse_address(true));
    m_impl->acceptor.bind(endpoint);
    m_impl->acceptor.listen();
    auto loop = m_impl->accept(this);
    asio::co_spawn(m_impl->io, std::move(loop), asio::detached);
    for (int i = 0; i < 2; ++i) m_impl->threads.emplace_back([this] { m_impl->io.run(); });
}

// Stopping makes both run() calls return; joining first keeps the threads off Impl while it is
// destroyed.
HttpServer::~HttpServer() {
    m_impl->io.stop();
    for (auto& t : m_impl->threads) t.join();
}

std::uint16_t HttpServer::port() const { return m_impl->acceptor.local_endpoint().port(); }

std::string HttpServer::url(std::string_view path, std::string_view host) const {
    return "http://" + std::string(host) + ":" + std::to_string(port()) + std::string(path);
}

void HttpServer::handle(std::string path, Handler handler) {
    std::lock_guard lock(m_impl->mutex);
    m_impl->exact[std::move(path)] = std::move(handler);
}

void HttpServer::handle_prefix(std::string prefix, Handler handler) {
    std::lock_guard lock(m_impl->mutex);
    m_impl->prefixes.emplace_back(std::move(prefix), std::move(handler));
}

void HttpServer::serve_directory(std::string prefix, std::filesystem::path dir) {
    handle_prefix(prefix, [prefix, dir = std::move(dir)](const Request& r) {
        if (r.method != "GET" && r.method != "HEAD") return Response{405, "method not allowed"};
        // answer() picks this handler only for paths starting with prefix. With "/files/",
        // "/files/sub/a.js" gives "sub/a.js"; with "/files" it gives "/sub/a.js", whose root
        // relative_path() drops.
        const std::string rel = r.path.substr(prefix.size());
        // Never leave the directory.
        std::filesystem::path relative(rel);
        // Any ".." part is refused before the file system is touched, whether or not the target
        // exists.
        for (const auto& part : relative)
            if (part == "..") return Response{403, "forbidden"};
        auto file = dir / relative.relative_path();
        if (std::filesystem::is_directory(file)) file /= "index.html";
        std::ifstream in(file, std::ios::binary);
        if (!in) return Response{404, "not found: " + r.path};
        std::ostringstream text;
        text << in.rdbuf();
        Response res{200, text.str()};
        res.content_type = content_type_for(file);
        return res;
    });
}

// The handler is copied under the lock and called after release, so a handler may register
// handlers or read the log without deadlocking on the non-recursive mutex.
Response HttpServer::answer(const Request& request) const {
    Handler handler;
    {
        std::lock_guard lock(m_impl->mutex);
        if (const auto it = m_impl->exact.find(request.path); it != m_impl->exact.end()) {
            handler = it->second;
        } else {
            // The longest matching prefix wins.
            std::size_t best = 0;
            for (const auto& [prefix, h] : m_impl->prefixes) {
                // With >= a later prefix of equal length replaces an earlier one. For "/a/" and
                // "/a/b/", the path "/a/b/c" takes "/a/b/".
                if (request.path.starts_with(prefix) && prefix.size() >= best) {
                    best = prefix.size();
                    handler = h;
                }
            }
        }
    }
    if (!handler) return Response{404, "not found: " + request.path};
    try {
        return handler(request);
    } catch (const std::exception& e) {
        return Response{500, std::string("handler failed: ") + e.what()};
    }
}

std::vector<Request> HttpServer::requests() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->log;
}

std::size_t HttpServer::request_count() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->log.size();
}

bool HttpServer::wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(m_impl->mutex);
    // The predicate is checked before waiting and after each wake-up, so already-logged requests
    // count and spurious wake-ups are ignored.
    return m_impl->arrived.wait_for(lock, timeout, [&] { return m_impl->log.size() >= count; });
}

void HttpServer::clear_requests() {
    std::lock_guard lock(m_impl->mutex);
    m_impl->log.clear();
}

}  // namespace test_support
