// The credential store when the Secret Service cannot serve: a locked collection, a
// service that never answers, no bus at all. Each case runs alone in a private test
// environment (its own bus and keyring), since it breaks the service for everyone.
#include "platform/credstore.hpp"

#include "lock_collection.hpp"

#include <libsecret/secret.h>

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <thread>

namespace {

using platform::credstore::Entry;
using platform::credstore::FailureKind;
using namespace std::chrono_literals;

TEST(BrokenService, LockedCollection) {
    auto e = Entry::open("tarnu-credstore-test", "kc_token");
    ASSERT_TRUE(e);
    ASSERT_TRUE(e->set_password("stored before the lock"));

    ASSERT_EQ(credstore_test::lock_default_collection(), "");

    // The item is there but out of reach: never "no entry".
    const auto got = e->get_password();
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind, FailureKind::no_storage_access) << got.error().debug();
    EXPECT_EQ(got.error().message(), "Couldn't access platform secure storage: the default collection is locked");
    const auto deleted = e->delete_credential();
    ASSERT_FALSE(deleted);
    EXPECT_EQ(deleted.error().kind, FailureKind::no_storage_access) << deleted.error().debug();
    const auto set = e->set_password("after the lock");
    ASSERT_FALSE(set);
    EXPECT_EQ(set.error().kind, FailureKind::no_storage_access) << set.error().debug();
}

// The process that owns the Secret Service's name on the session bus.
pid_t secret_service_pid() {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) return 0;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetConnectionUnixProcessID",
        g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
        &error);
    g_object_unref(bus);
    if (!reply) {
        g_error_free(error);
        return 0;
    }
    guint32 pid = 0;
    g_variant_get(reply, "(u)", &pid);
    g_variant_unref(reply);
    return static_cast<pid_t>(pid);
}

struct Resume {
    pid_t pid;
    ~Resume() { ::kill(pid, SIGCONT); }
};

TEST(BrokenService, StoppedService) {
    auto e = Entry::open("tarnu-credstore-test", "kc_token", {.timeout = 1500ms});
    ASSERT_TRUE(e);
    ASSERT_TRUE(e->set_password("stored while it answered"));

    const pid_t pid = secret_service_pid();
    ASSERT_GT(pid, 0) << "no Secret Service on the bus";
    ASSERT_EQ(::kill(pid, SIGSTOP), 0);
    const Resume resume{pid};

    const auto failure_of = [](const auto& result) {
        return result ? std::nullopt : std::optional<platform::credstore::Failure>(result.error());
    };
    for (int op = 0; op < 3; ++op) {
        const auto start = std::chrono::steady_clock::now();
        std::optional<platform::credstore::Failure> failure;
        if (op == 0) failure = failure_of(e->get_password());
        if (op == 1) failure = failure_of(e->set_password("never arrives"));
        if (op == 2) failure = failure_of(e->delete_credential());
        const auto waited = std::chrono::steady_clock::now() - start;
        ASSERT_TRUE(failure) << op;
        EXPECT_EQ(failure->kind, FailureKind::platform_failure) << op << ": " << failure->debug();
        EXPECT_EQ(failure->message(), "Platform secure storage failure: the Secret Service did not answer within 1500 ms");
        // Bounded by our deadline, far below the 25 s a D-Bus call would otherwise wait.
        EXPECT_LT(waited, 15s) << op;
    }

    // Calls take turns; waiting for a turn counts against the same deadline.
    const auto start = std::chrono::steady_clock::now();
    std::optional<platform::credstore::Failure> first, second;
    std::thread a([&] { first = failure_of(e->get_password()); });
    std::thread b([&] { second = failure_of(e->get_password()); });
    a.join();
    b.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 15s);
    for (const auto& f : {first, second}) {
        ASSERT_TRUE(f);
        EXPECT_EQ(f->kind, FailureKind::platform_failure) << f->debug();
        EXPECT_TRUE(f->message().ends_with("did not answer within 1500 ms") ||
                    f->message().ends_with("another call to the Secret Service did not finish within 1500 ms"))
            << f->message();
    }
}

TEST(BrokenService, NoBus) {
    ASSERT_EQ(::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tarnu-test-bus", 1), 0);
    auto e = Entry::open("tarnu-credstore-test", "kc_token");
    ASSERT_TRUE(e);
    const auto got = e->get_password();
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind, FailureKind::no_storage_access) << got.error().debug();
    EXPECT_TRUE(got.error().message().starts_with("Couldn't access platform secure storage: ")) << got.error().message();
}

}  // namespace
