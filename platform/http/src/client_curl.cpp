// The client service of one execution context: a libcurl multi handle whose sockets
// and timer are watched by the context's reactor. Every libcurl call runs on one
// strand; completions go to each awaiting task's own executor.
#include "platform/http.hpp"

#include <curl/curl.h>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <cctype>
#include <map>
#include <memory>
#include <functional>
#include <mutex>

namespace platform::http {

namespace asio = boost::asio;

namespace {

using Result = std::expected<Response, Error>;
using Signature = void(Result);
// Resumes the awaiting task on its own executor with the result. `from_handler`: we
// run inside a handler (not the initiating call), so the task may resume right here
// when this thread belongs to its executor, sparing a hop to another thread.
using Handler = std::move_only_function<void(Result, bool from_handler)>;

// Compares byte by byte after tolower, lengths first, so "Content-Type" equals "content-type"; the
// unsigned char parameters keep tolower's argument in range.
bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

// Letters, digits and the listed symbols make up the HTTP token characters, which method names and
// header names must be built from.
bool is_token_char(unsigned char c) {
    return std::isalnum(c) || std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

// Why a request cannot be sent as given; empty if it can. Header values are never
// quoted back: they may be secrets.
std::string refusal(const Request& r) {
    // An empty method or one with any non-token character is refused, e.g. "GET" passes and "GE T"
    // does not.
    if (r.method.empty() || !std::all_of(r.method.begin(), r.method.end(), is_token_char))
        return "invalid request method";
    for (const auto& [name, value] : r.headers) {
        if (name.empty() || !std::all_of(name.begin(), name.end(), is_token_char))
            return "invalid header name";
        // The explicit length 3 puts the NUL into the set; without it the view would end at the
        // NUL and only CR and LF would be searched for.
        if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
            return "invalid value for header " + name + ": it holds a line break or a NUL byte";
    }
    // An empty text means the request can be sent.
    return {};
}

// curl_global_init must run before any other libcurl call; call_once runs it just once per
// process, even when several contexts create services at the same time.
void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

// Scans in arrival order and returns the first match, so a repeated header yields its first value.
std::optional<std::string> Head::header(std::string_view name) const {
    for (const auto& [n, v] : headers)
        if (iequals(n, name)) return v;
    return std::nullopt;
}

// Created once per execution context by use_service; it owns the multi handle, the strand every
// libcurl call runs on, libcurl's single timer, the transfers keyed by easy handle and the socket
// watches keyed by descriptor.
class Service : public asio::execution_context::service {
public:
    using key_type = Service;
    // The key under which asio's service registry finds this service in a context.
    static asio::execution_context::id id;

    explicit Service(asio::execution_context& ctx) : asio::execution_context::service(ctx) { global_init(); }
    // close returns at once when shutdown has already run it.
    ~Service() override { close(); }

    // Only the first call's executor builds the strand; later clients on the same context share
    // it. The timer is bound to the strand, so its waits complete there, and `this` is handed to
    // both libcurl callbacks.
    void bind(const asio::any_io_executor& ex) {
        std::call_once(m_bound, [&] {
            m_strand.emplace(asio::make_strand(ex));
            m_timer.emplace(*m_strand);
            m_multi = curl_multi_init();
            curl_multi_setopt(m_multi, CURLMOPT_SOCKETFUNCTION, &Service::on_socket);
            curl_multi_setopt(m_multi, CURLMOPT_SOCKETDATA, this);
            curl_multi_setopt(m_multi, CURLMOPT_TIMERFUNCTION, &Service::on_timer);
            curl_multi_setopt(m_multi, CURLMOPT_TIMERDATA, this);
        });
    }

    void start(Request request, Handler handler) {
        // Once close has dropped the strand, the handler is destroyed without being called.
        if (!m_strand) return;  // the context is shutting down: the task goes with it
        if (std::string why = refusal(request); !why.empty()) {
            // Refusals are answered on the calling thread with from_handler false, so the task is
            // resumed by a post and never inside its own send call.
            return complete(std::move(handler), std::unexpected(Error{std::move(why), std::nullopt}), false);
        }
        auto t = std::make_unique<Transfer>();
        t->request = std::move(request);
        t->handler = std::move(handler);
        // The transfer is handed to the strand, since libcurl is only ever called there.
        asio::post(*m_strand, [this, t = std::move(t)]() mutable { add(std::move(t)); });
    }

private:
    // Its address is given to libcurl as callback data, so it must not move; the unique_ptr keeps
    // it in place while the pointer moves between the map and locals.
    struct Transfer {
        Request request;
        Handler handler;
        CURL* easy = nullptr;
        curl_slist* headers = nullptr;
        Head head;
        // Reset by every new status line, so it describes only the latest reply's head.
        bool head_complete = false;  // the blank line after the current head was seen
        bool head_reported = false;
        std::string body;
        // libcurl writes a failure's detail here; zero-filled, so an empty first byte means none
        // was written.
        char error[CURL_ERROR_SIZE] = {};
        ~Transfer() {
            if (easy) curl_easy_cleanup(easy);
            if (headers) curl_slist_free_all(headers);
        }
    };

    // what is libcurl's latest interest mask; reading and writing mark a pending wait, so arm
    // never queues a second; removed tells pending waits to stop. Waits hold a shared_ptr, so the
    // watch outlives its erasure.
    struct Watch {
        explicit Watch(asio::strand<asio::any_io_executor>& s, int fd) : descriptor(s, fd) {}
        asio::posix::stream_descriptor descriptor;
        int what = 0;
        bool reading = false, writing = false, removed = false;
    };

    static void complete(Handler handler, Result result, bool from_handler = true) {
        handler(std::move(result), from_handler);
    }

    // Called by asio when the context shuts down.
    void shutdown() override { close(); }

    // Drops every transfer unanswered (its task is being torn down with the context).
    void close() {
        if (!m_multi) return;
        CURLM* multi = std::exchange(m_multi, nullptr);
        // With the timer gone, on_timer returns at once for any timeout libcurl sets during
        // cleanup.
        m_timer.reset();  // libcurl may still ask for timeouts while it cleans up
        // Moving the transfers into a local lets their handles leave the multi handle first and be
        // freed only after curl_multi_cleanup; their handlers are destroyed uncalled.
        auto transfers = std::move(m_transfers);
        for (auto& [easy, t] : transfers) curl_multi_remove_handle(multi, easy);
        for (auto& [fd, w] : m_watches) {
            w->removed = true;
            // release stops the descriptor object from closing the socket on destruction.
            w->descriptor.release();  // libcurl owns and closes the descriptor
        }
        m_watches.clear();
        curl_multi_cleanup(multi);
        transfers.clear();
        // The strand's own service goes before this one: let go of it now.
        m_strand.reset();
    }

    void add(std::unique_ptr<Transfer> t) {
        // close may have run between the post in start and this call; the transfer is then
        // dropped.
        if (!m_multi) return;
        if (auto failure = configure(*t); !failure.empty())
            return complete(std::move(t->handler), std::unexpected(Error{std::move(failure), std::nullopt}));
        CURL* easy = t->easy;
        // Registered before curl_multi_add_handle, so the map holds it whenever libcurl reports it
        // done; when adding fails it is taken back out and answered with libcurl's text.
        m_transfers.emplace(easy, std::move(t));
        if (CURLMcode rc = curl_multi_add_handle(m_multi, easy); rc != CURLM_OK) {
            auto node = m_transfers.extract(easy);
            complete(std::move(node.mapped()->handler), std::unexpected(Error{curl_multi_strerror(rc), std::nullopt}));
        }
    }

    // Returns a failure text, or an empty text when the easy handle is ready.
    static std::string configure(Transfer& t) {
        Request& r = t.request;
        t.easy = curl_easy_init();
        if (!t.easy) return "failed to create a transfer";
        CURL* e = t.easy;
        curl_easy_setopt(e, CURLOPT_PRIVATE, &t);
        curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t.error);
        // Keeps libcurl from using signals, which it otherwise may do for timeouts and is
        // unsuitable with several threads.
        curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
        // Limits both the URL and any redirect target to http and https.
        curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, r.follow_redirects ? 1L : 0L);
        curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Service::on_header);
        curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
        curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Service::on_write);
        curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
        // Clamped to at least 1 ms because 0 means no timeout to libcurl: a timeout of 0 ms
        // becomes 1 ms.
        if (r.timeout) curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<long long>(1, r.timeout->count())));
        if (r.proxy) curl_easy_setopt(e, CURLOPT_PROXY, r.proxy->c_str());
        if (curl_easy_setopt(e, CURLOPT_URL, r.url.c_str()) != CURLE_OK) return t.error[0] ? t.error : "invalid URL";

        bool has_content_type = false;
        for (const auto& [name, value] : r.headers) {
            // Remembers whether the caller gave a content type, for the body branch below.
            has_content_type = has_content_type || iequals(name, "content-type");
            // "Name;" is libcurl's form for a header sent with an empty value.
            const std::string line = value.empty() ? name + ";" : name + ": " + value;
            t.headers = curl_slist_append(t.headers, line.c_str());
        }
        if (r.method == "GET") {
            curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
        } else if (r.method == "HEAD") {
            curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
        } else {
            // For any method with a body, POST is used; libcurl then sends a form content type by
            // default, which the empty "Content-Type:" line appended below suppresses when the
            // caller gave none.
            curl_easy_setopt(e, CURLOPT_POST, 1L);
            // The explicit size lets the body hold NUL bytes. libcurl does not copy POSTFIELDS,
            // which works because the body lives in the Transfer's request as long as the easy
            // handle.
            curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body.size()));
            curl_easy_setopt(e, CURLOPT_POSTFIELDS, r.body.data());
            // Keeps POST's body handling under another method name, e.g. PUT.
            if (r.method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, r.method.c_str());
            // Never invent a content type the caller did not give.
            if (!has_content_type) t.headers = curl_slist_append(t.headers, "Content-Type:");
        }
        // The list stays owned by the Transfer and is freed in its destructor.
        if (t.headers) curl_easy_setopt(e, CURLOPT_HTTPHEADER, t.headers);
        return {};
    }

    // Reports at most once, from the first body chunk or from finish when there was no body;
    // libcurl gives -1 for an unknown length, which leaves content_length unset.
    static void report_head(Transfer& t) {
        if (t.head_reported) return;
        t.head_reported = true;
        curl_off_t length = -1;
        if (curl_easy_getinfo(t.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0)
            t.head.content_length = static_cast<std::uint64_t>(length);
        if (t.request.on_head) t.request.on_head(t.head);
    }

    // libcurl calls this once per header line, including the status lines of interim and
    // redirected replies; returning anything but len aborts the transfer.
    static size_t on_header(char* data, size_t size, size_t n, void* user) noexcept {
        auto& t = *static_cast<Transfer*>(user);
        const std::size_t len = size * n;
        std::string_view line(data, len);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
        try {
            // Each status line starts a fresh head, so only the last reply's head remains.
            if (line.starts_with("HTTP/")) {  // a new head (after 1xx or a followed redirect)
                t.head = Head{};
                t.head_complete = false;
                const auto sp = line.find(' ');
                if (sp != std::string_view::npos) {
                    std::string_view rest = line.substr(sp + 1);
                    const auto sp2 = rest.find(' ');
                    const std::string_view code = rest.substr(0, sp2);
                    int status = 0;
                    // Digits accumulate and other characters are skipped: "HTTP/1.1 404 Not Found"
                    // gives code "404", status 404 and reason "Not Found", while "HTTP/2 200" has
                    // no second space and leaves reason empty.
                    for (char c : code) status = (c >= '0' && c <= '9') ? status * 10 + (c - '0') : status;
                    t.head.status = status;
                    if (sp2 != std::string_view::npos) t.head.reason = std::string(rest.substr(sp2 + 1));
                }
            } else if (line.empty()) {
                t.head_complete = true;
            } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
                std::string_view value = line.substr(colon + 1);
                while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
                while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
                // The name is kept as sent; the value loses its surrounding spaces and tabs.
                t.head.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
            }
        } catch (...) {
            return 0;  // out of memory: abort the transfer
        }
        return len;
    }

    // Each chunk is both kept for the Response and streamed to on_data, after the head has been
    // reported.
    static size_t on_write(char* data, size_t size, size_t n, void* user) noexcept {
        auto& t = *static_cast<Transfer*>(user);
        const std::size_t len = size * n;
        try {
            report_head(t);
            t.body.append(data, len);
            if (t.request.on_data) t.request.on_data(std::string_view(data, len));
        } catch (...) {
            // Returning 0 makes libcurl fail the transfer with a write error.
            return 0;  // a failing callback aborts the transfer
        }
        return len;
    }

    static int on_socket(CURL*, curl_socket_t fd, int what, void* user, void*) noexcept {
        auto* self = static_cast<Service*>(user);
        try {
            // An exception from watch returns -1, which libcurl takes as a failed callback.
            self->watch(fd, what);
        } catch (...) {
            return -1;
        }
        return 0;
    }

    // libcurl keeps a single timer; -1 cancels it. Re-arming with expires_after cancels a pending
    // wait, whose handler then sees an error and does nothing.
    static int on_timer(CURLM*, long timeout_ms, void* user) noexcept {
        auto* self = static_cast<Service*>(user);
        if (!self->m_timer || !self->m_multi) return 0;
        if (timeout_ms < 0) {
            self->m_timer->cancel();
            return 0;
        }
        // Never act from inside libcurl: the wait completes through the strand.
        self->m_timer->expires_after(std::chrono::milliseconds(timeout_ms));
        // Captures only self; close resets the timer, which cancels any pending wait.
        self->m_timer->async_wait([self](boost::system::error_code ec) {
            if (!ec) self->act(CURL_SOCKET_TIMEOUT, 0);
        });
        return 0;
    }

    void watch(curl_socket_t fd, int what) {
        // After close only removals are carried out.
        if (!m_multi && what != CURL_POLL_REMOVE) return;
        auto it = m_watches.find(fd);
        if (what == CURL_POLL_REMOVE) {
            if (it == m_watches.end()) return;
            it->second->removed = true;
            it->second->descriptor.release();  // cancels its waits; libcurl closes the descriptor
            m_watches.erase(it);
            return;
        }
        // The watch is created on first interest, then given the new mask and armed.
        if (it == m_watches.end()) it = m_watches.emplace(fd, std::make_shared<Watch>(*m_strand, fd)).first;
        it->second->what = what;
        arm(it->second, fd);
    }

    // Keeps at most one wait per direction. A stale wait whose direction libcurl no longer wants
    // ends without acting, e.g. when the mask changes from IN to OUT.
    void arm(const std::shared_ptr<Watch>& w, curl_socket_t fd) {
        if ((w->what & CURL_POLL_IN) && !w->reading) {
            w->reading = true;
            w->descriptor.async_wait(asio::posix::descriptor_base::wait_read, [this, w, fd](boost::system::error_code ec) {
                w->reading = false;
                if (ec || w->removed || !(w->what & CURL_POLL_IN)) return;
                act(fd, CURL_CSELECT_IN);
                // act may have made libcurl remove the socket, so the wait is renewed only while
                // it is still watched.
                if (!w->removed) arm(w, fd);
            });
        }
        if ((w->what & CURL_POLL_OUT) && !w->writing) {
            w->writing = true;
            w->descriptor.async_wait(asio::posix::descriptor_base::wait_write, [this, w, fd](boost::system::error_code ec) {
                w->writing = false;
                if (ec || w->removed || !(w->what & CURL_POLL_OUT)) return;
                act(fd, CURL_CSELECT_OUT);
                if (!w->removed) arm(w, fd);
            });
        }
    }

    // Drives libcurl for one socket or for the timeout, then answers every transfer that libcurl
    // reports done.
    void act(curl_socket_t fd, int mask) {
        if (!m_multi) return;
        int running = 0;
        curl_multi_socket_action(m_multi, fd, mask, &running);
        int left = 0;
        while (CURLMsg* msg = curl_multi_info_read(m_multi, &left)) {
            if (msg->msg != CURLMSG_DONE) continue;
            finish(msg->easy_handle, msg->data.result);
        }
    }

    void finish(CURL* easy, CURLcode rc) {
        // Extracted before removal; an empty node means the handle is not in the map, so nothing
        // is answered.
        auto node = m_transfers.extract(easy);
        curl_multi_remove_handle(m_multi, easy);
        if (node.empty()) return;
        Transfer& t = *node.mapped();
        long status = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        // libcurl's response code replaces the parsed status when it is nonzero; with no reply it
        // stays as parsed.
        if (status != 0) t.head.status = static_cast<int>(status);
        Result result;
        if (rc == CURLE_OK) {
            try {
                // An exception from on_head is swallowed so the result is still delivered.
                report_head(t);
            } catch (...) {
            }
            result = Response{std::move(t.head), std::move(t.body)};
        } else {
            // libcurl's detailed text is preferred over the generic text for the code.
            Error err{t.error[0] ? std::string(t.error) : std::string(curl_easy_strerror(rc)), std::nullopt};
            // A head is attached only once its ending blank line has arrived, never a partial one.
            if (t.head_complete) err.head = std::move(t.head);
            result = std::unexpected(std::move(err));
        }
        complete(std::move(t.handler), std::move(result));
    }

    std::once_flag m_bound;
    std::optional<asio::strand<asio::any_io_executor>> m_strand;
    std::optional<asio::steady_timer> m_timer;
    CURLM* m_multi = nullptr;
    std::map<CURL*, std::unique_ptr<Transfer>> m_transfers;
    std::map<curl_socket_t, std::shared_ptr<Watch>> m_watches;
};

asio::execution_context::id Service::id;

// Finds the executor's context, gets or creates its Service, and binds the strand on first use.
Client::Client(const asio::any_io_executor& executor) {
    auto& ctx = asio::query(executor, asio::execution::context);
    m_service = &asio::use_service<Service>(ctx);
    m_service->bind(executor);
}

asio::awaitable<std::expected<Response, Error>> Client::send(Request request) const {
    Service* service = m_service;
    auto initiate = [service](auto handler, Request r) {
        const auto home = asio::get_associated_executor(handler);
        // Wraps asio's handler so the task always resumes on the executor it awaited from.
        Handler done = [home, h = std::move(handler)](Result result, bool from_handler) mutable {
            auto resume = [h = std::move(h), result = std::move(result)]() mutable { std::move(h)(std::move(result)); };
            if (from_handler) {
                // dispatch may resume the task right here when this thread runs its executor; post
                // always queues it.
                asio::dispatch(home, std::move(resume));
            } else {
                asio::post(home, std::move(resume));
            }
        };
        service->start(std::move(r), std::move(done));
    };
    // async_initiate with use_awaitable suspends this coroutine and hands initiate a handler
    // associated with its executor, along with the moved request.
    co_return co_await asio::async_initiate<const asio::use_awaitable_t<>&, Signature>(initiate, asio::use_awaitable,
                                                                                       std::move(request));
}

}  // namespace platform::http
