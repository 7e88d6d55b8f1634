// Access control consulted for every command a page invokes, with the command
// name, the calling window's label, web view label and page URL. The application
// supplies it in its context; the shell only asks, from any runtime thread.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace shell {

struct CallOrigin {
    std::string window_label;
    std::string webview_label;
    std::string url;  // the calling page's URL, as tracked natively for the view
    // Which load of the view made the call (counts up from 1 per window; 0: not a page).
    // Replies, channel frames and events for an older load are dropped.
    std::uint64_t page_id = 0;
    // Chosen at random by the calling document when it starts (0: none given). Channel
    // frames and events carry it, and a document drops what does not carry its own.
    std::uint64_t page_nonce = 0;
};

class Acl {
public:
    virtual ~Acl() = default;
    // Empty on success; otherwise the refusal text the page's promise rejects with.
    virtual std::expected<void, std::string> check(std::string_view command_key,
                                                   const CallOrigin& origin) const = 0;
    // The application's own (non-"plugin:") commands. An access control that
    // restricts only plug-in commands leaves them to the command table.
    virtual std::expected<void, std::string> check_app_command(std::string_view /*command*/,
                                                               const CallOrigin& /*origin*/) const {
        return {};
    }
};

}  // namespace shell
