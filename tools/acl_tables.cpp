// Build-time generator of the access-control tables: reads the plug-ins' permission
// manifests and the capabilities (JSON), resolves each capability into per-command
// grant entries with the domains of this build, checks that every pattern compiles,
// and writes one C++ source of constant tables.
//
// tarnu_acl_tables <out.cpp> <namespace> <production domain> <uk domain> <staging domain>
//                  (--manifest=<file> | --capability=<file>)...
#include "shell/access_control.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using json = nlohmann::ordered_json;
namespace acl = shell::acl;

[[noreturn]] void fail(const std::string& why) { throw std::runtime_error(why); }

json read_json(const std::string& path) {
    std::ifstream in(path);
    if (!in) fail("cannot read " + path);
    try {
        return json::parse(in);
    } catch (const std::exception& e) {
        fail(path + ": " + e.what());
    }
}

std::vector<std::string> texts(const json& object, const char* key) {
    if (!object.contains(key)) return {};
    return object.at(key).get<std::vector<std::string>>();
}

std::string identifier(std::string_view effect, std::string command) {
    std::ranges::replace(command, '_', '-');
    return std::string(effect) + "-" + command;
}

// ---- What is read ----

struct ManifestSource {
    std::string key;
    std::vector<std::string> default_set;
    std::vector<acl::Permission> permissions;  // identifier order
};

ManifestSource read_manifest(const std::string& path) {
    const json doc = read_json(path);
    ManifestSource m;
    m.key = doc.at("key").get<std::string>();
    std::map<std::string, acl::Permission> by_id;
    const auto add = [&](acl::Permission p) {
        if (p.identifier.find(':') != std::string::npos) fail(path + ": identifier " + p.identifier + " holds a colon");
        const auto id = p.identifier;
        if (!by_id.emplace(id, std::move(p)).second) fail(path + ": permission " + id + " twice");
    };
    // Shorthand: every command gets its allow- and deny- permission.
    for (const auto& command : texts(doc, "commands")) {
        add({identifier("allow", command), std::nullopt, {command}, {}, std::nullopt, std::nullopt});
        add({identifier("deny", command), std::nullopt, {}, {command}, std::nullopt, std::nullopt});
    }
    if (doc.contains("permissions")) {
        for (const auto& p : doc.at("permissions")) {
            acl::Permission permission{p.at("identifier").get<std::string>(), std::nullopt, texts(p, "allow"),
                                       texts(p, "deny"), std::nullopt, std::nullopt};
            if (p.contains("scope")) {
                const auto& scope = p.at("scope");
                if (scope.contains("deny")) fail(path + ": denied scope entries are not supported");
                permission.scope_allow.emplace();
                for (const auto& entry : scope.at("allow")) permission.scope_allow->push_back(nlohmann::json(entry));
            }
            add(std::move(permission));
        }
    }
    for (auto& [id, p] : by_id) m.permissions.push_back(std::move(p));
    m.default_set = texts(doc, "default");
    return m;
}

std::string substitute(std::string text, const std::map<std::string, std::string>& values) {
    for (std::size_t at; (at = text.find("${")) != std::string::npos;) {
        const auto end = text.find('}', at);
        if (end == std::string::npos) fail("unclosed ${ in " + text);
        const auto name = text.substr(at + 2, end - at - 2);
        const auto value = values.find(name);
        if (value == values.end()) fail("unknown setting ${" + name + "}");
        text.replace(at, end - at + 1, value->second);
    }
    return text;
}

void check_domain(const std::string& what, const std::string& domain) {
    const bool ok = !domain.empty() && domain.front() != '.' && domain.back() != '.' &&
                    std::ranges::all_of(domain, [](char c) {
                        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
                    });
    if (!ok) fail(what + " \"" + domain + "\" is not a lower-case domain name");
}

struct Grant {
    bool local = false;
    std::string url;
};

struct Capability {
    std::vector<std::string> windows, webviews;
    std::vector<Grant> grants;  // local first, then the remote patterns in order
    bool app_commands = false;
    std::vector<std::string> permissions;
};

Capability read_capability(const std::string& path, const std::map<std::string, std::string>& settings) {
    const json doc = read_json(path);
    Capability c;
    c.windows = texts(doc, "windows");
    c.webviews = texts(doc, "webviews");
    for (const auto& w : c.windows)
        if (!acl::Glob::compile(w)) fail(path + ": window pattern " + w + " does not compile");
    for (const auto& w : c.webviews)
        if (!acl::Glob::compile(w)) fail(path + ": web-view pattern " + w + " does not compile");
    if (doc.value("local", false)) c.grants.push_back({true, {}});
    for (const auto& pattern : texts(doc, "remote")) {
        auto url = substitute(pattern, settings);
        if (auto compiled = acl::UrlPattern::compile(url); !compiled) fail(path + ": " + compiled.error());
        c.grants.push_back({false, std::move(url)});
    }
    c.app_commands = doc.value("application_commands", false);
    c.permissions = texts(doc, "permissions");
    return c;
}

// ---- Writing C++ ----

std::string literal(std::string_view text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c >= 0x20 && c < 0x7f) {
            out += char(c);
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\%03o", c);  // three octal digits: never runs on
            out += buf;
        }
    }
    return out + "\"";
}

class Writer {
public:
    // A named array of texts; "{}" for none (C++ has no empty arrays).
    std::string texts(const std::vector<std::string>& items) {
        if (items.empty()) return "{}";
        std::string body;
        for (const auto& i : items) body += (body.empty() ? "" : ", ") + literal(i);
        auto [it, added] = m_text_arrays.emplace(body, "t" + std::to_string(m_text_arrays.size()));
        if (added) m_out << "constexpr std::string_view " << it->second << "[] = {" << body << "};\n";
        return it->second;
    }
    std::ostream& out() { return m_out; }
    std::string str() const { return m_out.str(); }

private:
    std::map<std::string, std::string> m_text_arrays;
    std::ostringstream m_out;
};

}  // namespace

int main(int argc, char** argv) try {
    if (argc < 6) fail("usage: tarnu_acl_tables <out.cpp> <namespace> <production> <uk> <staging> --manifest=... --capability=...");
    const std::string out_path = argv[1], ns = argv[2];
    const std::map<std::string, std::string> settings{
        {"production_domain", argv[3]}, {"uk_domain", argv[4]}, {"staging_domain", argv[5]}};
    for (const auto& [name, value] : settings) check_domain(name, value);

    std::vector<ManifestSource> manifests;
    std::vector<Capability> capabilities;
    for (int i = 6; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg.starts_with("--manifest=")) manifests.push_back(read_manifest(std::string(arg.substr(11))));
        else if (arg.starts_with("--capability=")) capabilities.push_back(read_capability(std::string(arg.substr(13)), settings));
        else fail("unknown argument " + std::string(arg));
    }
    std::ranges::sort(manifests, {}, &ManifestSource::key);

    acl::ManifestTable table;
    for (const auto& m : manifests) {
        acl::Manifest manifest;
        manifest.default_set = acl::PermissionSet{"default", "", m.default_set};
        for (const auto& p : m.permissions) manifest.permissions.emplace(p.identifier, p);
        if (!table.manifests.emplace(m.key, std::move(manifest)).second) fail("manifest " + m.key + " twice");
    }
    for (const auto& m : manifests)
        if (auto ok = table.expand(m.key + ":default"); !ok) fail(m.key + ":default: " + ok.error());

    // Resolve: command key -> the capabilities that allow (deny) it; plug-in -> scope entries.
    std::map<std::string, std::vector<std::size_t>> allowed, denied;
    std::map<std::string, std::vector<nlohmann::json>> global_scopes;
    std::vector<std::size_t> app_capabilities;
    for (std::size_t ci = 0; ci < capabilities.size(); ++ci) {
        std::set<std::string> seen;  // permissions granted twice count once
        for (const auto& ref : capabilities[ci].permissions) {
            auto granted = table.expand(ref);
            if (!granted) fail(ref + ": " + granted.error());
            for (const auto& g : *granted) {
                const std::string plugin(acl::ManifestTable::plugin_name(g.manifest));
                if (!seen.insert(std::string(g.manifest) + ":" + g.permission->identifier).second) continue;
                const auto key = [&](const std::string& command) { return "plugin:" + plugin + "|" + command; };
                const auto add = [&](auto& to, const std::string& k) {
                    auto& list = to[k];
                    if (list.empty() || list.back() != ci) list.push_back(ci);
                };
                for (const auto& c : g.permission->allow) add(allowed, key(c));
                for (const auto& c : g.permission->deny) add(denied, key(c));
                if (g.permission->scope_allow) {
                    // Scope entries only widen a plug-in's global scope; tying them to
                    // one command is not needed by any capability and not supported.
                    if (!g.permission->allow.empty() || !g.permission->deny.empty())
                        fail(ref + ": scope entries on a permission with commands are not supported");
                    auto& scope = global_scopes[plugin];
                    scope.insert(scope.end(), g.permission->scope_allow->begin(), g.permission->scope_allow->end());
                }
            }
        }
        if (capabilities[ci].app_commands) app_capabilities.push_back(ci);
    }

    Writer w;
    auto& out = w.out();
    // Grant lists: one array per distinct list of capabilities.
    std::map<std::vector<std::size_t>, std::string> grant_arrays;
    const auto grants = [&](const std::vector<std::size_t>& caps) -> std::string {
        if (caps.empty()) return "{}";
        if (auto it = grant_arrays.find(caps); it != grant_arrays.end()) return it->second;
        std::string body;
        for (auto ci : caps) {
            const auto& c = capabilities[ci];
            const auto windows = w.texts(c.windows), webviews = w.texts(c.webviews);
            for (const auto& g : c.grants)
                body += "    {" + std::string(g.local ? "true" : "false") + ", " + literal(g.url) + ", " + windows +
                        ", " + webviews + "},\n";
        }
        const auto name = "g" + std::to_string(grant_arrays.size());
        out << "constexpr def::Grant " << name << "[] = {\n" << body << "};\n";
        return grant_arrays.emplace(caps, name).first->second;
    };
    const auto commands = [&](const char* name, const std::map<std::string, std::vector<std::size_t>>& by_key) {
        if (by_key.empty()) return std::string("{}");
        std::string body;
        for (const auto& [key, caps] : by_key) body += "    {" + literal(key) + ", " + grants(caps) + "},\n";
        out << "constexpr def::CommandGrants " << name << "[] = {\n" << body << "};\n";
        return std::string(name);
    };

    std::string manifest_rows;
    for (std::size_t mi = 0; mi < manifests.size(); ++mi) {
        const auto& m = manifests[mi];
        std::string rows;
        for (const auto& p : m.permissions) {
            std::vector<std::string> scope;
            if (p.scope_allow)
                for (const auto& e : *p.scope_allow) scope.push_back(e.dump());
            rows += "    {" + literal(p.identifier) + ", " + w.texts(p.allow) + ", " + w.texts(p.deny) + ", " +
                    w.texts(scope) + ", " + (p.scope_allow ? "true" : "false") + "},\n";
        }
        std::string permissions = "{}";
        if (!rows.empty()) {
            permissions = "p" + std::to_string(mi);
            out << "constexpr def::Permission " << permissions << "[] = {\n" << rows << "};\n";
        }
        manifest_rows += "    {" + literal(m.key) + ", " + w.texts(m.default_set) + ", " + permissions + "},\n";
    }
    out << "constexpr def::Manifest manifests[] = {\n" << manifest_rows << "};\n";
    const auto allowed_name = commands("allowed", allowed);
    const auto denied_name = commands("denied", denied);
    std::string scope_rows;
    for (const auto& [plugin, entries] : global_scopes) {
        std::vector<std::string> dumped;
        for (const auto& e : entries) dumped.push_back(e.dump());
        scope_rows += "    {" + literal(plugin) + ", " + w.texts(dumped) + ", {}},\n";
    }
    std::string scopes_name = "{}";
    if (!scope_rows.empty()) {
        scopes_name = "global_scopes";
        out << "constexpr def::GlobalScope global_scopes[] = {\n" << scope_rows << "};\n";
    }
    const auto app_grants = grants(app_capabilities);

    std::ofstream file(out_path);
    file << "// Generated by tarnu_acl_tables from app/context/permissions and app/context/capabilities\n"
            "// with the domains of this build; do not edit.\n"
            "#include \"shell/access_control.hpp\"\n\n"
         << "namespace " << ns << " {\n\nnamespace {\n\nusing namespace shell::acl;\n\n"
         << w.str() << "\n}  // namespace\n\n"
         << "extern const def::Tables access_tables;\n"
         << "const def::Tables access_tables{manifests, " << allowed_name << ", " << denied_name << ", " << scopes_name
         << ", false, " << app_grants << "};\n\n}  // namespace " << ns << "\n";
    if (!file) fail("cannot write " + out_path);
    return 0;
} catch (const std::exception& e) {
    std::cerr << "tarnu_acl_tables: " << e.what() << "\n";
    return 1;
}
