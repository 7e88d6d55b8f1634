// The built-in "window" module: the window queries and changes a page may ask for
// ({label, value?}). Each call is answered from the main thread, through the
// platform's window backend.
#include "window_backend.hpp"

#include <algorithm>

namespace shell::detail {

namespace {

using Query = nlohmann::json (*)(const WindowInfo&);

const std::pair<std::string_view, Query> queries[] = {
    {"title", [](const WindowInfo& i) { return nlohmann::json(i.title); }},
    {"inner_size", [](const WindowInfo& i) { return nlohmann::json{{"width", i.inner_width}, {"height", i.inner_height}}; }},
    {"is_visible", [](const WindowInfo& i) { return nlohmann::json(i.visible); }},
    {"is_fullscreen", [](const WindowInfo& i) { return nlohmann::json(i.fullscreen); }},
    {"is_resizable", [](const WindowInfo& i) { return nlohmann::json(i.resizable); }},
    {"is_decorated", [](const WindowInfo& i) { return nlohmann::json(i.decorated); }},
};

enum class Action { Query, SetTitle, Close, Destroy };

bool handle(Invoke& inv) {
    const auto command = inv.plugin_command();
    const auto query = std::find_if(std::begin(queries), std::end(queries), [&](const auto& q) { return q.first == command; });
    Action action;
    if (query != std::end(queries)) action = Action::Query;
    else if (command == "set_title") action = Action::SetTitle;
    else if (command == "close") action = Action::Close;
    else if (command == "destroy") action = Action::Destroy;
    else return false;

    // A page names its own window unless it passes another label.
    auto label = arg<std::optional<std::string>>(inv, "label");
    if (!label) return inv.resolver.reject(label.error()), true;
    std::string target = label->value_or(inv.origin.window_label);
    std::string title;
    if (action == Action::SetTitle) {
        auto value = arg<std::string>(inv, "value");
        if (!value) return inv.resolver.reject(value.error()), true;
        title = std::move(*value);
    }
    auto core = inv.app.core();
    core->post_main([core, target = std::move(target), title = std::move(title), action,
                     q = action == Action::Query ? query->second : nullptr,
                     resolver = std::move(inv.resolver)]() mutable {
        auto answer = with_window<nlohmann::ordered_json>(*core, target, [&](WindowBackend& backend, NativeWindow w) {
            switch (action) {
                case Action::Query: return nlohmann::ordered_json(q(backend.info(w)));
                case Action::SetTitle: backend.set_title(w, title); break;
                case Action::Close: backend.request_close(w); break;
                case Action::Destroy: backend.destroy(w); break;
            }
            return nlohmann::ordered_json(nullptr);
        });
        answer ? resolver.resolve(std::move(*answer)) : resolver.reject(answer.error());
    });
    return true;
}

}  // namespace

Plugin window_module(std::shared_ptr<WindowBackend> backend) {
    auto setup = [backend](AppHandle& app) -> std::expected<void, std::string> {
        app.manage(backend);
        return {};
    };
    return Plugin{"window", std::move(setup), handle};
}

}  // namespace shell::detail
