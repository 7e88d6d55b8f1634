// HTTP/HTTPS client over libcurl. One multi handle per execution context (the
// runtime), created on first use and driven by that context's reactor, so any number
// of requests are in flight and no thread blocks while one waits. Any thread may
// call send(); the awaiting task resumes on its own executor.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

// Status line and headers of the reply (the last one when redirects were followed).
struct Head {
    int status = 0;
    std::string reason;  // as the server sent it; empty over HTTP/2
    Headers headers;     // in arrival order, names as sent
    std::optional<std::uint64_t> content_length;
    // First value of header `name` (case-insensitive), if any.
    std::optional<std::string> header(std::string_view name) const;
};

struct Response {
    Head head;
    std::string body;  // the body bytes as received
};

struct Error {
    std::string message;       // the client's description (libcurl's own text)
    std::optional<Head> head;  // set when the reply's head had arrived before the failure
};

struct Request {
    std::string method = "GET";  // GET, HEAD, POST, or any other token
    std::string url;             // http or https only
    Headers headers;             // a value holding CR, LF or NUL is refused before sending
    std::string body;            // sent for every method but GET and HEAD (possibly empty)
    // Limit for the whole transfer; none by default.
    std::optional<std::chrono::milliseconds> timeout;
    // Proxy URL for this request; unset: the usual proxy environment variables.
    std::optional<std::string> proxy;
    bool follow_redirects = false;  // libcurl's default: the first reply is the answer
    // Called on the client's strand (must not block): once the head is complete, then
    // once per received chunk of the body.
    std::function<void(const Head&)> on_head;
    std::function<void(std::string_view)> on_data;
};

class Service;

// A cheap handle on the client of one execution context.
class Client {
public:
    // The client of `executor`'s execution context, created on first use (thread-safe).
    explicit Client(const boost::asio::any_io_executor& executor);

    // Sends `request` and waits for the whole reply. Statuses of every kind are a
    // Response; only transport failures (and refused requests) are an Error.
    boost::asio::awaitable<std::expected<Response, Error>> send(Request request) const;

private:
    Service* m_service;
};

// The standard reason phrase of a status code ("Not Found"); empty if it has none.
std::string_view standard_reason(int status) noexcept;

}  // namespace platform::http
