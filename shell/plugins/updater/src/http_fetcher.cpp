// The updater's Fetcher over the platform HTTP client (libcurl, driven by the runtime).
#include "shell/plugins/updater.hpp"

#include <platform/http.hpp>

#include <boost/asio/this_coro.hpp>

namespace shell::plugins::updater {

namespace {

class HttpFetcher final : public Fetcher {
public:
    // Moves the request into the platform request; every GET is sent with redirects followed.
    Task<std::expected<FetchResult, std::string>> get(FetchRequest request, FetchHandlers handlers) override {
        platform::http::Request r;
        r.method = "GET";
        r.url = std::move(request.url);
        r.headers = std::move(request.headers);
        r.timeout = request.timeout;
        r.proxy = std::move(request.proxy);
        // Release files are commonly served through a redirect to a download host.
        r.follow_redirects = true;
        // Head-to-callback adapter: only the status and the announced length of the platform head
        // reach the caller.
        if (handlers.on_head)
            r.on_head = [on_head = std::move(handlers.on_head)](const platform::http::Head& head) {
                on_head(head.status, head.content_length);
            };
        if (handlers.on_chunk) r.on_data = std::move(handlers.on_chunk);
        // The client is created on the executor this coroutine runs on, so the transfer is driven
        // by the same runtime.
        const auto ex = co_await boost::asio::this_coro::executor;
        const platform::http::Client client(ex);
        auto sending = client.send(std::move(r));
        auto reply = co_await std::move(sending);
        // Only a transport failure becomes an error here; any HTTP status, 4xx or 5xx included, is
        // returned as a result.
        if (!reply) co_return std::unexpected(reply.error().message);
        // When the server sent no reason phrase, the standard phrase for the status is used
        // instead.
        co_return FetchResult{reply->head.status, reply->head.reason.empty()
                                                      ? std::string(platform::http::standard_reason(reply->head.status))
                                                      : reply->head.reason};
    }
};

}  // namespace

// Each call makes a new fetcher with no state of its own.
std::shared_ptr<Fetcher> http_fetcher() { return std::make_shared<HttpFetcher>(); }

}  // namespace shell::plugins::updater
