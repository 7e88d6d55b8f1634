// Builds the sink set from the options and hands it to the facade's backend.
#include "capped_file_sink.hpp"
#include "shell/detail/log_backend.hpp"
#include "shell/plugins/log.hpp"

#include <spdlog/sinks/stdout_sinks.h>

#include <system_error>

namespace shell::plugins::log {

// Every sink is built before anything is installed, so any early return leaves the previous set-up
// untouched; with both outputs off, an empty sink set is installed with the level.
std::expected<void, std::string> configure(const Options& options, std::filesystem::path log_dir) {
    std::vector<spdlog::sink_ptr> sinks;
    if (options.to_stdout) sinks.push_back(std::make_shared<spdlog::sinks::stdout_sink_mt>());
    if (options.to_file) {
        if (options.file_stem.empty()) return std::unexpected("no log file name");
        std::error_code ec;
        // Succeeds quietly when the directory already exists; failures come back in `ec` instead
        // of throwing.
        std::filesystem::create_directories(log_dir, ec);
        if (ec) return std::unexpected("cannot create log directory " + log_dir.string() + ": " + ec.message());
        // A stem of "app" gives "<log_dir>/app.log".
        auto file = CappedFileSink::open(log_dir / (options.file_stem + ".log"), options.max_file_size,
                                         options.backups);
        if (!file) return std::unexpected(std::move(file.error()));
        sinks.push_back(std::move(*file));
    }
    shell::log::backend::install(std::move(sinks), options.max_level);
    return {};
}

}  // namespace shell::plugins::log
