// The one failure type of the core's asynchronous commands: six kinds with fixed
// codes 1 to 6, shown to the page as {"code", "message"}. Plain values; any thread.
#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace tarnu {

class CommandError {
public:
    // Declaration order fixes the codes: position + 1.
    enum class Kind { ConfigurationError, PermissionsNotGranted, ApiError, InstallationError, DeviceInfoError, NoWifi };

    static CommandError configuration(std::string text) { return {Kind::ConfigurationError, std::move(text)}; }
    static CommandError permissions_not_granted() { return {Kind::PermissionsNotGranted, {}}; }
    static CommandError api(std::string text) { return {Kind::ApiError, std::move(text)}; }
    static CommandError installation(std::string text) { return {Kind::InstallationError, std::move(text)}; }
    static CommandError device_info(std::string text) { return {Kind::DeviceInfoError, std::move(text)}; }
    static CommandError no_wifi() { return {Kind::NoWifi, {}}; }

    Kind kind() const { return m_kind; }
    const std::string& payload() const { return m_payload; }
    int code() const { return static_cast<int>(m_kind) + 1; }
    // The display text: the kind's prefix and the payload with nothing between them.
    std::string message() const;
    // The `ErrorResponse` object: "code" then "message".
    nlohmann::ordered_json to_json() const;

private:
    CommandError(Kind kind, std::string payload) : m_kind(kind), m_payload(std::move(payload)) {}
    Kind m_kind;
    std::string m_payload;
};

}  // namespace tarnu
