/*
 * Hands out one shared table whose check admits every command from every origin; each call returns
 * that same instance.
 */
#include "shell/testing/allow_all.hpp"

namespace shell::testing {

namespace {
class AllowAll final : public Acl {
public:
    std::expected<void, std::string> check(std::string_view, const CallOrigin&) const override { return {}; }
};
}  // namespace

std::shared_ptr<const Acl> allow_all() {
    static const auto table = std::make_shared<const AllowAll>();
    return table;
}

}  // namespace shell::testing
