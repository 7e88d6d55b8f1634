// An allowed call costs no allocation: the check of a plug-in command and of an
// application command, counted by replacing the global allocation functions.
#include "tarnu/context.hpp"

#include <shell/acl.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<long> allocations{0};
}

void* operator new(std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
// Pairs with the malloc above; the compiler cannot see that.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

TEST(AccessCheck, AllowedPathDoesNotAllocate) {
    auto built = tarnu::build_context();
    ASSERT_TRUE(built) << built.error();
    const auto& acl = *built->acl;
    const auto& portal = std::get<shell::FrontendUrl>(built->config.frontend_dist).url;
    // Local content (first entry), and a page only the fifth entry admits.
    const shell::CallOrigin local{"main", "main", portal + "some/page?x=1", 1};
    const shell::CallOrigin remote{"main", "main", "https://a.b." EXPECT_PRODUCTION_DOMAIN "/x", 1};
    const shell::CallOrigin refused{"other", "other", portal, 1};

    const long before = allocations.load();
    const bool ok = acl.check("plugin:tarnuextra|device_info", local).has_value() &&
                    acl.check("plugin:window|title", remote).has_value() &&
                    acl.check_app_command("get_mac_addresses", local).has_value() &&
                    acl.check_app_command("first_scan", remote).has_value();
    const long during = allocations.load() - before;
    EXPECT_TRUE(ok);
    EXPECT_EQ(during, 0);
    // The counter sees allocations at all: a refusal builds its message.
    EXPECT_FALSE(acl.check("plugin:tarnuextra|device_info", refused));
    EXPECT_GT(allocations.load() - before, 0);
}

}  // namespace
