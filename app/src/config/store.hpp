// The configuration store: config.json in the per-user configuration directory,
// loaded on first use and then kept in memory behind one asynchronous lock, written
// back whole (through a temporary file and a rename) by its users. Call from tasks
// on the runtime; file work runs on the pool for blocking work.
#pragma once

#include "config.hpp"

#include <platform/atomic_file.hpp>

#include <shell/async/mutex.hpp>
#include <shell/handle.hpp>
#include <shell/runtime.hpp>

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace tarnu::config {

struct ConfigInstance {
    std::filesystem::path path;  // fixed when loaded
    TarnuConfig config;
};

// A failure to load: one of the fixed context texts and the underlying failure.
struct StoreError {
    std::string context;  // "failed to get config dir", "failed to read config file", ...
    std::string cause;
};

// Where a store finds its directory and runs its file work.
struct StoreEnv {
    std::function<std::expected<std::filesystem::path, std::string>()> config_dir;
    shell::Executor blocking;
};

// The application's configuration directory and its pool for blocking work.
StoreEnv app_store_env(const shell::AppHandle& app);

class ConfigStore {
    using Lock = shell::async::Mutex<std::optional<ConfigInstance>>;

public:
    // Exclusive access to the loaded instance until destroyed.
    class Guard {
    public:
        ConfigInstance& operator*() const { return **m_lock; }
        ConfigInstance* operator->() const { return &**m_lock; }

    private:
        friend class ConfigStore;
        explicit Guard(Lock::Guard lock) : m_lock(std::move(lock)) {}
        Lock::Guard m_lock;
    };

    shell::Task<std::expected<Guard, StoreError>> get_config_instance(const shell::AppHandle& app);
    shell::Task<std::expected<Guard, StoreError>> get_config_instance(StoreEnv env);

private:
    Lock m_instance;
};

// The process-wide store.
ConfigStore& CONFIG_INSTANCE();

// Writes `config` to `path` in the file form. Every failure is logged (target
// "tarnu_lib::config") and swallowed.
shell::Task<void> save(const TarnuConfig& config, const std::filesystem::path& path, shell::Executor blocking);

using platform::write_file_atomically;

}  // namespace tarnu::config
