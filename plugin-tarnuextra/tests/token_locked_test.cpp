// The token functions with the keychain locked: every one fails with the no-access
// text, and removal does not count a locked item as already removed.
#include "token.hpp"

#include "lock_collection.hpp"

#include <gtest/gtest.h>

namespace {

using namespace tarnuextra;

TEST(KeyringTokensLocked, NoAccessNeverNoEntry) {
    ASSERT_TRUE(keyring_save_tokens("a", "r", "i"));
    ASSERT_EQ(credstore_test::lock_default_collection(), "");

    const std::string locked = "Couldn't access platform secure storage: the default collection is locked";
    auto got = keyring_get_tokens();
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), locked);
    auto removed = keyring_remove_tokens();
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error().message(), locked);
    auto saved = keyring_save_tokens("a2", "r2", "i2");
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().message(), locked);
    EXPECT_EQ(nlohmann::ordered_json(saved.error()).dump(), "\"" + locked + "\"");
}

}  // namespace
