// Page -> native calls: the isolated-world bridge posts "<id>\n<href>\n<body>" to the script
// message handler; we check the caller's page and hand the body to the runtime, which
// reads and dispatches it. The answer goes back through the WebKit reply object on
// the main thread.
#include "view.hpp"

#include "../invoke_trace.hpp"
#include "../page_input.hpp"
#include "shell/log.hpp"

#include <fmt/format.h>

#include <charconv>
#include <optional>

namespace shell::detail {

namespace {

// Refs that may only be dropped on the main thread; if the work carrying them is
// discarded at shutdown they are leaked rather than released on the wrong thread.
struct MainThreadRefs {
    WebKitScriptMessageReply* reply = nullptr;
    JSCContext* context = nullptr;
};

class ReplyToPage final : public ReplySink {
public:
    ReplyToPage(std::weak_ptr<AppCore> core, double id, MainThreadRefs refs)
        : m_core(std::move(core)), m_id(id), m_refs(refs) {}

    void deliver(bool ok, nlohmann::ordered_json value) noexcept override {
        try {
            nlohmann::ordered_json reply = {{"id", m_id}, {"ok", ok}, {"value", std::move(value)}};
            trace_call(CallHop::Answered);
            auto core = m_core.lock();
            if (!core) return;
            core->post_main([refs = m_refs, text = json_text(reply)] {
                JSCValue* js = jsc_value_new_string(refs.context, text.c_str());
                webkit_script_message_reply_return_value(refs.reply, js);
                trace_call(CallHop::ReplySent);
                g_object_unref(js);
                webkit_script_message_reply_unref(refs.reply);
                g_object_unref(refs.context);
            });
        } catch (...) {
            log::error("shell", "could not answer a page call");
        }
    }

private:
    std::weak_ptr<AppCore> m_core;
    double m_id;
    MainThreadRefs m_refs;
};

// The bridge's message: "<id>\n<href>\n<body>" (a URL never holds a line break).
struct Message {
    double id = -1;
    std::string href;
    std::string body;
};

std::optional<Message> read_message(JSCValue* value) {
    if (!jsc_value_is_string(value)) return std::nullopt;
    gchar* raw = jsc_value_to_string(value);
    if (!raw) return std::nullopt;
    std::string text(raw);
    g_free(raw);
    const auto first = text.find('\n');
    const auto second = first == std::string::npos ? first : text.find('\n', first + 1);
    if (second == std::string::npos) return std::nullopt;
    Message m;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + first, m.id);
    if (ec != std::errc() || end != text.data() + first) return std::nullopt;
    m.href = text.substr(first + 1, second - first - 1);
    m.body = text.substr(second + 1);
    return m;
}

gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                    gpointer data) noexcept {
    trace_call(CallHop::Arrived);
    auto* view = static_cast<View*>(data);
    try {
        AppCore& core = view->owner->core();
        auto read = read_message(message);
        if (!read) return FALSE;  // not from our bridge: WebKit answers undefined
        auto& [id, href, body] = *read;

        MainThreadRefs refs{webkit_script_message_reply_ref(reply),
                            JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)))};
        Resolver resolver(std::make_shared<ReplyToPage>(core.weak_from_this(), id, refs));

        // The bridge reads location.href in a world the page cannot touch; it still must
        // be the page this view shows, or the call did not come from our top frame.
        const char* uri = webkit_web_view_get_uri(view->web_view);
        if (!uri || href != uri) {
            warn_page_call(origin_of(href), fmt::format("a call from window {} whose page has moved on to {}",
                                                        view->label, origin_of(uri ? uri : "")));
            resolver.reject("the calling page is not the page of this window");
            return TRUE;
        }
        // Reading the body is the runtime's work; the main thread only says who called.
        core.receive(CallOrigin{view->label, view->label, href, view->page_id}, std::move(body), std::move(resolver));
    } catch (const std::exception& e) {
        log::error("shell", "page call failed: {}", e.what());
    } catch (...) {
        log::error("shell", "page call failed");
    }
    return TRUE;
}

}  // namespace

void connect_bridge(View& view) {
    webkit_user_content_manager_register_script_message_handler_with_reply(view.content, bridge_handler, bridge_world);
    const std::string signal = std::string("script-message-with-reply-received::") + bridge_handler;
    g_signal_connect(view.content, signal.c_str(), G_CALLBACK(on_message), &view);
}

void disconnect_bridge(View& view) {
    g_signal_handlers_disconnect_by_data(view.content, &view);
}

}  // namespace shell::detail
