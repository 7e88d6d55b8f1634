// The page's real opener and dialog clients (npm) in the real web view: dialogs are
// answered through the window system as a user would, and the opener runs over a
// recording backend so that a refused URL is seen to launch nothing.
#include "../dialog/dialog_backend.hpp"
#include "../opener/opener_backend.hpp"
#include "core.hpp"

#include "shell/access_control.hpp"
#include "shell/app.hpp"
#include "shell/plugins/dialog.hpp"

#include <test_support/http_server.hpp>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// The directory holding the page and its node_modules, given at build time. It is served by the
// test's own HTTP server.
const fs::path web_dir = UI_PLUGINS_WEB_DIR;

// Records each request and reports success without touching the desktop, so the test can compare
// exactly what reached the backend. The mutex is there because these calls come from runtime
// threads while the test reads the lists afterwards.
struct Recording final : shell::detail::OpenerBackend {
    std::mutex mutex;
    std::vector<std::string> urls;
    std::vector<std::vector<std::string>> reveals;
    std::expected<void, std::string> open_url(const std::string& url) override {
        std::lock_guard lock(mutex);
        urls.push_back(url);
        return {};
    }
    std::expected<void, std::string> reveal(std::span<const fs::path> paths) override {
        std::lock_guard lock(mutex);
        reveals.emplace_back(paths.begin(), paths.end());
        return {};
    }
};

// What the page asked the test to do with the next dialog, and what the test saw.
struct Responder {
    // This lock is shared by the respond timer on the main thread and the invoke handler on
    // runtime threads.
    std::mutex mutex;
    // Queued by the page's answer_next, one per dialog, taken in order.
    std::deque<json> answers;
    // Holds one record for each dialog that was answered, in the order they were shown.
    std::vector<json> seen;
    json report;
    bool finished = false;
    // A file chooser waiting for its selection to land before it is answered.
    GtkWidget* selecting = nullptr;
    // Sorted so it compares directly with the chooser's sorted selection.
    std::vector<fs::path> choose;  // sorted
    // Points into the test's optional handle, and is cleared after run returns.
    shell::AppHandle* app = nullptr;
};

// Returns the last visible GtkDialog among the toplevels, or null. Only the list is freed; the
// windows are not owned here.
GtkWidget* showing_dialog() {
    GtkWidget* found = nullptr;
    GList* all = gtk_window_list_toplevels();
    for (GList* w = all; w; w = w->next)
        if (GTK_IS_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data))) found = GTK_WIDGET(w->data);
    g_list_free(all);
    return found;
}

void click(GtkDialog* dialog, const std::string& label, json& seen) {
    // Walks the response ids from 0 and stops at the first id with no button, so the buttons must
    // sit at consecutive ids. Every label up to the matching one is recorded in seen["buttons"].
    for (int id = 0; id < 8; ++id) {
        GtkWidget* button = gtk_dialog_get_widget_for_response(dialog, id);
        if (!button) break;
        const std::string text = gtk_button_get_label(GTK_BUTTON(button));
        seen["buttons"].push_back(text);
        if (text == label) {
            gtk_button_clicked(GTK_BUTTON(button));
            return;
        }
    }
    // This is a non-fatal failure: nothing is clicked and the dialog stays open.
    ADD_FAILURE() << "no button " << label;
}

// Runs on the main thread every few milliseconds.
gboolean respond(gpointer data) {
    // The lock is held for the whole tick, including the GTK calls.
    auto& r = *static_cast<Responder*>(data);
    std::lock_guard lock(r.mutex);
    if (r.selecting) {
        // The chooser opens its folder asynchronously: wait for it (the page's default
        // path), select, wait for the selection, then press Open.
        auto* chooser = GTK_FILE_CHOOSER(r.selecting);
        // The chooser's folder loads asynchronously. Nothing is selected until its current folder
        // equals the parent of the first wanted file.
        char* folder = gtk_file_chooser_get_current_folder(chooser);
        const bool there = folder && r.choose.front().parent_path() == folder;
        g_free(folder);
        if (!there) return G_SOURCE_CONTINUE;
        GSList* files = gtk_file_chooser_get_filenames(chooser);
        std::vector<fs::path> chosen;
        for (GSList* f = files; f; f = f->next) chosen.emplace_back(static_cast<char*>(f->data));
        g_slist_free_full(files, g_free);
        std::ranges::sort(chosen);
        if (chosen != r.choose) {
            // A save chooser shows the page's default name: nothing to select, only wait.
            if (gtk_file_chooser_get_action(chooser) == GTK_FILE_CHOOSER_ACTION_SAVE) return G_SOURCE_CONTINUE;
            // Several files: the folder's whole content, as a user's select-all would.
            if (r.choose.size() > 1) gtk_file_chooser_select_all(chooser);
            else gtk_file_chooser_select_filename(chooser, r.choose.front().c_str());
        } else {
            // The weak pointer is removed before the response. Otherwise the later finalization of
            // this dialog would null r.selecting, which by then may hold another chooser.
            GtkWidget* done = r.selecting;
            g_object_remove_weak_pointer(G_OBJECT(done), reinterpret_cast<gpointer*>(&r.selecting));
            r.selecting = nullptr;
            gtk_dialog_response(GTK_DIALOG(done), GTK_RESPONSE_ACCEPT);
        }
        return G_SOURCE_CONTINUE;
    }
    GtkWidget* widget = showing_dialog();
    // A tick does nothing until a dialog is showing and the page has queued an answer. Each answer
    // is consumed by exactly one dialog.
    if (!widget || r.answers.empty()) return G_SOURCE_CONTINUE;
    const json answer = r.answers.front();
    r.answers.pop_front();

    json seen;
    const char* title = gtk_window_get_title(GTK_WINDOW(widget));
    seen["title"] = title ? title : "";
    const auto main = shell::detail::core_of(*r.app).frontend().native_window("main");
    // The dialog must be transient for the native window of "main", the window that made the call.
    seen["over_main"] = main && gtk_window_get_transient_for(GTK_WINDOW(widget)) == GTK_WINDOW(main.window);
    seen["modal"] = static_cast<bool>(gtk_window_get_modal(GTK_WINDOW(widget)));
    if (GTK_IS_MESSAGE_DIALOG(widget)) {
        char* text = nullptr;
        GtkMessageType type{};
        // g_object_get hands back a copy of the text, which g_free releases. The type is stored as
        // an int so it can be compared with GTK_MESSAGE_* later.
        g_object_get(widget, "text", &text, "message-type", &type, nullptr);
        seen["text"] = text ? text : "";
        seen["type"] = static_cast<int>(type);
        g_free(text);
    }
    if (GTK_IS_FILE_CHOOSER(widget)) {
        // The number of filters, checked at seen[9] below.
        seen["filters"] = g_slist_length(gtk_file_chooser_list_filters(GTK_FILE_CHOOSER(widget)));
    }
    r.seen.push_back(seen);

    if (answer.contains("click")) {
        // Button labels go into the record just pushed.
        click(GTK_DIALOG(widget), answer["click"], r.seen.back());
    } else if (answer.contains("close")) {
        gtk_window_close(GTK_WINDOW(widget));
    } else if (answer.contains("choose")) {
        r.choose.clear();
        for (const auto& p : answer["choose"]) r.choose.emplace_back(p.get<std::string>());
        std::ranges::sort(r.choose);
        // The weak pointer nulls r.selecting if the chooser is destroyed before it is answered.
        // The next tick then looks for a dialog again instead of using a freed widget.
        r.selecting = widget;
        g_object_add_weak_pointer(G_OBJECT(widget), reinterpret_cast<gpointer*>(&r.selecting));
    }
    return G_SOURCE_CONTINUE;
}

// If the window cannot be created, the app exits with code 3 so that run returns at once instead
// of waiting for the deadline.
shell::Task<void> open_main(shell::AppHandle app, std::string url) {
    shell::WindowConfig config{.label = "main", .url = shell::ExternalUrl{std::move(url)}, .title = "plug-ins"};
    auto create = app.create_window(std::move(config));
    auto window = co_await std::move(create);
    if (!window) {
        ADD_FAILURE() << "window not created: " << window.error();
        app.exit(3);
    }
}

// If the page never calls finish, the app exits with code 2 after 40 s, and the check on the exit
// code then fails.
shell::Task<void> deadline(shell::AppHandle app) {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, 40s);
    co_await timer.async_wait(boost::asio::use_awaitable);
    app.exit(2);
}

// The grants a page of the test's own server gets, with the opener's URL scope as the
// application's capability gives it.
std::shared_ptr<const shell::Acl> access_for(const std::string& page_origin) {
    namespace acl = shell::acl;
    // Each opener and dialog command is granted only to windows matching "main".
    acl::ResolvedPermissions resolved;
    for (const char* key : {"plugin:opener|open_url", "plugin:opener|reveal_item_in_dir", "plugin:dialog|message",
                            "plugin:dialog|ask", "plugin:dialog|confirm", "plugin:dialog|open", "plugin:dialog|save"})
        resolved.allowed[key].push_back(acl::GrantEntry{.windows = {*acl::Glob::compile("main")}});
    // Lets the test's own commands, answer_next, report and finish, reach the invoke handler.
    resolved.app_command_grants.push_back(acl::GrantEntry{.windows = {*acl::Glob::compile("main")}});
    resolved.global_scopes["opener"].allow = {{{"url", "mailto:*"}}, {{"url", "tel:*"}}, {{"url", "http://*"}},
                                              {{"url", "https://*"}}};
    return std::make_shared<acl::AccessControl>(acl::ManifestTable{}, std::move(resolved),
                                               acl::LocalContent{.frontend_url = page_origin});
}

TEST(UiPlugins, RealClientsOpenUrlsInScopeAndGetDialogAnswers) {
    // The page loads the real npm clients, which scripts/npm-fixtures must install first.
    ASSERT_TRUE(fs::exists(web_dir / "node_modules/@tauri-apps/plugin-dialog/dist-js/index.js"))
        << "run scripts/npm-fixtures (npm ci in " << web_dir << ") first";
    const fs::path dir = fs::temp_directory_path() / ("ui-plugins-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    // These are the real files that reveal and the open dialogs point at.
    for (const char* name : {"a.txt", "b.txt"}) std::ofstream(dir / name) << "x";

    test_support::HttpServer server;
    server.serve_directory("/web/", web_dir);
    server.serve_directory("/npm/", web_dir / "node_modules");

    auto opener = std::make_shared<Recording>();
    Responder responder;
    shell::Builder builder;
    builder.plugin(shell::detail::opener_plugin(opener));
    builder.plugin(shell::plugins::dialog::plugin());
    // Handles only the page's test commands. Any other command returns false and goes to the
    // plug-ins. Each handled command resolves with null.
    builder.invoke_handler([&](shell::Invoke& inv) {
        std::lock_guard lock(responder.mutex);
        if (inv.command == "answer_next") {
            responder.answers.push_back(inv.args);
        } else if (inv.command == "report") {
            responder.report = inv.args;
        } else if (inv.command == "finish") {
            responder.finished = true;
            inv.app.exit(0);
        } else {
            return false;
        }
        inv.resolver.resolve(nullptr);
        return true;
    });
    std::optional<shell::AppHandle> handle;
    // The page learns the temporary directory from the query string.
    const auto url = server.url("/web/plugins.html?dir=" + dir.string());
    builder.setup([&](shell::AppHandle app) -> std::expected<void, std::string> {
        handle = app;
        responder.app = &*handle;
        // The respond timer runs every 10 ms on the main loop. It gets a pointer to the local
        // responder, which stays valid until the source is removed after run.
        g_timeout_add(10, &respond, &responder);
        shell::spawn(app.executor(), open_main(app, url), "open main");
        shell::spawn(app.executor(), deadline(app), "deadline");
        return {};
    });
    shell::Context context;
    context.config.identifier = "org.example.ui-plugins-test";
    context.acl = access_for(server.url("/"));
    auto app = builder.build(std::move(context));
    ASSERT_TRUE(app) << app.error();
    auto code = app->run();
    // The timer is removed and the handle pointer cleared before the responder and the handle go
    // out of scope.
    g_source_remove_by_user_data(&responder);
    responder.app = nullptr;
    handle.reset();
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, 0) << "the page did not finish in time";

    std::lock_guard lock(responder.mutex);
    const json& r = responder.report;
    ASSERT_TRUE(responder.finished) << r.dump(1) << json(responder.seen).dump(1);
    EXPECT_FALSE(r.contains("exception")) << r.dump(1);

    // Only URLs in scope reached the desktop; every other one was refused with a plain string.
    const std::vector<std::string> allowed = {"https://example.org/a?b=1", "http://example.org/",
                                              "mailto:someone@example.org", "tel:+441234567890",
                                              "HTTPS://EXAMPLE.ORG/upper"};
    // The order of these URLs is the page's call order. The uppercase URL passes because the
    // scheme is compared without regard to case.
    EXPECT_EQ(opener->urls, allowed);
    for (const auto& [name, outcome] : r.items()) {
        if (!name.starts_with("url ")) continue;
        const bool in_scope = std::ranges::find(allowed, name.substr(4)) != allowed.end();
        EXPECT_EQ(outcome["ok"], in_scope) << name << ": " << outcome.dump();
        if (!in_scope) {
            EXPECT_TRUE(outcome["error"].is_string()) << name;
        }
    }
    // The exact refusal text the page receives.
    EXPECT_EQ(r["url file:///etc/passwd"]["error"], "Not allowed to open url file:///etc/passwd");

    // Both argument forms of reveal; missing and relative paths refused before the desktop sees them.
    const std::vector<std::vector<std::string>> reveals = {{(dir / "a.txt").string(), (dir / "b.txt").string()},
                                                           {(dir / "a.txt").string()}};
    EXPECT_EQ(opener->reveals, reveals);
    EXPECT_TRUE(r["reveal paths"]["ok"]);
    EXPECT_TRUE(r["reveal path"]["ok"]);
    EXPECT_FALSE(r["reveal missing"]["ok"]);
    EXPECT_FALSE(r["reveal relative"]["ok"]);

    // A rejected call has no "value" and shows as "(rejected)", so a failure message names it.
    const auto value = [&](const char* name) { return r[name].value("value", json("(rejected)")); };
    EXPECT_EQ(value("message"), "Ok");
    EXPECT_EQ(value("message custom"), "Nope");
    EXPECT_EQ(value("message yesno"), "Yes");
    EXPECT_EQ(value("message closed"), "Cancel");
    EXPECT_FALSE(r["message bad buttons"]["ok"]);
    EXPECT_EQ(value("ask no"), false);
    EXPECT_EQ(value("ask custom"), true);
    EXPECT_EQ(value("confirm"), true);
    EXPECT_EQ(value("confirm closed"), false);
    auto many = value("open many");
    // The chooser's order is not fixed, so the result is sorted before comparing.
    if (many.is_array()) std::sort(many.begin(), many.end());
    EXPECT_EQ(many, json({(dir / "a.txt").string(), (dir / "b.txt").string()}));
    EXPECT_EQ(value("open one"), (dir / "b.txt").string());
    EXPECT_EQ(value("open cancelled"), nullptr);
    EXPECT_EQ(value("save"), (dir / "out.txt").string());

    // Every dialog sat modal over the calling window, and showed what the page asked for.
    ASSERT_EQ(responder.seen.size(), 12u);
    for (const auto& s : responder.seen) {
        EXPECT_TRUE(s["over_main"]) << s.dump();
        EXPECT_TRUE(s["modal"]) << s.dump();
    }
    EXPECT_EQ(responder.seen[0]["title"], "Greeting");
    EXPECT_EQ(responder.seen[0]["text"], "Hello");
    EXPECT_EQ(responder.seen[0]["type"], GTK_MESSAGE_WARNING);
    EXPECT_EQ(responder.seen[1]["buttons"], json({"Sure", "Nope"}));
    EXPECT_EQ(responder.seen[5]["buttons"], json({"Go"}));
    EXPECT_EQ(responder.seen[6]["type"], GTK_MESSAGE_ERROR);
    EXPECT_EQ(responder.seen[9]["filters"], 1);
    fs::remove_all(dir);
}

}  // namespace
