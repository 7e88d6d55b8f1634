/*
 * Resolves per-user directories on Linux. An XDG variable is used when it holds an absolute path;
 * otherwise the path falls back to one under the home directory, which comes from HOME and then
 * from the password database. User directories such as Music come from the first matching entry in
 * user-dirs.dirs. Application identifiers are checked before they are joined as a single
 * component.
 */
#include "platform/paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>

namespace platform::paths {

namespace {

// XDG says a relative value is invalid and must be ignored.
std::optional<std::filesystem::path> absolute_env(const char* name) {
    const char* v = std::getenv(name);
    // An empty value fails here too, since its first character is the terminator.
    if (v == nullptr || *v != '/') return std::nullopt;
    return std::filesystem::path(v);
}

std::expected<std::filesystem::path, std::string> home() {
    if (auto h = absolute_env("HOME")) return *h;
    // This is reached when HOME is unset or relative, and the database entry must itself be
    // absolute.
    if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr && *pw->pw_dir == '/')
        return std::filesystem::path(pw->pw_dir);
    return std::unexpected(std::string("no home directory"));
}

// With XDG_CONFIG_HOME unset and HOME=/home/u, base("XDG_CONFIG_HOME", ".config") gives
// /home/u/.config.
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

// One entry of $XDG_CONFIG_HOME/user-dirs.dirs: XDG_<NAME>_DIR="$HOME/<path>" or an
// absolute path in quotes.
std::expected<std::filesystem::path, std::string> user_dir(std::string_view name) {
    // Home is required even if the entry turns out to be an absolute path.
    auto h = home();
    if (!h) return std::unexpected(h.error());
    auto config = base("XDG_CONFIG_HOME", ".config");
    const std::string key = "XDG_" + std::string(name) + "_DIR=";
    // If the config directory is unknown or the file cannot be opened, no lines are read and the
    // Desktop default or the error below applies.
    if (config) {
        std::ifstream in(*config / "user-dirs.dirs");
        for (std::string line; std::getline(in, line);) {
            // Lines with leading blanks or comment marks never match, and the first matching line
            // that yields a path wins.
            if (!line.starts_with(key)) continue;
            std::string value = line.substr(key.size());
            if (value.size() < 2 || value.front() != '"' || value.back() != '"') continue;
            value = value.substr(1, value.size() - 2);
            // For example "$HOME/Music" gives rest "/Music" and then home/"Music", and "$HOME"
            // alone gives home itself. "$HOMEX" is skipped by the next check.
            if (value.starts_with("$HOME")) {
                const std::string rest = value.substr(5);
                if (!rest.empty() && rest.front() != '/') continue;
                // The leading slash is dropped because joining an absolute path would replace home
                // entirely.
                return rest.empty() ? *h : *h / rest.substr(1);
            }
            // A relative value is skipped and scanning continues with later lines.
            if (value.starts_with('/')) return std::filesystem::path(value);
        }
    }
    // The one user directory with a customary place when none is configured.
    if (name == "DESKTOP") return *h / "Desktop";
    return std::unexpected("unknown path: no XDG_" + std::string(name) + "_DIR");
}

}  // namespace

std::expected<std::filesystem::path, std::string> base_dir(Base which) {
    switch (which) {
        case Base::Home: return home();
        case Base::Config: return base("XDG_CONFIG_HOME", ".config");
        case Base::Data: return base("XDG_DATA_HOME", ".local/share");
        case Base::Cache: return base("XDG_CACHE_HOME", ".cache");
        case Base::Runtime:
            if (auto p = absolute_env("XDG_RUNTIME_DIR")) return *p;
            return std::unexpected(std::string("unknown path: no XDG_RUNTIME_DIR"));
        case Base::Executable: return base("XDG_BIN_HOME", ".local/bin");
        case Base::Font: {
            auto data = base("XDG_DATA_HOME", ".local/share");
            if (!data) return data;
            return *data / "fonts";
        }
        case Base::Desktop: return user_dir("DESKTOP");
        case Base::Document: return user_dir("DOCUMENTS");
        case Base::Download: return user_dir("DOWNLOAD");
        case Base::Music: return user_dir("MUSIC");
        case Base::Picture: return user_dir("PICTURES");
        case Base::Public: return user_dir("PUBLICSHARE");
        case Base::Video: return user_dir("VIDEOS");
        case Base::Template: return user_dir("TEMPLATES");
    }
    // This is reached only for a value outside the listed enumerators.
    return std::unexpected(std::string("unknown path"));
}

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
