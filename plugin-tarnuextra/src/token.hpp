// The three sign-in tokens in the keychain: one generic password item per token under
// service "tarnu". Blocking (each call waits for the credential store): call from the
// pool for blocking work. Any thread; nothing here logs or prints a token.
#pragma once

#include "error.hpp"
#include "models.hpp"

#include <platform/credstore.hpp>

#include <expected>
#include <string>
#include <string_view>

namespace tarnuextra {

// Where the tokens live; tests use a service of their own.
struct TokenStore {
    std::string service = "tarnu";
    platform::credstore::Options options;
};

// Items written before a failure stay written; those after it are not touched.
std::expected<void, Error> keyring_save_tokens(std::string_view access_token, std::string_view refresh_token,
                                               std::string_view id_token, const TokenStore& store = {});
// An absent item is an error, never an empty token.
std::expected<KcTokens, Error> keyring_get_tokens(const TokenStore& store = {});
// An absent item counts as removed.
std::expected<void, Error> keyring_remove_tokens(const TokenStore& store = {});

}  // namespace tarnuextra
