/*
 * Builds a CommandError's display text and the JSON object shown to the page: message picks a
 * fixed prefix by kind, and to_json puts the code before that message.
 */
#include "command_error.hpp"

namespace tarnu {

std::string CommandError::message() const {
    switch (m_kind) {
        case Kind::ConfigurationError: return "Configuration error: " + m_payload;
        case Kind::PermissionsNotGranted: return "Permissions not granted";
        case Kind::ApiError: return "API error: " + m_payload;
        case Kind::InstallationError: return "Installation error: " + m_payload;
        case Kind::DeviceInfoError: return "Device info error: " + m_payload;
        case Kind::NoWifi: return "No wifi";
    }
    // Reached only for a value outside the six kinds, and then gives an empty text.
    return {};
}

nlohmann::ordered_json CommandError::to_json() const {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["code"] = code();
    out["message"] = message();
    return out;
}

}  // namespace tarnu
