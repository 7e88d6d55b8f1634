#include "platform/paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>

namespace platform::paths {

namespace {

// XDG says a relative value is invalid and must be ignored.
std::optional<std::filesystem::path> absolute_env(const char* name) {
    const char* v = std::getenv(name);
    if (v == nullptr || *v != '/') return std::nullopt;
    return std::filesystem::path(v);
}

std::expected<std::filesystem::path, std::string> home() {
    if (auto h = absolute_env("HOME")) return *h;
    if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr && *pw->pw_dir == '/')
        return std::filesystem::path(pw->pw_dir);
    return std::unexpected(std::string("no home directory"));
}

std::expected<std::filesystem::path, std::string> base(const char* env, const char* fallback) {
    if (auto p = absolute_env(env)) return *p;
    auto h = home();
    if (!h) return std::unexpected(h.error());
    return *h / fallback;
}

std::expected<void, std::string> check_identifier(std::string_view id) {
    // The identifier becomes one path component: never empty, never a traversal.
    if (id.empty() || id == "." || id == ".." || id.find('/') != std::string_view::npos)
        return std::unexpected(std::string("invalid bundle identifier"));
    return {};
}

}  // namespace

std::expected<std::filesystem::path, std::string> config_dir(std::string_view identifier) {
    if (auto ok = check_identifier(identifier); !ok) return std::unexpected(ok.error());
    auto b = base("XDG_CONFIG_HOME", ".config");
    if (!b) return b;
    return *b / identifier;
}

std::expected<std::filesystem::path, std::string> log_dir(std::string_view identifier) {
    if (auto ok = check_identifier(identifier); !ok) return std::unexpected(ok.error());
    auto b = base("XDG_DATA_HOME", ".local/share");
    if (!b) return b;
    return *b / identifier / "logs";
}

}  // namespace platform::paths
