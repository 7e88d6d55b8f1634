// Generic password items in the user's default keychain, addressed by a service and an
// account (on Linux: the Secret Service's default collection, through libsecret). Every
// call blocks, bounded by a deadline; any thread (concurrent calls take turns).
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::credstore {

// How long one call may wait for the platform before it fails as a platform failure.
inline constexpr std::chrono::milliseconds default_timeout{5000};

enum class FailureKind {
    platform_failure,   // the platform failed or did not answer in time
    no_storage_access,  // the store cannot be reached or is locked
    no_entry,           // no item for this service and account
    bad_encoding,       // the stored secret is not UTF-8
    too_long,           // an attribute exceeds the platform's limit
    invalid,            // an attribute the platform cannot take
    ambiguous,          // several items match the service and account
};

// The platform's own error, as the platform reported it.
struct PlatformError {
    std::string domain;   // e.g. "g-dbus-error-quark"
    int code = 0;
    std::string message;  // never holds a secret
};

struct Failure {
    FailureKind kind = FailureKind::platform_failure;
    std::optional<PlatformError> platform;  // platform_failure, no_storage_access
    std::string attribute;                  // too_long, invalid
    std::size_t limit = 0;                  // too_long
    std::string reason;                     // invalid
    std::vector<std::string> credentials;   // ambiguous: the matching items

    // The text a user sees ("No matching entry found in secure storage", ...).
    std::string message() const;
    // The kind's name and its data, for logs: "NoEntry", "PlatformFailure(...)".
    std::string debug() const;
};

struct Options {
    std::chrono::milliseconds timeout = default_timeout;
};

class Entry {
public:
    // Checks the two names; talks to no service.
    static std::expected<Entry, Failure> open(std::string service, std::string account, Options options = {});

    // Creates the item, or replaces the secret of an existing one.
    std::expected<void, Failure> set_password(std::string_view password) const;
    std::expected<std::string, Failure> get_password() const;
    // Deletes the item; no_entry when there is none.
    std::expected<void, Failure> delete_credential() const;

    const std::string& service() const { return m_service; }
    const std::string& account() const { return m_account; }

private:
    Entry(std::string service, std::string account, Options options)
        : m_service(std::move(service)), m_account(std::move(account)), m_options(options) {}

    std::string m_service;
    std::string m_account;
    Options m_options;
};

}  // namespace platform::credstore
