/*
 * Saves, reads and deletes the three sign-in tokens, one credential-store entry per account name,
 * walking the accounts table in order for each operation. Each entry is opened through open_entry
 * with the caller's TokenStore. Any credential-store failure is wrapped as a keyring Error and
 * ends the operation at that account. Deletion treats an entry that does not exist as already
 * removed.
 */
#include "token.hpp"

#include <array>

namespace tarnuextra {

namespace {

using platform::credstore::Entry;
using platform::credstore::FailureKind;

// Always taken in this order: access, refresh, ID token.
constexpr std::array<const char*, 3> accounts{"kc_token", "kc_refresh_token", "kc_id_token"};

std::expected<Entry, Error> open_entry(const TokenStore& store, const char* account) {
    auto entry = Entry::open(store.service, account, store.options);
    // Opening can fail before any password is touched; wrapping it gives callers a single Error
    // type.
    if (!entry) return std::unexpected(Error::keyring(std::move(entry.error())));
    return std::move(*entry);
}

}  // namespace

std::expected<void, Error> keyring_save_tokens(std::string_view access_token, std::string_view refresh_token,
                                               std::string_view id_token, const TokenStore& store) {
    // Same order as `accounts`, so tokens[i] is written under accounts[i].
    const std::array<std::string_view, 3> tokens{access_token, refresh_token, id_token};
    for (std::size_t i = 0; i < accounts.size(); ++i) {
        auto entry = open_entry(store, accounts[i]);
        if (!entry) return std::unexpected(std::move(entry.error()));
        if (auto set = entry->set_password(tokens[i]); !set) return std::unexpected(Error::keyring(std::move(set.error())));
    }
    return {};
}

std::expected<KcTokens, Error> keyring_get_tokens(const TokenStore& store) {
    std::array<std::string, 3> tokens;
    for (std::size_t i = 0; i < accounts.size(); ++i) {
        auto entry = open_entry(store, accounts[i]);
        if (!entry) return std::unexpected(std::move(entry.error()));
        auto got = entry->get_password();
        if (!got) return std::unexpected(Error::keyring(std::move(got.error())));
        tokens[i] = std::move(*got);
    }
    // Reached only when all three reads succeeded; array positions map to the access, refresh and
    // ID tokens.
    return KcTokens{std::move(tokens[0]), std::move(tokens[1]), std::move(tokens[2])};
}

std::expected<void, Error> keyring_remove_tokens(const TokenStore& store) {
    for (const char* account : accounts) {
        auto entry = open_entry(store, account);
        if (!entry) return std::unexpected(std::move(entry.error()));
        auto deleted = entry->delete_credential();
        // Only the no_entry kind is tolerated; any other failure stops the loop and leaves the
        // later accounts untouched.
        if (!deleted && deleted.error().kind != FailureKind::no_entry)
            return std::unexpected(Error::keyring(std::move(deleted.error())));
    }
    return {};
}

}  // namespace tarnuextra
