// Permission references over the manifest table: what a permission, a permission set
// or a default set grants. Pure; any thread.
#include "shell/access_control.hpp"

namespace shell::acl {

namespace {

// A manifest key that begins with this prefix names a core plugin.
constexpr std::string_view core_prefix = "core:";
constexpr std::size_t max_depth = 16;  // sets within sets; deeper is a cycle

// Walks a permission reference depth-first and appends each permission it reaches to out. The
// entries point at Permission objects inside the table, so they stay valid only while the table
// lives. A permission reached twice is appended twice.
struct Expander {
    const ManifestTable& table;
    std::vector<GrantedPermission> out;

    // Example: "core:window:allow-close" gives key "core:window" and id "allow-close". A reference
    // with an empty key or an empty id is rejected.
    std::expected<void, std::string> reference(std::string_view ref, std::size_t depth) {
        // Identifiers hold no colon, so the manifest key is everything before the last one.
        const auto colon = ref.rfind(':');
        if (colon == std::string_view::npos || colon == 0 || colon + 1 == ref.size())
            return std::unexpected("\"" + std::string(ref) + "\" is not a permission reference");
        return member(ref.substr(0, colon), ref.substr(colon + 1), depth);
    }

    // Lookup order is: the default set (when id is "default"), then permissions, then named sets.
    // A set entry without a colon is resolved in the same manifest; one with a colon is parsed
    // again as a full reference. The depth counter stops cycles.
    std::expected<void, std::string> member(std::string_view key, std::string_view id, std::size_t depth) {
        if (depth > max_depth) return std::unexpected("permission sets nest too deeply at " + std::string(key));
        const auto manifest = table.manifests.find(key);
        if (manifest == table.manifests.end()) return std::unexpected("no manifest \"" + std::string(key) + "\"");
        const Manifest& m = manifest->second;
        const PermissionSet* set = nullptr;
        if (id == "default" && m.default_set) {
            set = &*m.default_set;
        } else if (auto p = m.permissions.find(id); p != m.permissions.end()) {
            out.push_back({manifest->first, &p->second});
            return {};
        } else if (auto s = m.sets.find(id); s != m.sets.end()) {
            set = &s->second;
        }
        if (!set)
            return std::unexpected("manifest \"" + std::string(key) + "\" has no permission \"" + std::string(id) + "\"");
        for (const auto& entry : set->permissions) {
            auto done = entry.find(':') == std::string::npos ? member(key, entry, depth + 1)
                                                             : reference(entry, depth + 1);
            if (!done) return done;
        }
        return {};
    }
};

}  // namespace

// Example: "core:window" gives "window"; any other key is returned unchanged.
std::string_view ManifestTable::plugin_name(std::string_view manifest_key) {
    if (manifest_key.starts_with(core_prefix)) return manifest_key.substr(core_prefix.size());
    return manifest_key;
}

// Expands a reference into every permission it grants. Any error from the walk discards the
// partial result.
std::expected<std::vector<GrantedPermission>, std::string> ManifestTable::expand(std::string_view reference) const {
    Expander expander{*this, {}};
    if (auto done = expander.reference(reference, 0); !done) return std::unexpected(std::move(done.error()));
    return std::move(expander.out);
}

}  // namespace shell::acl
