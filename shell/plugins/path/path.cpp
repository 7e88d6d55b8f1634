// The built-in "path" module: the user's base directories by the page's directory
// numbers (Linux: XDG), and lexical path operations. Answers inline on a runtime thread.
#include "path_ops.hpp"

#include "../../src/builtin.hpp"
#include "../../src/core.hpp"

#include <platform/paths.hpp>

#include <unistd.h>

#include <filesystem>

namespace shell::detail {

namespace {

namespace fs = std::filesystem;
using platform::paths::Base;

// The program's own directory: where an installed copy keeps what it ships with.
std::expected<fs::path, std::string> resource_dir() {
    // The error_code overload reports a failure, such as a missing /proc, as a rejection message
    // instead of throwing.
    std::error_code ec;
    const auto exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return std::unexpected("unknown path: " + ec.message());
    return exe.parent_path();
}

// The page's directory numbers, as its client sends them.
std::expected<fs::path, std::string> directory(int number, const std::string& identifier) {
    // Returns a base directory with the application's identifier below it, and `below` under that
    // when given. For Data this is <data>/<identifier>. An error from base_dir is passed on
    // unchanged.
    auto in = [&](Base b, const char* below = nullptr) -> std::expected<fs::path, std::string> {
        auto p = platform::paths::base_dir(b);
        if (!p) return p;
        return below ? *p / identifier / below : *p / identifier;
    };
    // Several numbers share a result: 4 and 5 both give Data, and 14 and 15 both give the
    // identifier's folder under Data. Any number outside 1 to 23 is rejected, with the number in
    // the message.
    switch (number) {
        case 1: return platform::paths::base_dir(Base::Music);
        case 2: return platform::paths::base_dir(Base::Cache);
        case 3: return platform::paths::base_dir(Base::Config);
        case 4:
        case 5: return platform::paths::base_dir(Base::Data);
        case 6: return platform::paths::base_dir(Base::Document);
        case 7: return platform::paths::base_dir(Base::Download);
        case 8: return platform::paths::base_dir(Base::Picture);
        case 9: return platform::paths::base_dir(Base::Public);
        case 10: return platform::paths::base_dir(Base::Video);
        case 11: return resource_dir();
        case 12: {
            std::error_code ec;
            // A failure here becomes a rejection through ec rather than an exception.
            auto temp = fs::temp_directory_path(ec);
            if (ec) return std::unexpected("unknown path: " + ec.message());
            return temp;
        }
        case 13: return platform::paths::config_dir(identifier);
        case 14:
        case 15: return in(Base::Data);
        case 16: return in(Base::Cache);
        case 17: return platform::paths::log_dir(identifier);
        case 18: return platform::paths::base_dir(Base::Desktop);
        case 19: return platform::paths::base_dir(Base::Executable);
        case 20: return platform::paths::base_dir(Base::Font);
        case 21: return platform::paths::base_dir(Base::Home);
        case 22: return platform::paths::base_dir(Base::Runtime);
        case 23: return platform::paths::base_dir(Base::Template);
        default: return std::unexpected("unknown base directory " + std::to_string(number));
    }
}

// If the current directory cannot be read, "/" is used, so resolve still returns an absolute path.
std::string cwd() {
    std::error_code ec;
    auto p = fs::current_path(ec);
    return ec ? std::string("/") : p.string();
}

// Returns false only for a command it does not know. Each known command answers once through the
// resolver and returns true. The comma form rejects and then returns true, and a bad argument is
// rejected with arg's own message.
bool handle(Invoke& inv) {
    const auto command = inv.plugin_command();
    auto& r = inv.resolver;
    if (command == "resolve_directory") {
        auto number = arg<int>(inv, "directory");
        if (!number) return r.reject(number.error()), true;
        // The optional "path" may be missing or null. Both cases, and an empty string, leave the
        // directory as it is.
        auto below = arg<std::optional<std::string>>(inv, "path");
        if (!below) return r.reject(below.error()), true;
        auto dir = directory(*number, inv.app.context().config.identifier);
        if (!dir) return r.reject(dir.error()), true;
        std::string out = dir->string();
        // join normalizes, so "." and ".." in the page's path are resolved lexically against the
        // directory.
        if (*below && !(*below)->empty()) out = path_ops::join({out, **below});
        r.resolve(out);
    } else if (command == "resolve" || command == "join") {
        auto paths = arg<std::vector<std::string>>(inv, "paths");
        if (!paths) return r.reject(paths.error()), true;
        // join only concatenates and normalizes. resolve starts from the process's current
        // directory, and an absolute segment starts it over.
        r.resolve(command == "join" ? path_ops::join(*paths) : path_ops::resolve(cwd(), *paths));
    } else if (command == "normalize" || command == "dirname" || command == "extname" || command == "basename" ||
               command == "is_absolute") {
        auto path = arg<std::string>(inv, "path");
        if (!path) return r.reject(path.error()), true;
        if (command == "normalize") {
            r.resolve(path_ops::normalize(*path));
        } else if (command == "dirname") {
            r.resolve(path_ops::dirname(*path));
        } else if (command == "extname") {
            auto ext = path_ops::extname(*path);
            // A missing extension is a rejection, not an empty string.
            ext ? r.resolve(*ext) : r.reject("the path has no extension");
        } else if (command == "basename") {
            auto ext = arg<std::optional<std::string>>(inv, "ext");
            if (!ext) return r.reject(ext.error()), true;
            // The view points into `ext`, which lives until basename returns.
            r.resolve(path_ops::basename(*path, *ext ? std::optional<std::string_view>(**ext) : std::nullopt));
        } else {
            // This is a purely textual check on the leading slash; the path may not exist.
            r.resolve(path->starts_with('/'));
        }
    } else {
        return false;
    }
    return true;
}

}  // namespace

Plugin path_module() { return Plugin{"path", nullptr, handle}; }

}  // namespace shell::detail
