// The opener's backend on GIO: URLs go to the desktop's default handler for their scheme;
// files are shown through the file manager's D-Bus interface, or, without one, by opening
// their folder. Called on the runtime's pool for blocking work (GIO is thread-safe here).
#include "../opener_backend.hpp"
#include "shell/plugins/opener.hpp"

#include <gio/gio.h>

#include <set>

namespace shell::detail {

namespace {

std::string take_error(GError* error, std::string_view what) {
    std::string text = std::string(what) + ": " + (error ? error->message : "unknown error");
    if (error) g_error_free(error);
    return text;
}

std::expected<void, std::string> launch_default(const std::string& uri) {
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error))
        return std::unexpected(take_error(error, "no application could open it"));
    return {};
}

std::string file_uri(const std::filesystem::path& path) {
    GFile* file = g_file_new_for_path(path.c_str());
    char* uri = g_file_get_uri(file);
    std::string out = uri;
    g_free(uri);
    g_object_unref(file);
    return out;
}

// org.freedesktop.FileManager1.ShowItems(uris, startup id).
bool show_items(std::span<const std::filesystem::path> paths) {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) return g_clear_error(&error), false;
    GVariantBuilder uris;
    g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
    for (const auto& p : paths) g_variant_builder_add(&uris, "s", file_uri(p).c_str());
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
        "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    g_object_unref(bus);
    if (!reply) return g_clear_error(&error), false;
    g_variant_unref(reply);
    return true;
}

class GioOpenerBackend final : public OpenerBackend {
public:
    std::expected<void, std::string> open_url(const std::string& url) override { return launch_default(url); }

    std::expected<void, std::string> reveal(std::span<const std::filesystem::path> paths) override {
        if (show_items(paths)) return {};
        std::set<std::filesystem::path> folders;
        for (const auto& p : paths) folders.insert(p.has_parent_path() ? p.parent_path() : p);
        for (const auto& folder : folders)
            if (auto opened = launch_default(file_uri(folder)); !opened) return opened;
        return {};
    }
};

}  // namespace

std::shared_ptr<OpenerBackend> make_opener_backend() { return std::make_shared<GioOpenerBackend>(); }

}  // namespace shell::detail

// The plug-in as the application registers it, over this platform's backend.
namespace shell::plugins::opener {
shell::Plugin plugin() { return detail::opener_plugin(detail::make_opener_backend()); }
}  // namespace shell::plugins::opener
