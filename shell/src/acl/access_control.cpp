// The access check: a command key's grant entries against the calling window's label
// and the calling page's URL. Built once, then read unlocked from any runtime thread.
#include "shell/access_control.hpp"

#include "ascii.hpp"

#include <algorithm>

namespace shell::acl {

namespace {

// A refusal echoes at most this much of the command's name.
constexpr std::size_t max_echo = 200;

using detail::lowered;

// Compares two strings ignoring ASCII case by lowering both sides. is_local relies on this so a
// page URL that spells its scheme or host in capitals still matches the lowered forms the
// constructor stores.
bool same_ascii(std::string_view value, std::string_view lower_case) noexcept {
    return detail::iequal(value, lower_case);
}

// Builds the refusal text and cuts the echoed name to at most max_echo bytes. For example, for a
// 250-byte name whose byte 200 is a UTF-8 continuation byte (10xxxxxx) of a sequence starting at
// 199, cut backs up to 199, so 199 bytes are echoed followed by "...".
std::unexpected<std::string> refuse(std::string_view command) {
    std::size_t cut = std::min(command.size(), max_echo);
    // Never split a UTF-8 sequence.
    while (cut < command.size() && cut > 0 && (static_cast<unsigned char>(command[cut]) & 0xC0) == 0x80) --cut;
    std::string name(command.substr(0, cut));
    // The ellipsis is added only when bytes were dropped, so a name of exactly 200 bytes is echoed
    // whole.
    if (cut < command.size()) name += "...";
    // The same text the dispatcher gives when there are no tables at all.
    return std::unexpected("Command " + name + " not allowed by ACL");
}

// Compiles every text with T::compile and stops at the first failure, returning that error and
// discarding what was compiled before it. An empty list gives an empty vector.
template <class T>
std::expected<std::vector<T>, std::string> compile_all(def::Texts texts) {
    std::vector<T> out;
    out.reserve(texts.size());
    for (auto text : texts) {
        auto compiled = T::compile(text);
        if (!compiled) return std::unexpected(std::move(compiled.error()));
        out.push_back(std::move(*compiled));
    }
    return out;
}

// Parses with exceptions off, so malformed JSON comes back as a discarded value rather than a
// throw. The error quotes the whole offending text.
std::expected<std::vector<nlohmann::json>, std::string> parse_all(def::Texts texts) {
    std::vector<nlohmann::json> out;
    for (auto text : texts) {
        auto value = nlohmann::json::parse(text, nullptr, false);
        if (value.is_discarded()) return std::unexpected("scope entry " + std::string(text) + " is not JSON");
        out.push_back(std::move(value));
    }
    return out;
}

// A local grant leaves entry.remote empty, and admits then lets it match only callers whose page
// is local. A remote grant must carry a URL pattern that compiles. Window globs are compiled
// before webview globs, and the first glob that fails to compile decides the error.
std::expected<GrantEntry, std::string> compile_grant(const def::Grant& g) {
    GrantEntry entry;
    if (!g.local) {
        auto pattern = UrlPattern::compile(g.url_pattern);
        if (!pattern) return std::unexpected(std::move(pattern.error()));
        entry.remote = std::move(*pattern);
    }
    auto windows = compile_all<Glob>(g.windows);
    if (!windows) return std::unexpected(std::move(windows.error()));
    auto webviews = compile_all<Glob>(g.webviews);
    if (!webviews) return std::unexpected(std::move(webviews.error()));
    entry.windows = std::move(*windows);
    entry.webviews = std::move(*webviews);
    return entry;
}

// All or nothing: the first grant that fails to compile fails the whole list.
std::expected<std::vector<GrantEntry>, std::string> compile_grants(std::span<const def::Grant> grants) {
    std::vector<GrantEntry> out;
    out.reserve(grants.size());
    for (const auto& g : grants) {
        auto entry = compile_grant(g);
        if (!entry) return std::unexpected(std::move(entry.error()));
        out.push_back(std::move(*entry));
    }
    return out;
}

// Compiles each command's grant list and keys it by command key. The first failing command aborts
// the build with its error.
std::expected<Table<std::vector<GrantEntry>>, std::string> compile_commands(std::span<const def::CommandGrants> commands) {
    Table<std::vector<GrantEntry>> out;
    for (const auto& c : commands) {
        auto entries = compile_grants(c.grants);
        if (!entries) return std::unexpected(std::move(entries.error()));
        out.emplace(c.key, std::move(*entries));
    }
    return out;
}

// Turns each manifest definition into a Manifest holding its default set and its permissions.
// Permission sets other than the default are not filled in here.
std::expected<ManifestTable, std::string> build_manifests(std::span<const def::Manifest> defs) {
    ManifestTable table;
    for (const auto& d : defs) {
        Manifest m;
        // Every manifest built here gets a default set, even when its list is empty. As a result,
        // "key:default" expands to nothing instead of failing the lookup in manifest.cpp.
        m.default_set = PermissionSet{"default", "", {d.default_set.begin(), d.default_set.end()}};
        for (const auto& p : d.permissions) {
            Permission permission{std::string(p.identifier), std::nullopt, {p.allow.begin(), p.allow.end()},
                                  {p.deny.begin(), p.deny.end()}, std::nullopt, std::nullopt};
            // has_scope_allow separates a permission with no allow scope (left as nullopt) from
            // one whose scope list is present but empty.
            if (p.has_scope_allow) {
                auto scope = parse_all(p.scope_allow);
                if (!scope) return std::unexpected(std::move(scope.error()));
                permission.scope_allow = std::move(*scope);
            }
            m.permissions.emplace(p.identifier, std::move(permission));
        }
        table.manifests.emplace(d.key, std::move(m));
    }
    return table;
}

}  // namespace

// A per-call view of who is calling. The labels are views into the CallOrigin given to check, so a
// Caller lives only for that call. local is filled in after the URL is parsed.
struct AccessControl::Caller {
    std::optional<UrlParts> url;
    bool local = false;
    std::string_view window;
    std::string_view webview;
};

AccessControl::AccessControl(ManifestTable manifests, ResolvedPermissions resolved, LocalContent local)
    : m_manifests(std::move(manifests)), m_resolved(std::move(resolved)) {
    if (auto url = UrlParts::parse(local.frontend_url); url && !url->host.empty())
        m_frontend = Origin{lowered(url->scheme), lowered(url->host), std::string(url->port)};
    for (const auto& scheme : local.schemes) m_local_schemes.push_back(lowered(scheme));
}

// Validates and compiles everything before anything is built: the front-end address, then
// manifests, allowed and denied commands, global scopes and app-command grants. The first error is
// returned and no object is created. The result is a shared pointer to const, so after
// construction it is only read.
std::expected<std::shared_ptr<const AccessControl>, std::string>
AccessControl::from_definitions(const def::Tables& tables, LocalContent local) {
    // An empty front-end address is accepted. In that case only pages on the listed local schemes
    // count as local.
    if (!local.frontend_url.empty()) {
        auto url = UrlParts::parse(local.frontend_url);
        if (!url || url->host.empty())
            return std::unexpected("frontend address \"" + local.frontend_url + "\" has no origin");
    }
    auto manifests = build_manifests(tables.manifests);
    if (!manifests) return std::unexpected(std::move(manifests.error()));

    ResolvedPermissions resolved;
    auto allowed = compile_commands(tables.allowed);
    if (!allowed) return std::unexpected(std::move(allowed.error()));
    resolved.allowed = std::move(*allowed);
    auto denied = compile_commands(tables.denied);
    if (!denied) return std::unexpected(std::move(denied.error()));
    resolved.denied = std::move(*denied);
    for (const auto& g : tables.global_scopes) {
        auto allow = parse_all(g.allow);
        if (!allow) return std::unexpected(std::move(allow.error()));
        auto deny = parse_all(g.deny);
        if (!deny) return std::unexpected(std::move(deny.error()));
        resolved.global_scopes.emplace(g.plugin, ScopeLists{std::move(*allow), std::move(*deny)});
    }
    resolved.app_command_check = tables.app_command_check;
    auto app = compile_grants(tables.app_command_grants);
    if (!app) return std::unexpected(std::move(app.error()));
    resolved.app_command_grants = std::move(*app);

    return std::make_shared<const AccessControl>(std::move(*manifests), std::move(resolved), std::move(local));
}

bool AccessControl::is_local(const UrlParts& url) const noexcept {
    for (const auto& scheme : m_local_schemes)
        if (same_ascii(url.scheme, scheme)) return true;
    return m_frontend && same_ascii(url.scheme, m_frontend->scheme) && same_ascii(url.host, m_frontend->host) &&
           url.port == m_frontend->port;
}

// An entry admits the caller when its origin condition holds and any of its webview globs matches
// the webview label or any of its window globs matches the window label. A remote entry never
// admits a local page, even if its pattern would match that page's URL. An entry with both glob
// lists empty admits nobody.
bool AccessControl::admits(const std::vector<GrantEntry>& entries, const Caller& caller) const noexcept {
    for (const auto& entry : entries) {
        const bool origin = entry.remote ? caller.url && !caller.local && entry.remote->matches(*caller.url)
                                         : caller.local;
        if (!origin) continue;
        // Makes a predicate that tests one glob against the given label.
        const auto label = [](std::string_view name) { return [name](const Glob& g) { return g.matches(name); }; };
        if (std::ranges::any_of(entry.webviews, label(caller.webview)) ||
            std::ranges::any_of(entry.windows, label(caller.window)))
            return true;
    }
    return false;
}

// A command missing from the allowed table is refused outright. A matching deny entry wins over
// any allow entry. Every refusal carries the same text, so the caller cannot tell "not listed"
// from "denied".
std::expected<void, std::string> AccessControl::check(std::string_view command_key, const CallOrigin& origin) const {
    const auto denied = m_resolved.denied.find(command_key);
    const auto allowed = m_resolved.allowed.find(command_key);
    if (allowed == m_resolved.allowed.end()) return refuse(command_key);
    // If the URL does not parse, caller.url is empty and local stays false. Such a caller matches
    // neither local nor remote entries, so it is refused.
    Caller caller{UrlParts::parse(origin.url), false, origin.window_label, origin.webview_label};
    caller.local = caller.url && is_local(*caller.url);
    if (denied != m_resolved.denied.end() && admits(denied->second, caller)) return refuse(command_key);
    if (!admits(allowed->second, caller)) return refuse(command_key);
    return {};
}

// When app_command_check is set, the command must first pass check() against the command tables.
// In every case it must then be admitted by app_command_grants.
std::expected<void, std::string> AccessControl::check_app_command(std::string_view command,
                                                                  const CallOrigin& origin) const {
    if (m_resolved.app_command_check) {
        if (auto listed = check(command, origin); !listed) return listed;
    }
    Caller caller{UrlParts::parse(origin.url), false, origin.window_label, origin.webview_label};
    caller.local = caller.url && is_local(*caller.url);
    if (!admits(m_resolved.app_command_grants, caller)) return refuse(command);
    return {};
}

// Returns a pointer into this object's tables, valid for as long as the AccessControl lives, or
// nullptr when the plugin has no global scope entry.
const ScopeLists* AccessControl::global_scope(std::string_view plugin) const {
    const auto it = m_resolved.global_scopes.find(plugin);
    return it == m_resolved.global_scopes.end() ? nullptr : &it->second;
}

}  // namespace shell::acl
