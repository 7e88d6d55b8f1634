// The texts and tables a context is built from, and the builder that takes them as parameters
// (so a test can hand it a broken text). compiled_sources() is generated from the
// build settings. Pure functions; any thread.
#pragma once

#include "shell/access_control.hpp"
#include "shell/context.hpp"

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace tarnu {

// Every text must outlive the context: the package information refers to
// authors, description and crate_name without copying them.
struct ContextSources {
    // identity
    std::string_view product_name;
    std::string_view version;
    std::string_view identifier;
    // addresses: both must parse as URLs
    std::string_view dev_url;
    std::string_view portal_address;
    // the portal's domains; the update feed is served from api.<production_domain>
    std::string_view production_domain;
    std::string_view uk_domain;
    std::string_view staging_domain;
    // packaging
    std::span<const std::string_view> icons;
    // base64 of a minisign public-key file
    std::string_view update_pubkey;
    // package information; package_version must be a semantic version
    std::string_view package_name;
    std::string_view package_version;
    std::string_view authors;
    std::string_view description;
    std::string_view crate_name;
    // permission manifests and resolved command permissions; every pattern must compile
    const shell::acl::def::Tables* access_tables = nullptr;
};

// Generated: the texts of this build.
const ContextSources& compiled_sources() noexcept;

// The update feed for a production domain; the updater fills the three placeholders.
std::string update_feed(std::string_view production_domain);

std::expected<shell::Context, std::string> build_context_from(const ContextSources& sources);

namespace generated {
// Decoded from the first icon at build time: 32 x 32 RGBA, rows top to bottom.
extern const std::uint8_t default_window_icon_rgba[32 * 32 * 4];
// Generated from app/context/permissions and app/context/capabilities with this build's domains.
extern const shell::acl::def::Tables access_tables;
}  // namespace generated

}  // namespace tarnu
