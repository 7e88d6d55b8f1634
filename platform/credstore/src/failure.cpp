// The failure texts of the credential store, the same on every platform.
#include "platform/credstore.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace platform::credstore {

namespace {
// Yields the attached platform error's message, or an empty string when none is attached, so a
// platform kind without one reads "Platform secure storage failure: " with nothing after the
// colon.
std::string platform_text(const Failure& f) { return f.platform ? f.platform->message : std::string(); }
}  // namespace

// Builds the user-facing text from the kind alone, reading only the fields that kind carries:
// attribute and limit for too_long, attribute and reason for invalid, credentials for ambiguous,
// the platform error for the two platform kinds.
std::string Failure::message() const {
    switch (kind) {
    case FailureKind::platform_failure: return "Platform secure storage failure: " + platform_text(*this);
    case FailureKind::no_storage_access: return "Couldn't access platform secure storage: " + platform_text(*this);
    case FailureKind::no_entry: return "No matching entry found in secure storage";
    case FailureKind::bad_encoding: return "Data is not UTF-8 encoded";
    case FailureKind::too_long:
        return fmt::format("Attribute '{}' is longer than platform limit of {} chars", attribute, limit);
    case FailureKind::invalid: return fmt::format("Attribute {} is invalid: {}", attribute, reason);
    case FailureKind::ambiguous:
        // The count comes from the list itself, e.g. credentials {"/a/1", "/a/2"} gives "Entry is
        // matched by 2 credentials: [/a/1, /a/2]".
        return fmt::format("Entry is matched by {} credentials: [{}]", credentials.size(), fmt::join(credentials, ", "));
    }
    // Reached only when kind holds a value that is not one of the enumerators, since every listed
    // case returns.
    return "Platform secure storage failure: unknown failure";
}

// Names the kind and prints its payload, with strings in fmt's escaped and quoted {:?} form.
std::string Failure::debug() const {
    const auto platform_debug = [&] {
        if (!platform) return std::string("none");
        // Doubled braces are literal braces in fmt, giving e.g. { domain: "secret-error", code: 2,
        // message: "locked" }.
        return fmt::format("{{ domain: {:?}, code: {}, message: {:?} }}", platform->domain, platform->code,
                           platform->message);
    };
    switch (kind) {
    case FailureKind::platform_failure: return fmt::format("PlatformFailure({})", platform_debug());
    case FailureKind::no_storage_access: return fmt::format("NoStorageAccess({})", platform_debug());
    case FailureKind::no_entry: return "NoEntry";
    case FailureKind::bad_encoding: return "BadEncoding";
    case FailureKind::too_long: return fmt::format("TooLong({:?}, {})", attribute, limit);
    case FailureKind::invalid: return fmt::format("Invalid({:?}, {:?})", attribute, reason);
    case FailureKind::ambiguous: return fmt::format("Ambiguous({})", fmt::join(credentials, ", "));
    }
    return "Unknown";
}

}  // namespace platform::credstore
