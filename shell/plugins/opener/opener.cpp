// The URL opener: checks each URL against the opener's global scope from the access
// tables before anything is launched, then hands the launch to the platform backend on
// the pool for blocking work. Handler on runtime threads.
#include "opener_backend.hpp"

#include "shell/access_control.hpp"
#include "shell/blocking.hpp"
#include "shell/handle.hpp"

#include <boost/url/parse.hpp>

#include <algorithm>

namespace shell::detail {

namespace {

namespace fs = std::filesystem;

// An entry counts only if it is an object with a string "url"; the glob is compiled on each check,
// and one that fails to compile matches nothing.
bool entry_matches(const nlohmann::json& entry, std::string_view url) {
    if (!entry.is_object() || !entry.contains("url") || !entry["url"].is_string()) return false;
    const auto glob = acl::Glob::compile(entry["url"].get<std::string>());
    return glob && glob->matches(url);
}

// Takes everything by value so it outlives the Invoke; the coroutine frame keeps url and paths
// alive while `work`, which holds references to them, runs on the blocking executor. An empty url
// means reveal.
Task<void> launch(std::shared_ptr<OpenerBackend> backend, Executor blocking, Resolver resolver,
                  std::string url, std::vector<fs::path> paths) {
    auto work = [&] { return url.empty() ? backend->reveal(paths) : backend->open_url(url); };
    auto done = co_await run_blocking(blocking, work);
    // The resolver is answered once: null on success, the backend's error text otherwise.
    done ? resolver.resolve(nullptr) : resolver.reject(done.error());
}

// {paths: [..]} from newer clients, {path} from older ones.
std::expected<std::vector<fs::path>, std::string> reveal_paths(const Invoke& inv) {
    std::vector<std::string> texts;
    // "paths" takes precedence: when it is present, any "path" is ignored.
    if (inv.args.contains("paths")) {
        auto many = arg<std::vector<std::string>>(inv, "paths");
        if (!many) return std::unexpected(many.error());
        texts = std::move(*many);
    } else {
        auto one = arg<std::string>(inv, "path");
        if (!one) return std::unexpected(one.error());
        texts.push_back(std::move(*one));
    }
    if (texts.empty()) return std::unexpected(std::string("no path to reveal"));
    std::vector<fs::path> paths;
    for (auto& text : texts) {
        fs::path p(text);
        std::error_code ec;
        // The first relative or missing path rejects the whole call; "/a/b/../c" is stored as
        // "/a/c".
        if (!p.is_absolute() || !fs::exists(p, ec)) return std::unexpected("path does not exist: " + text);
        paths.push_back(p.lexically_normal());
    }
    return paths;
}

bool handle(const std::shared_ptr<OpenerBackend>& backend, Invoke& inv) {
    const auto command = inv.plugin_command();
    std::string url;
    std::vector<fs::path> paths;
    if (command == "open_url") {
        auto given = arg<std::string>(inv, "url");
        if (!given) return inv.resolver.reject(given.error()), true;
        auto with = arg<std::optional<std::string>>(inv, "with");
        if (!with) return inv.resolver.reject(with.error()), true;
        // Naming the program to run is not something a page may do here.
        if (*with) return inv.resolver.reject("opening with a chosen program is not supported"), true;
        // With no access control of this type or no opener scope, every URL is refused; the check
        // comes before anything launches.
        const auto* acl = dynamic_cast<const acl::AccessControl*>(inv.app.context().acl.get());
        const auto* scope = acl ? acl->global_scope("opener") : nullptr;
        if (!scope || !url_in_scope(*given, scope->allow, scope->deny))
            return inv.resolver.reject("Not allowed to open url " + *given), true;
        url = std::move(*given);
    } else if (command == "reveal_item_in_dir") {
        auto given = reveal_paths(inv);
        if (!given) return inv.resolver.reject(given.error()), true;
        paths = std::move(*given);
    } else {
        return false;
    }
    // Copied before the resolver is moved out of `inv`; launch runs on the app's executor while
    // the backend call itself goes to the blocking one.
    auto app = inv.app;
    spawn(app.executor(), launch(backend, app.blocking_executor(), std::move(inv.resolver), std::move(url), std::move(paths)),
          "opener");
    return true;
}

}  // namespace

bool url_in_scope(std::string_view url, std::span<const nlohmann::json> allow, std::span<const nlohmann::json> deny) {
    // Only a URL with a scheme parses, so `colon` below always finds the scheme's end.
    const auto parsed = boost::urls::parse_uri(url);
    if (!parsed) return false;
    // The scheme is case-insensitive; the rest is compared as written.
    std::string normal(url);
    const auto colon = normal.find(':');
    std::transform(normal.begin(), normal.begin() + static_cast<std::ptrdiff_t>(colon), normal.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    const auto hit = [&](const nlohmann::json& e) { return entry_matches(e, normal); };
    // Allowed only if some allow entry matches and no deny entry does: deny wins, and an empty
    // allow list refuses everything.
    return std::ranges::any_of(allow, hit) && std::ranges::none_of(deny, hit);
}

Plugin opener_plugin(std::shared_ptr<OpenerBackend> backend) {
    Plugin p;
    p.name = "opener";
    // The backend is shared by every call through this captured pointer.
    p.invoke = [backend = std::move(backend)](Invoke& inv) { return handle(backend, inv); };
    return p;
}

}  // namespace shell::detail
