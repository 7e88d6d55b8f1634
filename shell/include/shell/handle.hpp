// The handle that every part of the program uses to reach the shell: managed
// state, windows, events, the runtime, per-user directories. Cheap to copy;
// usable from any thread, also after shutdown (work handed over then is dropped).
#pragma once

#include "shell/context.hpp"
#include "shell/resources.hpp"
#include "shell/runtime.hpp"
#include "shell/window.hpp"

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <typeindex>

namespace shell {

namespace detail {
class AppCore;
}

class WeakAppHandle;

class AppHandle {
public:
    explicit AppHandle(std::shared_ptr<detail::AppCore> core) : m_core(std::move(core)) {}

    Executor executor() const;
    // The runtime's pool for blocking work (see run_blocking in shell/blocking.hpp).
    Executor blocking_executor() const;
    const Context& context() const;

    // Managed state: one object per type. manage() returns false if T is already managed.
    template <class T>
    bool manage(std::shared_ptr<T> value) const { return manage_any(typeid(T), std::move(value)); }
    template <class T>
    std::shared_ptr<T> state() const { return std::static_pointer_cast<T>(state_any(typeid(T))); }

    // The resources pages hold by id (see shell/resources.hpp).
    Resources& resources() const;

    // Creates a window on the main thread; completes on the awaiting task's executor.
    Task<std::expected<Window, std::string>> create_window(WindowConfig config) const;
    std::optional<Window> get_window(std::string_view label) const;

    // Emits to every listener: page listeners of every window and native listeners.
    std::expected<void, std::string> emit(std::string_view event, const nlohmann::ordered_json& payload) const;

    // Per-user directories (created on demand by their users, not here).
    std::expected<std::filesystem::path, std::string> config_dir() const;
    std::expected<std::filesystem::path, std::string> log_dir() const;

    // Queues work for the main thread (always queues, never runs inline).
    void post_main(std::move_only_function<void()> work) const;

    // Ends the event loop; App::run then returns.
    void exit(int code) const;

    // A handle that does not keep the application alive: what managed state, native
    // listeners and long-lived callbacks keep, so that nothing the core owns owns it back.
    WeakAppHandle weak() const;

    const std::shared_ptr<detail::AppCore>& core() const { return m_core; }

private:
    bool manage_any(std::type_index type, std::shared_ptr<void> value) const;
    std::shared_ptr<void> state_any(std::type_index type) const;

    std::shared_ptr<detail::AppCore> m_core;
};

class WeakAppHandle {
public:
    WeakAppHandle() = default;
    // The application while it exists; nullopt once it is gone.
    std::optional<AppHandle> lock() const;

private:
    friend class AppHandle;
    explicit WeakAppHandle(std::weak_ptr<detail::AppCore> core) : m_core(std::move(core)) {}

    std::weak_ptr<detail::AppCore> m_core;
};

}  // namespace shell
