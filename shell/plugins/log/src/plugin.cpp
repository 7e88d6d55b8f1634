// The plug-in wrapper: log directory and package name from the application.
#include "shell/handle.hpp"
#include "shell/plugins/log.hpp"

namespace shell::plugins::log {

shell::Plugin plugin(Options options) {
    shell::Plugin p;
    p.name = "log";
    p.setup = [options = std::move(options)](shell::AppHandle& app) -> std::expected<void, std::string> {
        // A copy per setup run, so filling in the stem never alters the captured options.
        Options resolved = options;
        if (resolved.file_stem.empty()) resolved.file_stem = app.context().package_info.name;
        std::filesystem::path dir;
        // The log directory is asked for only when writing to a file, so a stdout-only set-up
        // cannot fail on it.
        if (resolved.to_file) {
            auto log_dir = app.log_dir();
            if (!log_dir) return std::unexpected("log directory: " + log_dir.error());
            dir = std::move(*log_dir);
        }
        return configure(resolved, std::move(dir));
    };
    return p;
}

}  // namespace shell::plugins::log
