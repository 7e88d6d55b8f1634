// A small HTTP/1.1 server on 127.0.0.1 for tests: static directories and handler
// callbacks, chosen status codes and delays, every request recorded. It runs on its
// own threads; every member may be called from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace test_support {

struct Request {
    std::string method;  // "GET", "HEAD", "POST", ...
    std::string target;  // as sent: path and query
    std::string path;    // target without the query
    std::string query;   // after '?', without it
    std::map<std::string, std::string> headers;  // names lower-cased
    std::string body;
    std::string header(std::string_view name) const;
};

struct Response {
    int status = 200;
    std::string body;
    std::string content_type = "text/plain; charset=utf-8";
    std::vector<std::pair<std::string, std::string>> headers;
    std::chrono::milliseconds delay{0};  // wait this long before answering
};

using Handler = std::function<Response(const Request&)>;

class HttpServer {
public:
    // Listens on 127.0.0.1 at `port` (0: any free port).
    explicit HttpServer(std::uint16_t port = 0);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    std::uint16_t port() const;
    // "http://<host>:<port>" + path; host defaults to 127.0.0.1.
    std::string url(std::string_view path = "/", std::string_view host = "127.0.0.1") const;

    // Answers requests whose path equals `path` (any method).
    void handle(std::string path, Handler handler);
    // Answers requests whose path starts with `prefix`, when no exact handler matches.
    void handle_prefix(std::string prefix, Handler handler);
    // Serves files under `dir` for paths starting with `prefix` (GET and HEAD).
    void serve_directory(std::string prefix, std::filesystem::path dir);

    std::vector<Request> requests() const;
    std::size_t request_count() const;
    // True once at least `count` requests arrived, false on timeout.
    bool wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const;
    void clear_requests();

    // Looks up the answer for one request (what a connection does); public for tests.
    Response answer(const Request& request) const;

    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
};

// Content type for a file name, by extension.
std::string content_type_for(const std::filesystem::path& file);

}  // namespace test_support
