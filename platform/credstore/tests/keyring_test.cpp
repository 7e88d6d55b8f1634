// The credential store against the real Secret Service of the test environment
// (gnome-keyring, unlocked). Each run uses a service name of its own.
#include "platform/credstore.hpp"

#include <libsecret/secret.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

using platform::credstore::Entry;
using platform::credstore::FailureKind;

// The process id in the name keeps the items of runs at the same time apart; within one run the
// tests tell their items apart by account.
std::string test_service() { return "tarnu-credstore-test-" + std::to_string(::getpid()); }

// Opens the entry for `account` under this run's service name.
Entry entry(const std::string& account) {
    auto e = Entry::open(test_service(), account);
    EXPECT_TRUE(e) << e.error().message();
    return *e;
}

// For an account never stored, both reading and deleting report no_entry, not success and not a
// platform failure.
TEST(CredstoreKeyring, AbsentItemIsNoEntryForGetAndDelete) {
    const auto e = entry("never-stored");
    auto got = e.get_password();
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind, FailureKind::no_entry) << got.error().debug();
    EXPECT_EQ(got.error().message(), "No matching entry found in secure storage");
    auto deleted = e.delete_credential();
    ASSERT_FALSE(deleted);
    EXPECT_EQ(deleted.error().kind, FailureKind::no_entry) << deleted.error().debug();
}

// A neighbouring account stored beside this one shows that storing, replacing and deleting touch
// only the entry's own item.
TEST(CredstoreKeyring, StoreReplacesReadsBackAndDeletes) {
    const auto e = entry("round-trip");
    const auto other = entry("round-trip-other");
    ASSERT_TRUE(e.set_password("first value"));
    ASSERT_TRUE(other.set_password("neighbour"));
    // value_or("?") turns a failure into a plain mismatch instead of aborting the comparison.
    ASSERT_EQ(e.get_password().value_or("?"), "first value");

    // A second store replaces the secret; it does not add an item beside it.
    const std::string second = "zweiter Wert \xc3\xa4\xe2\x82\xac";
    // This value holds multi-byte UTF-8 sequences, so the round trip checks that non-ASCII text
    // comes back byte for byte.
    ASSERT_TRUE(e.set_password(second));
    auto got = e.get_password();
    ASSERT_TRUE(got) << got.error().debug();
    EXPECT_EQ(*got, second);
    EXPECT_EQ(other.get_password().value_or("?"), "neighbour");

    // An empty secret is still a stored item: it reads back as "" rather than as no_entry.
    ASSERT_TRUE(e.set_password(""));
    EXPECT_EQ(e.get_password().value_or("?"), "");

    // After the delete the neighbour is still there; it is then removed so the run leaves no item
    // behind.
    ASSERT_TRUE(e.delete_credential());
    auto gone = e.get_password();
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().kind, FailureKind::no_entry);
    EXPECT_EQ(other.get_password().value_or("?"), "neighbour");
    ASSERT_TRUE(other.delete_credential());
}

// Storing accepts any bytes; only reading checks the encoding and fails with bad_encoding.
TEST(CredstoreKeyring, SecretThatIsNotUtf8IsBadEncoding) {
    const auto e = entry("bytes");
    // The length 5 is given explicitly, so every byte is stored, and the stored bytes are not
    // valid UTF-8.
    ASSERT_TRUE(e.set_password(std::string("\xff\xfe ok", 5)));
    auto got = e.get_password();
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind, FailureKind::bad_encoding);
    EXPECT_EQ(got.error().message(), "Data is not UTF-8 encoded");
    EXPECT_TRUE(e.delete_credential());
}

// The duplicate is made directly through libsecret with the same service and account attributes,
// so a lookup by those attributes finds two items.
TEST(CredstoreKeyring, TwoMatchingItemsAreAmbiguous) {
    const auto e = entry("twice");
    ASSERT_TRUE(e.set_password("one"));
    // A second item with the same attributes, as another program might have made it.
    GError* error = nullptr;
    // SECRET_SERVICE_OPEN_SESSION opens a session with the service, which secret_item_create_sync
    // needs to send the secret value.
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    ASSERT_NE(service, nullptr) << (error ? error->message : "");
    SecretCollection* collection =
        secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
    ASSERT_NE(collection, nullptr) << (error ? error->message : "no default collection");
    const std::string service_name = test_service();
    // The table has no free functions, so it only borrows its strings; service_name must live
    // until the item has been created.
    GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(attributes, const_cast<char*>("service"), const_cast<char*>(service_name.c_str()));
    g_hash_table_insert(attributes, const_cast<char*>("account"), const_cast<char*>("twice"));
    // A length of -1 makes libsecret measure the null-terminated text.
    SecretValue* value = secret_value_new("two", -1, "text/plain");
    SecretItem* item = secret_item_create_sync(collection, nullptr, attributes, "duplicate", value,
                                               SECRET_ITEM_CREATE_NONE, nullptr, &error);
    ASSERT_NE(item, nullptr) << (error ? error->message : "");

    auto got = e.get_password();
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind, FailureKind::ambiguous);
    EXPECT_EQ(got.error().credentials.size(), 2u);
    // The listed credentials are the D-Bus object paths of the matching items, hence the
    // /org/freedesktop/secrets/ prefix.
    EXPECT_TRUE(got.error().message().starts_with("Entry is matched by 2 credentials: [/org/freedesktop/secrets/"))
        << got.error().message();
    // Deleting is refused as well, rather than removing both matches.
    auto deleted = e.delete_credential();
    ASSERT_FALSE(deleted);
    EXPECT_EQ(deleted.error().kind, FailureKind::ambiguous);

    // With the duplicate gone only one item matches, so the entry's own delete succeeds again.
    EXPECT_TRUE(secret_item_delete_sync(item, nullptr, nullptr));
    EXPECT_TRUE(e.delete_credential());
    g_object_unref(item);
    secret_value_unref(value);
    g_hash_table_unref(attributes);
    g_object_unref(collection);
    g_object_unref(service);
}

// Four threads, each with its own account, store and read back five values each, then delete their
// item.
TEST(CredstoreKeyring, CallsFromSeveralThreadsAtOnce) {
    // Each call runs its own main context on its own thread; they must not meet.
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t, &failures] {
            const auto e = Entry::open(test_service(), "thread-" + std::to_string(t));
            for (int i = 0; i < 5; ++i) {
                const std::string value = std::to_string(t) + "/" + std::to_string(i);
                // Any failed open, store or mismatched read counts; a failed open counts once for
                // every round.
                if (!e || !e->set_password(value) || e->get_password().value_or("") != value) ++failures;
            }
            if (!e || !e->delete_credential()) ++failures;
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
}

// open itself refuses both names, and its message names the attribute without quotes.
TEST(CredstoreKeyring, NamesThatWouldAddressAnotherItemAreInvalid) {
    auto nul = Entry::open(test_service(), std::string("kc\0token", 8));
    ASSERT_FALSE(nul);
    EXPECT_EQ(nul.error().kind, FailureKind::invalid);
    EXPECT_EQ(nul.error().message(), "Attribute account is invalid: it contains a NUL character");
    // The service name holds a byte sequence that is not UTF-8.
    auto bytes = Entry::open("\xc3(", "kc_token");
    ASSERT_FALSE(bytes);
    EXPECT_EQ(bytes.error().message(), "Attribute service is invalid: it is not UTF-8");
}

}  // namespace
