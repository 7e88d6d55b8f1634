// The opener's view of the desktop: hand a URL to its default handler, show files in
// the file manager. One implementation per platform, in its own file (gtk/opener_gtk.cpp
// here), chosen by CMake. Blocking: called on the runtime's pool for blocking work.
#pragma once

#include "shell/plugin.hpp"

#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

namespace shell::detail {

class OpenerBackend {
public:
    virtual ~OpenerBackend() = default;
    virtual std::expected<void, std::string> open_url(const std::string& url) = 0;
    // Absolute paths of existing files or directories, at least one.
    virtual std::expected<void, std::string> reveal(std::span<const std::filesystem::path> paths) = 0;
};

std::shared_ptr<OpenerBackend> make_opener_backend();

// The "opener" plug-in over `backend` (tests give a recording one).
Plugin opener_plugin(std::shared_ptr<OpenerBackend> backend);

// Whether the opener's scope lists (JSON {url: glob} entries) let `url` be opened:
// some allowed entry matches and no denied one does. The URL must be absolute; its
// scheme compares without regard to case.
bool url_in_scope(std::string_view url, std::span<const nlohmann::json> allow, std::span<const nlohmann::json> deny);

}  // namespace shell::detail
