// The main window's start page: the configured "defaultLander" if its host is one of
// the portal's domains (or localhost) or a sub-domain of one, and a HEAD request to
// it answers 2xx within 5 seconds; otherwise the fallback. Tasks on the runtime.
#pragma once

#include <config/store.hpp>
#include <platform/http.hpp>
#include <shell/window.hpp>

#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tarnu {

inline constexpr std::chrono::seconds start_page_probe_limit{5};

// The host test alone: a domain name (never an IP address) equal to one of `domains`
// or "localhost", or ending with "." and one of them; compared as the URL parser
// normalised the host.
bool start_page_host_allowed(std::string_view url, std::span<const std::string_view> domains);

// The HEAD probe: true if it completes within the limit with a 2xx status.
shell::Task<bool> start_page_answers(platform::http::Client client, std::string url,
                                     std::chrono::milliseconds limit = start_page_probe_limit);

struct StartPageEnv {
    config::ConfigStore* store;
    config::StoreEnv store_env;
    platform::http::Client client;
    std::span<const std::string_view> domains;  // the portal's two domains
};

// Reads the configured start page (the lock is held only while it is copied) and
// picks the window's start URL.
shell::Task<shell::WindowUrl> choose_start_url(StartPageEnv env, shell::WindowUrl fallback);

}  // namespace tarnu
