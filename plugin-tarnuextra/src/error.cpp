/*
 * Wraps either a std::error_code or a credential store Failure and renders it as message text, an
 * underlying platform error or a debug string; its JSON form is the message alone.
 */
#include "error.hpp"

#include <fmt/format.h>

namespace tarnuextra {

std::string Error::message() const {
    if (const auto* io = std::get_if<std::error_code>(&m_wrapped)) return io->message();
    return std::get<platform::credstore::Failure>(m_wrapped).message();
}

const platform::credstore::PlatformError* Error::source() const {
    const auto* failure = keyring_failure();
    if (!failure || !failure->platform) return nullptr;
    using platform::credstore::FailureKind;
    // Only platform_failure and no_storage_access failures that carry a platform error give a
    // source.
    if (failure->kind != FailureKind::platform_failure && failure->kind != FailureKind::no_storage_access) return nullptr;
    return &*failure->platform;
}

std::string Error::debug() const {
    // Doubled braces print literal ones, and {:?} writes the category and message as quoted,
    // escaped text.
    if (const auto* io = std::get_if<std::error_code>(&m_wrapped))
        return fmt::format("Io(Os {{ category: {:?}, code: {}, message: {:?} }})", std::string_view(io->category().name()), io->value(),
                           io->message());
    return "Keyring(" + std::get<platform::credstore::Failure>(m_wrapped).debug() + ")";
}

void to_json(nlohmann::ordered_json& j, const Error& e) { j = e.message(); }

}  // namespace tarnuextra
