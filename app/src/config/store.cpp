/*
 * Keeps one process-wide copy of config.json, loaded by the first get_config_instance call under
 * the store's asynchronous mutex and handed out as a guard that holds the lock. File work (the
 * existence test, reading, directory creation, the backup and writes) runs on the blocking
 * executor through run_blocking. A missing file is replaced by the default; an unparsable one is
 * first copied to config.json.bak and then replaced. save serializes and writes atomically,
 * logging failures instead of returning them.
 */
#include "store.hpp"

#include <shell/blocking.hpp>
#include <shell/log.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <variant>

namespace tarnu::config {

namespace {

constexpr std::string_view target = "tarnu_lib::config";

using platform::errno_text;

// Reads to end of file, retrying reads cut short by a signal and saving errno before close can
// change it. Text that is not UTF-8 fails here, so load reports a read error and such a file is
// neither backed up nor overwritten.
std::expected<std::string, std::string> read_whole(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(errno_text(errno));
    std::string text;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            ::close(fd);
            return std::unexpected(errno_text(err));
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (!is_utf8(text)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
    return text;
}

// What the blocking part of a first load found.
struct Loaded {
    TarnuConfig config;
    bool write_default = false;      // absent or unparsable: write "{}"
    std::optional<std::string> parse_error;
    std::string old_bytes;           // the unparsable content, kept as config.json.bak
};

std::expected<Loaded, StoreError> load(const std::filesystem::path& dir, const std::filesystem::path& path) {
    std::error_code ec;
    const bool exists = std::filesystem::exists(path, ec) && !ec;  // a failed test counts as absent
    if (exists) {
        auto text = read_whole(path);
        if (!text) return std::unexpected(StoreError{"failed to read config file", text.error()});
        auto parsed = parse_config(*text);
        if (parsed) return Loaded{std::move(*parsed)};
        // Unparsable content falls back to defaults and keeps its bytes for the backup.
        return Loaded{TarnuConfig{}, true, parsed.error(), std::move(*text)};
    }
    // Only reached when the file is absent, so the later default write has a directory; an
    // existing directory is no error.
    std::filesystem::create_directories(dir, ec);
    if (ec) return std::unexpected(StoreError{"failed to create config dir", ec.message()});
    return Loaded{TarnuConfig{}, true};
}

}  // namespace

ConfigStore& CONFIG_INSTANCE() {
    static ConfigStore store;
    return store;
}

StoreEnv app_store_env(const shell::AppHandle& app) {
    return StoreEnv{[app] { return app.config_dir(); }, app.blocking_executor()};
}

shell::Task<std::expected<ConfigStore::Guard, StoreError>> ConfigStore::get_config_instance(const shell::AppHandle& app) {
    co_return co_await get_config_instance(app_store_env(app));
}

// The lock is held for the whole first load, so concurrent callers wait and then find the instance
// already set.
shell::Task<std::expected<ConfigStore::Guard, StoreError>> ConfigStore::get_config_instance(StoreEnv env) {
    auto lock = co_await m_instance.lock();
    if (lock->has_value()) co_return Guard(std::move(lock));

    auto dir = env.config_dir();
    if (!dir) co_return std::unexpected(StoreError{"failed to get config dir", dir.error()});
    std::filesystem::path path = *dir / "config.json";

    auto job = [d = *dir, path] { return load(d, path); };
    auto loaded = co_await shell::run_blocking(env.blocking, std::move(job));
    if (!loaded) co_return std::unexpected(std::move(loaded.error()));

    if (loaded->parse_error) {
        shell::log::error(target, "failed to parse config file, creating a new one, {}", *loaded->parse_error);
        // Keep what a hand-edit left, so an installation ID in it can be recovered.
        std::filesystem::path backup = path;
        backup += ".bak";
        auto keep = [backup, bytes = std::move(loaded->old_bytes)] { return write_file_atomically(backup, bytes); };
        auto kept = co_await shell::run_blocking(env.blocking, std::move(keep));
        if (!kept) {
            // Without a copy the old content stays in place until the next save.
            shell::log::error(target, "failed to back up config file: {}", kept.error());
            // If the backup failed, the defaults are not written, so the original file survives
            // while memory still holds the defaults.
            loaded->write_default = false;
        }
    }
    // save only logs its failures, so the instance is stored even when the default file could not
    // be written.
    if (loaded->write_default) co_await save(loaded->config, path, env.blocking);

    lock->emplace(ConfigInstance{std::move(path), std::move(loaded->config)});
    co_return Guard(std::move(lock));
}

shell::Task<void> save(const TarnuConfig& config, const std::filesystem::path& path, shell::Executor blocking) {
    auto text = to_file_text(config);
    if (!text) {
        shell::log::error(target, "failed to serialize config: {}", text.error());
        co_return;
    }
    auto job = [path, bytes = std::move(*text)] { return write_file_atomically(path, bytes); };
    auto written = co_await shell::run_blocking(std::move(blocking), std::move(job));
    if (!written) shell::log::error(target, "failed to write config file: {}", written.error());
}

}  // namespace tarnu::config
