// The built-in "window" module: the window queries and changes a page may ask for
// ({label, value?}). Each call is answered from the main thread.
#include "../../src/builtin.hpp"
#include "../../src/core.hpp"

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

bool handle(Invoke& inv) {
    const auto command = inv.plugin_command();
    const auto query = std::find_if(std::begin(queries), std::end(queries), [&](const auto& q) { return q.first == command; });
    const bool is_query = query != std::end(queries);
    if (!is_query && command != "set_title" && command != "close" && command != "destroy") return false;

    // A page names its own window unless it passes another label.
    auto label = arg<std::optional<std::string>>(inv, "label");
    if (!label) return inv.resolver.reject(label.error()), true;
    std::string target = label->value_or(inv.origin.window_label);
    std::optional<std::string> title;
    if (command == "set_title") {
        auto value = arg<std::string>(inv, "value");
        if (!value) return inv.resolver.reject(value.error()), true;
        title = std::move(*value);
    }
    auto core = CoreAccess::core(inv.app);
    core->post_main([core, target = std::move(target), title = std::move(title), name = std::string(command),
                     q = is_query ? query->second : nullptr, resolver = std::move(inv.resolver)]() mutable {
        auto& frontend = core->frontend();
        if (q) {
            auto info = frontend.window_info(target);
            return info ? resolver.resolve(q(*info)) : resolver.reject(info.error());
        }
        auto done = name == "set_title" ? frontend.set_title(target, *title) : frontend.close_window(target);
        done ? resolver.resolve(nullptr) : resolver.reject(done.error());
    });
    return true;
}

}  // namespace

Plugin window_module() { return Plugin{"window", nullptr, handle}; }

}  // namespace shell::detail
