// Access control over compiled tables: the plug-ins' permission manifests, the resolved
// command permissions of the application's capabilities, and the check the dispatcher
// runs for every page call. Built once on any thread, then immutable: read unlocked from any thread.
#pragma once

#include "shell/acl.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace shell::acl {

template <class V>
using Table = std::map<std::string, V, std::less<>>;

// ---- Patterns, compiled when the tables are built ----

// The parts of an absolute URL a pattern looks at; views into the URL text.
// `port` is empty for the scheme's default port. Hosts keep their case as written.
struct UrlParts {
    std::string_view scheme, host, port, path, query, fragment;
    // Null for text that is not an absolute URL or whose host is not in plain form.
    static std::optional<UrlParts> parse(std::string_view url) noexcept;
};

// A URL pattern in the syntax of URL patterns restricted to literal text and "*",
// which stands for any text within its component, dots and slashes included. A
// component the pattern does not name (user name, password, port, path, query,
// fragment) matches anything; a path of "/" alone names no path. Scheme and host
// compare without regard to ASCII case.
class UrlPattern {
public:
    static std::expected<UrlPattern, std::string> compile(std::string_view text);
    bool matches(const UrlParts& url) const noexcept;
    bool matches(std::string_view url) const noexcept;
    const std::string& text() const { return m_text; }

    // One component: literal pieces with a wildcard between each two; no pieces: any text.
    struct Component {
        std::vector<std::string> pieces;
        bool matches(std::string_view value, bool ignore_case) const noexcept;
    };

private:
    std::string m_text;
    Component m_scheme, m_host, m_port, m_path, m_query, m_fragment;
};

// A wildcard pattern over labels: "*" any text, "?" one character, "[a-z]" and
// "[!a-z]" character classes; everything else stands for itself.
class Glob {
public:
    static std::expected<Glob, std::string> compile(std::string_view text);
    bool matches(std::string_view label) const noexcept;
    const std::string& text() const { return m_text; }

private:
    std::string m_text;
};

// ---- Manifests: what each plug-in's permissions allow and deny ----

struct Permission {
    std::string identifier;
    std::optional<std::string> description;
    std::vector<std::string> allow;  // command names
    std::vector<std::string> deny;
    std::optional<std::vector<nlohmann::json>> scope_allow;
    std::optional<std::vector<nlohmann::json>> scope_deny;
};

struct PermissionSet {
    std::string identifier;
    std::string description;
    // Identifiers of the same manifest, or references "<manifest key>:<identifier>".
    std::vector<std::string> permissions;
};

struct Manifest {
    std::optional<PermissionSet> default_set;
    Table<Permission> permissions;
    Table<PermissionSet> sets;
    std::optional<nlohmann::json> global_scope_schema;
};

// One permission a reference grants, with the manifest it belongs to.
struct GrantedPermission {
    std::string_view manifest;
    const Permission* permission = nullptr;
};

struct ManifestTable {
    Table<Manifest> manifests;

    // The plug-in name a manifest's commands are invoked under: a built-in module's
    // bare name ("core:path" -> "path"), otherwise the key itself.
    static std::string_view plugin_name(std::string_view manifest_key);
    // What "<manifest key>:<identifier or set name>" grants, default sets expanded in
    // member order. Fails for an unknown manifest, permission or set, or a cycle.
    std::expected<std::vector<GrantedPermission>, std::string> expand(std::string_view reference) const;
};

// ---- Resolved permissions: the compiled effect of the capabilities ----

struct ScopeLists {
    std::vector<nlohmann::json> allow;
    std::vector<nlohmann::json> deny;
};

struct GrantEntry {
    std::optional<UrlPattern> remote;  // absent: the entry admits local content
    std::vector<Glob> windows;
    std::vector<Glob> webviews;
    std::optional<std::uint64_t> scope;  // key into ResolvedPermissions::command_scopes
};

struct ResolvedPermissions {
    Table<std::vector<GrantEntry>> allowed;  // command key -> entries
    Table<std::vector<GrantEntry>> denied;
    std::map<std::uint64_t, ScopeLists> command_scopes;
    Table<ScopeLists> global_scopes;  // plug-in name -> scope lists
    // Whether the application's own commands are looked up in the tables (they have no keys).
    bool app_command_check = false;
    // The windows and origins the application's own commands are accepted from; none: refused.
    std::vector<GrantEntry> app_command_grants;
};

// ---- Constant definitions, the form a generated source holds ----

namespace def {
using Texts = std::span<const std::string_view>;
struct Permission {
    std::string_view identifier;
    Texts allow;
    Texts deny;
    Texts scope_allow;  // JSON texts
    bool has_scope_allow = false;
};
struct Manifest {
    std::string_view key;
    Texts default_set;  // members
    std::span<const Permission> permissions;
};
struct Grant {
    bool local = false;
    std::string_view url_pattern;  // when not local
    Texts windows;
    Texts webviews;
};
struct CommandGrants {
    std::string_view key;
    std::span<const Grant> grants;
};
struct GlobalScope {
    std::string_view plugin;
    Texts allow;  // JSON texts
    Texts deny;
};
struct Tables {
    std::span<const Manifest> manifests;
    std::span<const CommandGrants> allowed;
    std::span<const CommandGrants> denied;
    std::span<const GlobalScope> global_scopes;
    bool app_command_check = false;
    std::span<const Grant> app_command_grants;
};
}  // namespace def

// ---- The check ----

// What counts as local content: pages with the scheme, host and port of the
// frontend address, and pages whose scheme is a protocol the application registered.
struct LocalContent {
    std::string frontend_url;  // empty: no frontend address
    std::vector<std::string> schemes;
};

class AccessControl final : public Acl {
public:
    AccessControl(ManifestTable manifests, ResolvedPermissions resolved, LocalContent local);

    // Builds the tables from constant definitions, compiling every pattern. Fails
    // with the first pattern, scope text or address that does not compile.
    static std::expected<std::shared_ptr<const AccessControl>, std::string>
    from_definitions(const def::Tables& tables, LocalContent local);

    // A plug-in command key ("plugin:<name>|<command>"): the denied table first, then
    // the allowed table. No allocation unless the call is refused.
    std::expected<void, std::string> check(std::string_view command_key, const CallOrigin& origin) const override;
    // The application's own commands: accepted from the windows and origins of
    // ResolvedPermissions::app_command_grants.
    std::expected<void, std::string> check_app_command(std::string_view command,
                                                       const CallOrigin& origin) const override;

    bool is_local(const UrlParts& url) const noexcept;
    const ScopeLists* global_scope(std::string_view plugin) const;
    const ManifestTable& manifests() const { return m_manifests; }
    const ResolvedPermissions& resolved() const { return m_resolved; }

private:
    struct Caller;
    bool admits(const std::vector<GrantEntry>& entries, const Caller& caller) const noexcept;

    ManifestTable m_manifests;
    ResolvedPermissions m_resolved;
    struct Origin {
        std::string scheme, host, port;  // lower case; port empty for the default
    };
    std::optional<Origin> m_frontend;
    std::vector<std::string> m_local_schemes;
};

}  // namespace shell::acl
