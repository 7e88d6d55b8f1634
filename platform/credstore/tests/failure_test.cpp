// The credential store's failure texts: what a user reads for each kind.
#include "platform/credstore.hpp"

#include <gtest/gtest.h>

namespace {

using platform::credstore::Failure;
using platform::credstore::FailureKind;
using platform::credstore::PlatformError;

// Pairs every kind with the exact text a user reads; both platform kinds share one PlatformError,
// so their texts differ only in the prefix.
TEST(CredstoreFailure, MessageOfEveryKind) {
    const PlatformError dbus{"g-dbus-error-quark", 4, "No reply"};
    struct Case {
        Failure failure;
        std::string message;
    };
    // Each failure sets only the fields its kind's text reads, leaving the rest at their defaults.
    const Case cases[] = {
        {{.kind = FailureKind::platform_failure, .platform = dbus}, "Platform secure storage failure: No reply"},
        {{.kind = FailureKind::no_storage_access, .platform = dbus}, "Couldn't access platform secure storage: No reply"},
        {{.kind = FailureKind::no_entry}, "No matching entry found in secure storage"},
        {{.kind = FailureKind::bad_encoding}, "Data is not UTF-8 encoded"},
        {{.kind = FailureKind::too_long, .attribute = "account", .limit = 255},
         "Attribute 'account' is longer than platform limit of 255 chars"},
        {{.kind = FailureKind::invalid, .attribute = "service", .reason = "it is empty"},
         "Attribute service is invalid: it is empty"},
        {{.kind = FailureKind::ambiguous, .credentials = {"/a/1", "/a/2"}}, "Entry is matched by 2 credentials: [/a/1, /a/2]"},
    };
    // EXPECT rather than ASSERT, so one wrong text does not hide the others.
    for (const auto& c : cases) EXPECT_EQ(c.failure.message(), c.message);
}

// The raw string keeps the quotes that the {:?} form adds around each string, while a kind with no
// payload prints its bare name.
TEST(CredstoreFailure, DebugFormNamesTheKindAndCarriesThePlatformError) {
    const Failure f{.kind = FailureKind::no_storage_access, .platform = PlatformError{"secret-error", 2, "locked"}};
    EXPECT_EQ(f.debug(), R"(NoStorageAccess({ domain: "secret-error", code: 2, message: "locked" }))");
    EXPECT_EQ(Failure{.kind = FailureKind::no_entry}.debug(), "NoEntry");
}

}  // namespace
