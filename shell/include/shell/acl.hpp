// Access control consulted for every "plugin:" command a page invokes, with the
// command key, the calling window's label, web view label and page URL. The
// application supplies the tables in its context; the shell only asks.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace shell {

struct CallOrigin {
    std::string window_label;
    std::string webview_label;
    std::string url;  // the calling page's URL, as tracked natively for the view
};

class Acl {
public:
    virtual ~Acl() = default;
    // Empty on success; otherwise the refusal text the page's promise rejects with.
    virtual std::expected<void, std::string> check(std::string_view command_key,
                                                   const CallOrigin& origin) const = 0;
};

}  // namespace shell
