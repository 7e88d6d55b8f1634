// The application context: compiled, read-only data the shell needs before it
// starts (configuration, package information, default window icon, access
// control). Built once by the application, then read from any thread unlocked.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace shell {

class Acl;

// Where the main content comes from: a URL, a directory of the application's
// own content, or a list of files (which the shell cannot start a window on).
struct FrontendUrl { std::string url; };
struct FrontendDirectory { std::filesystem::path path; };
struct FrontendFiles { std::vector<std::filesystem::path> files; };
using FrontendDist = std::variant<std::monostate, FrontendUrl, FrontendDirectory, FrontendFiles>;

struct AppConfig {
    // identity
    std::optional<std::string> product_name;
    std::optional<std::string> version;
    std::string identifier;
    // build
    std::optional<std::string> dev_url;
    FrontendDist frontend_dist;
    // application
    bool with_global_api = false;
    // packaging
    bool bundle_active = false;
    std::vector<std::string> bundle_icons;
    // plug-in settings: plug-in name -> one JSON value
    std::map<std::string, nlohmann::json> plugins;
};

struct Semver {
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::string pre;
    std::string build;
    std::string to_string() const;
    friend bool operator==(const Semver&, const Semver&) = default;
};
// Strict Semantic Versioning 2.0.0 parse; nullopt if `text` is not one.
std::optional<Semver> parse_semver(std::string_view text);

struct PackageInfo {
    std::string name;
    Semver version;
    std::string_view authors;
    std::string_view description;
    std::string_view crate_name;
};

struct Icon {
    std::span<const std::uint8_t> rgba;  // refers to program constants, not copied
    unsigned width = 0;
    unsigned height = 0;
};

struct Context {
    AppConfig config;
    PackageInfo package_info;
    Icon default_window_icon;
    // Gate for every "plugin:" command. Null: every such call is refused.
    std::shared_ptr<const Acl> acl;
};

}  // namespace shell
