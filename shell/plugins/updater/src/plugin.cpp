// The updater's commands. Each call runs as its own task on the runtime; hashing and
// the install's file work run on the pool for blocking work. A package becomes a
// resource the page can install only after its signature has been verified.
#include "shell/plugins/updater.hpp"

#include "feed.hpp"
#include "install.hpp"
#include "minisign.hpp"

#include "shell/blocking.hpp"
#include "shell/channel.hpp"
#include "shell/handle.hpp"
#include "shell/invoke.hpp"
#include "shell/log.hpp"

#include <fmt/format.h>

#include <mutex>

namespace shell::plugins::updater {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using Headers = std::vector<std::pair<std::string, std::string>>;

// Every log call in this file passes this target, so the updater's messages can be filtered as one
// group.
constexpr std::string_view log_target = "updater";

// One instance is shared by every task the plugin spawns, through the shared_ptr that the invoke
// lambda captures; plugin() fills options before any command can run.
struct State {
    Options options;
    // The lock is taken inside the blocking work in install(). An install from
    // download_and_install and one from install therefore run one after the other on the pool and
    // never write the program at the same time.
    std::mutex install_mutex;  // one replacement of the program at a time
};

// Options a page passes to check and download.
struct CallOptions {
    Headers headers;
    // Unset leaves the timeout to the fetcher. read_options sets it only for a value from 0 to
    // 1e12 milliseconds.
    std::optional<std::chrono::milliseconds> timeout;
    std::optional<std::string> proxy;
};

// An update the page was told about (a resource).
struct PendingUpdate {
    // The parsed feed entry; fetch_verified downloads its url and checks the package against its
    // signature.
    Release release;
    // The running version at the time of the check; it is also the value sent in the feed URL.
    Semver current;
    CallOptions options;  // the check's headers and limits carry over to the download
};

// A downloaded package whose signature has been verified (a resource).
struct VerifiedPackage {
    // The whole package is held in memory; install() hands it to install_program as a byte span.
    std::string bytes;
    Semver version;
};

// Accepts either a list of two-string lists or an object of string values, and flattens both into
// ordered pairs: [["X-A","1"]] and {"X-A":"1"} each yield the single pair X-A: 1. An absent or
// null argument gives an empty list. Any other shape, a non-string value or a bad character
// rejects the whole argument.
std::expected<Headers, std::string> read_headers(const Invoke& inv) {
    const auto it = inv.args.find("headers");
    Headers headers;
    if (it == inv.args.end() || it->is_null()) return headers;
    auto bad = [&] { return invalid_args(inv.command, "headers", "expected a list of [name, value] pairs"); };
    if (it->is_array()) {
        for (const auto& pair : *it) {
            if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string())
                return std::unexpected(bad());
            headers.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
        }
    } else if (it->is_object()) {
        for (const auto& [name, value] : it->items()) {
            if (!value.is_string()) return std::unexpected(bad());
            headers.emplace_back(name, value.get<std::string>());
        }
    } else {
        return std::unexpected(bad());
    }
    // Besides line breaks, an empty name or one containing a colon is refused, because either
    // would produce a malformed header line.
    for (const auto& [name, value] : headers) {
        // A line break would let a page add headers or requests of its own.
        if (name.empty() || name.find_first_of(":\r\n") != std::string::npos || value.find_first_of("\r\n") != std::string::npos)
            return std::unexpected(invalid_args(inv.command, "headers", "a header name or value is not valid"));
    }
    return headers;
}

// Reads headers, timeout and proxy in that order; the first argument that fails ends the reading
// with its error.
std::expected<CallOptions, std::string> read_options(const Invoke& inv) {
    CallOptions options;
    auto headers = read_headers(inv);
    if (!headers) return std::unexpected(headers.error());
    options.headers = std::move(*headers);
    auto timeout = arg<std::optional<double>>(inv, "timeout");
    if (!timeout) return std::unexpected(timeout.error());
    if (*timeout) {
        // The negated >= form also refuses NaN, which fails every comparison. A fractional value
        // truncates toward zero, so 1500.9 becomes 1500 ms.
        if (!(**timeout >= 0) || **timeout > 1e12)
            return std::unexpected(invalid_args(inv.command, "timeout", "expected a number of milliseconds"));
        options.timeout = std::chrono::milliseconds(static_cast<std::int64_t>(**timeout));
    }
    auto proxy = arg<std::optional<std::string>>(inv, "proxy");
    if (!proxy) return std::unexpected(proxy.error());
    options.proxy = std::move(*proxy);
    return options;
}

// Matches names case-insensitively and only when the lengths are equal. "ACCEPT" matches "accept",
// but "Accept-Language" does not match "accept" because its size differs.
bool has_header(const Headers& headers, std::string_view name) {
    for (const auto& h : headers) {
        if (h.first.size() == name.size() &&
            std::equal(h.first.begin(), h.first.end(), name.begin(), [](char a, char b) {
                // The cast to unsigned char keeps std::tolower defined for bytes above 127.
                return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
            }))
            return true;
    }
    return false;
}

// The page's headers come first and are kept as given. Accept and User-Agent defaults are appended
// only when no header of that name, in any letter case, is already present.
FetchRequest make_request(std::string url, const Headers& extra, std::string_view accept, const CallOptions& options) {
    FetchRequest request;
    request.url = std::move(url);
    request.headers = extra;
    if (!has_header(request.headers, "accept")) request.headers.emplace_back("Accept", std::string(accept));
    if (!has_header(request.headers, "user-agent"))
        request.headers.emplace_back("User-Agent", "tauri-plugin-updater/2.0.0");
    request.timeout = options.timeout;
    request.proxy = options.proxy;
    return request;
}

// A 404 with reason "Not Found" gives "404 Not Found"; an empty reason gives just "404".
std::string status_text(const FetchResult& result) {
    return result.reason.empty() ? std::to_string(result.status) : fmt::format("{} {}", result.status, result.reason);
}

struct Settings {
    std::vector<std::string> endpoints;
    std::string pubkey;
};

// Reads the updater block from the app's compiled configuration. Endpoints that are not strings
// are skipped without error. A missing or non-string pubkey stays empty, so the failure surfaces
// later, in parse_public_key, rather than here.
std::expected<Settings, std::string> settings(const AppHandle& app) {
    const auto& plugins = app.context().config.plugins;
    const auto it = plugins.find("updater");
    if (it == plugins.end() || !it->second.is_object()) return std::unexpected(std::string("the updater has no settings"));
    Settings s;
    if (const auto e = it->second.find("endpoints"); e != it->second.end() && e->is_array())
        for (const auto& v : *e)
            if (v.is_string()) s.endpoints.push_back(v.get<std::string>());
    if (const auto k = it->second.find("pubkey"); k != it->second.end() && k->is_string()) s.pubkey = k->get<std::string>();
    return s;
}

// Tries each endpoint in order until one gives a final answer. A 204 response, or a release no
// newer than the running version, resolves false. A newer release resolves its metadata object. An
// unreachable endpoint, a non-2xx status or an unparsable body is logged, and the next endpoint is
// tried.
Task<void> check(std::shared_ptr<State> state, Invoke inv) {
    auto options = read_options(inv);
    if (!options) co_return inv.resolver.reject(options.error());
    auto custom = arg<std::optional<std::string>>(inv, "target");
    if (!custom) co_return inv.resolver.reject(custom.error());
    auto config = settings(inv.app);
    if (!config) co_return inv.resolver.reject(config.error());

    const Semver current = inv.app.context().package_info.version;
    FeedTarget target;
    target.arch = this_arch();
    target.custom = std::move(*custom);

    // This message is the rejection only when the endpoint list is empty; each failed endpoint
    // overwrites it.
    std::string last_error = "the updater has no update feed";
    for (const auto& endpoint : config->endpoints) {
        std::string body;
        FetchHandlers handlers;
        // The handler appends to body by reference; body is read only after the fetch has been
        // awaited to completion.
        handlers.on_chunk = [&body](std::string_view chunk) { body.append(chunk); };
        auto request = make_request(fill_endpoint(endpoint, target, current), options->headers, "application/json", *options);
        auto fetch = state->options.fetcher->get(std::move(request), std::move(handlers));
        auto result = co_await std::move(fetch);
        if (!result) {
            last_error = "the update feed could not be reached: " + result.error();
        } else if (result->status == 204) {
            co_return inv.resolver.resolve(false);
        } else if (result->status < 200 || result->status > 299) {
            last_error = "the update feed answered " + status_text(*result);
        } else if (auto release = parse_release(body, target); !release) {
            last_error = release.error();
        } else {
            // precedence ignores build metadata, so a feed offering 1.2.0+b while 1.2.0+a runs
            // counts as no update.
            if (precedence(release->version, current) <= 0) co_return inv.resolver.resolve(false);
            ordered_json meta;
            // Moving options out is fine here, because every path from this branch returns without
            // going back to the loop.
            auto update = std::make_shared<PendingUpdate>(PendingUpdate{std::move(*release), current, std::move(*options)});
            const auto& r = update->release;
            // Writing rid first reserves the first key position in the ordered_json; the real id
            // replaces this value once the resource has been added.
            meta["rid"] = 0;
            meta["available"] = true;
            meta["currentVersion"] = current.to_string();
            meta["version"] = r.version.to_string();
            meta["date"] = r.date ? ordered_json(*r.date) : ordered_json(nullptr);
            meta["body"] = r.notes ? ordered_json(*r.notes) : ordered_json(nullptr);
            meta["rawJson"] = r.raw;
            log::info(log_target, "update {} available (running {})", meta["version"].get<std::string>(), current.to_string());
            // The resource table takes shared ownership of the update; download looks it up again
            // by this id.
            meta["rid"] = inv.app.resources().add(std::move(update));
            co_return inv.resolver.resolve(std::move(meta));
        }
        // Only the failing branches reach this point, because every branch that decides the answer
        // has already returned.
        log::warn(log_target, "update check failed: {}", last_error);
    }
    inv.resolver.reject(last_error);
}

// Fetches the update's package with progress on `channel`, then verifies it. Only a
// verified package is ever returned.
Task<std::expected<VerifiedPackage, std::string>> fetch_verified(std::shared_ptr<State> state, AppHandle app,
                                                                 const PendingUpdate& update, CallOptions options,
                                                                 std::optional<Channel> channel) {
    // The public key is read from the compiled settings each time and never from the feed, which
    // supplies only the signature.
    auto config = settings(app);
    if (!config) co_return std::unexpected(config.error());
    // The check's headers are sent first, followed by the download's own, with duplicates kept.
    // The download's timeout and proxy win when set; otherwise the check's values apply.
    Headers headers = update.options.headers;
    for (auto& h : options.headers) headers.push_back(std::move(h));
    if (!options.timeout) options.timeout = update.options.timeout;
    if (!options.proxy) options.proxy = update.options.proxy;

    // When the page gave no channel, progress events are simply dropped.
    auto send = [&channel](ordered_json message) {
        if (channel) channel->send(std::move(message));
    };
    std::string bytes;
    bool accepted = false;
    FetchHandlers handlers;
    // Runs when the response head arrives. A status outside 2xx makes both handlers ignore the
    // body, so an error page never ends up in the package bytes.
    handlers.on_head = [&](int status, std::optional<std::uint64_t> length) {
        accepted = status >= 200 && status <= 299;
        if (!accepted) return;
        send({{"event", "Started"}, {"data", {{"contentLength", length ? ordered_json(*length) : ordered_json(nullptr)}}}});
        // Reserves space only for a declared length up to 2^31 bytes, so a huge Content-Length
        // cannot force one large allocation up front; larger bodies still grow through append.
        if (length && *length <= (std::uint64_t{1} << 31)) bytes.reserve(static_cast<std::size_t>(*length));
    };
    handlers.on_chunk = [&](std::string_view chunk) {
        if (!accepted) return;
        bytes.append(chunk);
        send({{"event", "Progress"}, {"data", {{"chunkLength", chunk.size()}}}});
    };
    auto request = make_request(update.release.url, headers, "application/octet-stream", options);
    auto fetch = state->options.fetcher->get(std::move(request), std::move(handlers));
    auto result = co_await std::move(fetch);
    if (!result) co_return std::unexpected("the update could not be downloaded: " + result.error());
    if (!accepted) co_return std::unexpected("the update download answered " + status_text(*result));
    send({{"event", "Finished"}});
    channel.reset();  // the end frame follows Finished at once

    const std::string& signature_text = update.release.signature;
    const std::string& pubkey_text = config->pubkey;
    // The lambda captures by reference and runs on the blocking pool. This works because the
    // coroutine awaits its result before any captured local goes out of scope.
    auto check_signature = [&bytes, &signature_text, &pubkey_text]() -> std::expected<void, std::string> {
        auto key = parse_public_key(pubkey_text);
        if (!key) return std::unexpected(key.error());
        auto sig = parse_signature(signature_text);
        if (!sig) return std::unexpected(sig.error());
        const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
        return verify(*key, *sig, std::span(data, bytes.size()));
    };
    auto verification = run_blocking(app.blocking_executor(), std::move(check_signature));
    auto verified = co_await std::move(verification);
    if (!verified) {
        log::error(log_target, "update {} refused: {}", update.release.version.to_string(), verified.error());
        co_return std::unexpected(verified.error());
    }
    // The bytes are moved into the package, and the version is copied from the release.
    co_return VerifiedPackage{std::move(bytes), update.release.version};
}

Task<std::expected<void, std::string>> install(std::shared_ptr<State> state, AppHandle app,
                                               std::shared_ptr<VerifiedPackage> package) {
    // Captures both shared_ptrs by value, so the state and the package stay alive for the pool
    // work even if the caller's copies are released.
    auto work = [state, package]() -> std::expected<void, std::string> {
        std::lock_guard lock(state->install_mutex);
        std::filesystem::path program = state->options.installed_program;
        // An empty installed_program means the executable that is running now is the one replaced.
        if (program.empty()) {
            auto running = running_program();
            if (!running) return std::unexpected(running.error());
            program = std::move(*running);
        }
        const auto* data = reinterpret_cast<const std::uint8_t*>(package->bytes.data());
        auto done = install_program(program, std::span(data, package->bytes.size()));
        if (done) log::info(log_target, "update {} installed at {}", package->version.to_string(), program.string());
        return done;
    };
    auto op = run_blocking(app.blocking_executor(), std::move(work));
    co_return co_await std::move(op);
}

// Serves both download and download_and_install. Both paths verify the package, but only download
// hands it back, as a resource id that install can use later.
Task<void> download(std::shared_ptr<State> state, Invoke inv, bool then_install) {
    auto rid = arg<ResourceId>(inv, "rid");
    if (!rid) co_return inv.resolver.reject(rid.error());
    auto options = read_options(inv);
    if (!options) co_return inv.resolver.reject(options.error());
    // An id that yields no PendingUpdate is refused here, before any network work starts.
    auto update = inv.app.resources().get<PendingUpdate>(*rid);
    if (!update) co_return inv.resolver.reject(fmt::format("resource id {} is invalid", *rid));
    std::optional<Channel> channel;
    // An onEvent argument, when present, becomes the progress channel, bound to the calling page's
    // origin.
    if (const auto it = inv.args.find("onEvent"); it != inv.args.end()) channel = Channel::from_arg(inv.app, inv.origin, *it);

    auto fetch = fetch_verified(state, inv.app, *update, std::move(*options), std::move(channel));
    auto package = co_await std::move(fetch);
    // The channel is gone now: its end frame precedes the answer.
    if (!package) co_return inv.resolver.reject(package.error());
    auto shared = std::make_shared<VerifiedPackage>(std::move(*package));
    if (!then_install) co_return inv.resolver.resolve(inv.app.resources().add(std::move(shared)));
    auto op = install(state, inv.app, std::move(shared));
    auto installed = co_await std::move(op);
    installed ? inv.resolver.resolve(nullptr) : inv.resolver.reject(installed.error());
}

// updateRid only has to name an existing update; the bytes that get installed come from bytesRid.
Task<void> install_command(std::shared_ptr<State> state, Invoke inv) {
    auto update_rid = arg<ResourceId>(inv, "updateRid");
    if (!update_rid) co_return inv.resolver.reject(update_rid.error());
    auto bytes_rid = arg<ResourceId>(inv, "bytesRid");
    if (!bytes_rid) co_return inv.resolver.reject(bytes_rid.error());
    if (!inv.app.resources().get<PendingUpdate>(*update_rid))
        co_return inv.resolver.reject(fmt::format("resource id {} is invalid", *update_rid));
    // The downloaded bytes are released whatever the outcome, as the page expects.
    auto package = inv.app.resources().take<VerifiedPackage>(*bytes_rid);
    if (!package) co_return inv.resolver.reject(fmt::format("resource id {} is invalid", *bytes_rid));
    auto op = install(state, inv.app, std::move(package));
    auto installed = co_await std::move(op);
    installed ? inv.resolver.resolve(nullptr) : inv.resolver.reject(installed.error());
}

}  // namespace

Plugin plugin(Options options) {
    auto state = std::make_shared<State>();
    state->options = std::move(options);
    // When no fetcher is injected, the HTTP one is used.
    if (!state->options.fetcher) state->options.fetcher = http_fetcher();
    Plugin p;
    p.name = "updater";
    // Returns true once a known command has been spawned as its own task, with the answer arriving
    // later through inv.resolver. Any other command name returns false.
    p.invoke = [state](Invoke& inv) {
        const auto command = inv.plugin_command();
        // The command and the executor are read before inv is moved into the task.
        const auto ex = inv.app.executor();
        if (command == "check") {
            spawn(ex, check(state, std::move(inv)), "updater check");
        } else if (command == "download") {
            spawn(ex, download(state, std::move(inv), false), "updater download");
        } else if (command == "download_and_install") {
            spawn(ex, download(state, std::move(inv), true), "updater download_and_install");
        } else if (command == "install") {
            spawn(ex, install_command(state, std::move(inv)), "updater install");
        } else {
            return false;
        }
        return true;
    };
    return p;
}

}  // namespace shell::plugins::updater
