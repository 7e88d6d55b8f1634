// Page -> native calls: the isolated-world bridge posts {href, id, body} to the script
// message handler; we check the caller's page and hand the body to the runtime, which
// reads and dispatches it. The answer goes back through the WebKit reply object on
// the main thread.
#include "view.hpp"

#include "../page_input.hpp"
#include "shell/log.hpp"

#include <fmt/format.h>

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
            auto core = m_core.lock();
            if (!core) return;
            core->post_main([refs = m_refs, text = json_text(reply)] {
                JSCValue* js = jsc_value_new_string(refs.context, text.c_str());
                webkit_script_message_reply_return_value(refs.reply, js);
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

std::string string_property(JSCValue* object, const char* name) {
    JSCValue* value = jsc_value_object_get_property(object, name);
    std::string out;
    if (value && jsc_value_is_string(value)) {
        gchar* text = jsc_value_to_string(value);
        out = text ? text : "";
        g_free(text);
    }
    if (value) g_object_unref(value);
    return out;
}

double number_property(JSCValue* object, const char* name) {
    JSCValue* value = jsc_value_object_get_property(object, name);
    double out = -1;
    if (value && jsc_value_is_number(value)) out = jsc_value_to_double(value);
    if (value) g_object_unref(value);
    return out;
}

gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                    gpointer data) noexcept {
    auto* view = static_cast<View*>(data);
    try {
        AppCore& core = view->owner->core();
        if (!jsc_value_is_object(message)) return FALSE;  // not from our bridge: WebKit answers undefined
        const double id = number_property(message, "id");
        const std::string href = string_property(message, "href");
        std::string body = string_property(message, "body");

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
