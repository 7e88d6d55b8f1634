// The token functions against the test environment's Secret Service (gnome-keyring),
// under a service name of this run's own.
#include "token.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

using namespace tarnuextra;

const TokenStore& store() {
    // The service name carries the process id so that concurrent runs use distinct entries; being
    // static, it is shared by every test here.
    static const TokenStore s{.service = "tarnu-token-test-" + std::to_string(::getpid())};
    return s;
}

constexpr std::string_view no_entry = "No matching entry found in secure storage";

// A successful read records a test failure and returns "succeeded", so the caller's comparison
// also fails with readable text.
std::string get_failure() {
    auto got = keyring_get_tokens(store());
    EXPECT_FALSE(got);
    return got ? std::string("succeeded") : got.error().message();
}

TEST(KeyringTokens, GetBeforeSaveThenSaveReplaceAndRemove) {
    // Removal with nothing stored counts as done, so this also clears any entries left by an
    // earlier aborted run.
    ASSERT_TRUE(keyring_remove_tokens(store()));  // nothing present: still done
    EXPECT_EQ(get_failure(), no_entry);

    ASSERT_TRUE(keyring_save_tokens("access-1", "refresh-1", "id-1", store()));
    auto first = keyring_get_tokens(store());
    ASSERT_TRUE(first) << first.error().debug();
    EXPECT_EQ(first->access_token, "access-1");
    EXPECT_EQ(first->refresh_token, "refresh-1");
    EXPECT_EQ(first->id_token, "id-1");

    // The second save overwrites each value, and the non-ASCII text in the refresh token
    // round-trips.
    ASSERT_TRUE(keyring_save_tokens("access-2", "refresh-2 \xe2\x9c\x93", "id-2", store()));
    auto second = keyring_get_tokens(store());
    ASSERT_TRUE(second) << second.error().debug();
    EXPECT_EQ(second->access_token, "access-2");
    EXPECT_EQ(second->refresh_token, "refresh-2 \xe2\x9c\x93");
    EXPECT_EQ(second->id_token, "id-2");

    ASSERT_TRUE(keyring_remove_tokens(store()));
    EXPECT_EQ(get_failure(), no_entry);
    ASSERT_TRUE(keyring_remove_tokens(store()));
}

// The tokens live in separate entries. With only "kc_token" present, get reports no entry instead
// of a partial record, and remove still deletes that lone entry, as the direct read afterwards
// shows.
TEST(KeyringTokens, OnlyTheAccessTokenPresent) {
    auto entry = platform::credstore::Entry::open(store().service, "kc_token");
    ASSERT_TRUE(entry);
    ASSERT_TRUE(entry->set_password("lonely"));

    EXPECT_EQ(get_failure(), no_entry);
    ASSERT_TRUE(keyring_remove_tokens(store()));
    auto gone = entry->get_password();
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().kind, platform::credstore::FailureKind::no_entry);
}

}  // namespace
