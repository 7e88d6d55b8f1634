// The plug-in's error: an operating-system I/O error or a credential store failure,
// whose message text is the wrapped failure's own. Plain value: any thread.
#pragma once

#include <platform/credstore.hpp>

#include <nlohmann/json.hpp>

#include <string>
#include <system_error>
#include <variant>

namespace tarnuextra {

class Error {
public:
    enum class Kind { Io, Keyring };

    static Error io(std::error_code error) { return Error(error); }
    static Error keyring(platform::credstore::Failure failure) { return Error(std::move(failure)); }

    Kind kind() const { return std::holds_alternative<std::error_code>(m_wrapped) ? Kind::Io : Kind::Keyring; }
    // Exactly the wrapped failure's text.
    std::string message() const;
    // The platform error underneath, for the kinds that carry one; null otherwise.
    const platform::credstore::PlatformError* source() const;
    // The kind's name and the wrapped failure's debug form: "Keyring(NoEntry)".
    std::string debug() const;

    const platform::credstore::Failure* keyring_failure() const {
        return std::get_if<platform::credstore::Failure>(&m_wrapped);
    }

private:
    explicit Error(std::error_code error) : m_wrapped(error) {}
    explicit Error(platform::credstore::Failure failure) : m_wrapped(std::move(failure)) {}

    std::variant<std::error_code, platform::credstore::Failure> m_wrapped;
};

// Written for the page as one JSON string: the message text.
void to_json(nlohmann::ordered_json& j, const Error& e);

}  // namespace tarnuextra
