// The updater's view of HTTP: one GET whose body arrives in chunks. The application
// gives it the platform HTTP layer; nothing here includes an HTTP library.
// get() is awaited on the runtime; the handlers run in order, one at a time.
#pragma once

#include "shell/runtime.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace shell::plugins::updater {

struct FetchRequest {
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::chrono::milliseconds> timeout;  // for the whole request
    std::optional<std::string> proxy;
};

struct FetchHandlers {
    // Once, before any chunk: the status and the announced length (if any).
    std::function<void(int status, std::optional<std::uint64_t> content_length)> on_head;
    // Each piece of the body as it arrives.
    std::function<void(std::string_view chunk)> on_chunk;
};

struct FetchResult {
    int status = 0;
    std::string reason;  // the reason phrase, when the server sent one
};

class Fetcher {
public:
    virtual ~Fetcher() = default;
    // The error is the transport's failure text (no answer at all, or a timeout).
    virtual Task<std::expected<FetchResult, std::string>> get(FetchRequest request, FetchHandlers handlers) = 0;
};

}  // namespace shell::plugins::updater
