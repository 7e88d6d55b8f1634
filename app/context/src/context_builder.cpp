// Builds the application context from its compiled texts and tables. Pure; any thread.
#include "tarnu/context_builder.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include <nlohmann/json.hpp>

namespace tarnu {

namespace {

// Parses an address the way the shell will use it. The web schemes need a host, as
// a browser's URL parser requires; their empty path is written as "/".
std::expected<std::string, std::string> parse_address(std::string_view what, std::string_view text) {
    auto parsed = boost::urls::parse_uri(text);
    if (!parsed) {
        return std::unexpected(std::string(what) + " \"" + std::string(text) +
                               "\" is not a valid URL: " + parsed.error().message());
    }
    // Boost.URL 1.81 reads "host:80x/" as port "80" and path "x/"; after an
    // authority a path must be empty or begin with "/", so refuse that form here.
    if (parsed->has_authority() && !parsed->encoded_path().empty() && !parsed->encoded_path().starts_with('/')) {
        return std::unexpected(std::string(what) + " \"" + std::string(text) +
                               "\" is not a valid URL: invalid port or path");
    }
    boost::urls::url url(*parsed);
    url.normalize_scheme();
    url.normalize_authority();
    const auto scheme = url.scheme_id();
    if (scheme == boost::urls::scheme::http || scheme == boost::urls::scheme::https) {
        if (url.encoded_host().empty())
            return std::unexpected(std::string(what) + " \"" + std::string(text) + "\" is not a valid URL: no host");
        // set_path("/") writes "/./" in Boost.URL 1.81; making the empty path absolute gives "/".
        if (url.encoded_path().empty()) url.set_path_absolute(true);
    }
    return std::string(url.buffer());
}

}  // namespace

std::string update_feed(std::string_view production_domain) {
    return "https://api." + std::string(production_domain) +
           "/v1/tauriupdate?target={{target}}&current_version={{current_version}}&arch={{arch}}";
}

std::expected<shell::Context, std::string> build_context_from(const ContextSources& src) {
    shell::Context context;
    shell::AppConfig& config = context.config;

    config.product_name = std::string(src.product_name);
    config.version = std::string(src.version);
    config.identifier = std::string(src.identifier);

    auto dev_url = parse_address("development address", src.dev_url);
    if (!dev_url) return std::unexpected(std::move(dev_url.error()));
    config.dev_url = std::move(*dev_url);
    auto portal = parse_address("portal address", src.portal_address);
    if (!portal) return std::unexpected(std::move(portal.error()));
    config.frontend_dist = shell::FrontendUrl{std::move(*portal)};

    // No global API object in pages: the page brings its own client packages.
    config.with_global_api = false;

    config.bundle_active = true;
    config.bundle_icons.assign(src.icons.begin(), src.icons.end());

    // nlohmann::json keeps object keys sorted, so "endpoints" precedes "pubkey".
    config.plugins.emplace("updater", nlohmann::json{
        {"endpoints", nlohmann::json::array({update_feed(src.production_domain)})},
        {"pubkey", std::string(src.update_pubkey)},
    });

    auto version = shell::parse_semver(src.package_version);
    if (!version) {
        return std::unexpected("package version \"" + std::string(src.package_version) +
                               "\" is not a semantic version");
    }
    context.package_info = shell::PackageInfo{
        .name = std::string(src.package_name),
        .version = std::move(*version),
        .authors = src.authors,
        .description = src.description,
        .crate_name = src.crate_name,
    };

    context.default_window_icon = shell::Icon{
        .rgba = std::span<const std::uint8_t>(generated::default_window_icon_rgba),
        .width = 32,
        .height = 32,
    };

    // Every page call is checked against these; local content is the portal's origin.
    if (!src.access_tables) return std::unexpected(std::string("no access-control tables"));
    const auto* frontend = std::get_if<shell::FrontendUrl>(&config.frontend_dist);
    auto acl = shell::acl::AccessControl::from_definitions(
        *src.access_tables, shell::acl::LocalContent{frontend ? frontend->url : std::string(), {}});
    if (!acl) return std::unexpected("access control: " + acl.error());
    context.acl = std::move(*acl);
    return context;
}

}  // namespace tarnu
