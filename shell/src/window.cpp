// Window handles and window creation: work that needs the window system is queued to
// the main thread and the awaiting task resumes on its own executor.
#include "../plugins/window/window_backend.hpp"
#include "core.hpp"
#include "shell/handle.hpp"
#include "shell/window.hpp"

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace shell {

namespace detail {

// Runs `work` on the main thread and completes on the awaiting coroutine's executor.
template <class T>
Task<T> on_main(std::shared_ptr<AppCore> core, std::move_only_function<T()> work) {
    // async_initiate calls this with the awaiting coroutine's completion handler once the
    // operation is awaited.
    auto initiation = [core, work = std::move(work)](auto handler) mutable {
        // The handler's associated executor is where the coroutine resumes; core->executor() is
        // used only when none is associated.
        auto ex = boost::asio::get_associated_executor(handler, core->executor());
        core->post_main([handler = std::move(handler), work = std::move(work), ex]() mutable {
            T result = work();
            // Posting the handler rather than calling it here means code after the co_await never
            // runs on the main thread.
            boost::asio::post(ex, [handler = std::move(handler), result = std::move(result)]() mutable {
                std::move(handler)(std::move(result));
            });
        });
    };
    // The signature void(T) carries no error code: every failure must travel inside T, which is
    // why callers use std::expected.
    auto op = boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void(T)>(
        std::move(initiation), boost::asio::use_awaitable);
    auto result = co_await std::move(op);
    co_return result;
}

}  // namespace detail

// Only holds the core and a label; nothing checks here that a window with that label exists.
Window::Window(std::shared_ptr<detail::AppCore> core, std::string label)
    : m_core(std::move(core)), m_label(std::move(label)) {}

ListenerId Window::listen(std::string event, NativeHandler handler) const {
    // The handler is registered under this window's label and runs on the core's executor.
    return m_core->events().listen_native(m_label, std::move(event), std::move(handler), m_core->executor());
}

void Window::unlisten(ListenerId id) const { m_core->events().unlisten_native(id); }

// The payload is turned into text with json_text before the core emits it; the core's result is
// returned as is.
std::expected<void, std::string> Window::emit(std::string_view event, const nlohmann::ordered_json& payload) const {
    return m_core->emit(event, detail::EventTarget{}, detail::json_text(payload));
}

Task<std::expected<WindowInfo, std::string>> Window::info() const {
    auto core = m_core;
    // The core and label are captured by value because the job runs later on the main thread, when
    // this Window may already be gone.
    std::move_only_function<std::expected<WindowInfo, std::string>()> work = [core, label = m_label] {
        return detail::with_window<WindowInfo>(*core, label, [&](detail::WindowBackend& backend, detail::NativeWindow w) {
            auto info = backend.info(w);
            // The label is set from the handle's own label, overwriting whatever the backend
            // returned in that field.
            info.label = label;
            return info;
        });
    };
    auto task = detail::on_main(m_core, std::move(work));
    co_return co_await std::move(task);
}

Task<std::expected<void, std::string>> Window::close() const {
    auto core = m_core;
    std::move_only_function<std::expected<void, std::string>()> work = [core, label = m_label] {
        // Only asks the backend to close; the call completes without waiting for the window to go.
        return detail::with_window<void>(*core, label, [](detail::WindowBackend& backend, detail::NativeWindow w) {
            backend.request_close(w);
        });
    };
    auto task = detail::on_main(m_core, std::move(work));
    co_return co_await std::move(task);
}

Task<std::expected<Window, std::string>> AppHandle::create_window(WindowConfig config) const {
    auto core = m_core;
    // Copied before `config` is moved into the job, since the name is needed again for the
    // returned Window.
    const std::string label = config.label;
    std::move_only_function<std::expected<void, std::string>()> work = [core, config = std::move(config)] {
        // Checking and creating in the same main-thread job means no other work on that thread can
        // create the same label in between.
        if (core->has_window(config.label)) return std::expected<void, std::string>(
            std::unexpected("a window labelled " + config.label + " already exists"));
        return core->frontend().create_window(config);
    };
    auto task = detail::on_main(m_core, std::move(work));
    auto created = co_await std::move(task);
    // The front end's error text is passed through unchanged.
    if (!created) co_return std::unexpected(std::move(created.error()));
    co_return Window(m_core, label);
}

}  // namespace shell
