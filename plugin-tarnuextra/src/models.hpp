// Records the plug-in hands to the page and to the application core, with their JSON
// forms (compact, keys in a fixed order, absent texts written as null). Plain values:
// any thread.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <variant>

namespace tarnuextra {

using Text = std::optional<std::string>;

// Safe-area insets of the window, in logical pixels.
struct Insets {
    double top = 0.0;
    double right = 0.0;
    double bottom = 0.0;
    double left = 0.0;
};

struct DesktopInfo {
    Text name;     // the computer's name
    Text os;       // the system version
    Text model;    // the model identifier
    Text product;  // the model name
    Text cpu;      // the chip
    Text ram;      // the memory size
};

struct MobileInfo {
    std::string device;
    std::string model;
    std::string manufacturer;
};

// A description of the device: desktop or mobile, told apart by "type".
struct DeviceInfo {
    std::variant<DesktopInfo, MobileInfo> payload;
};

struct WifiStatus {
    bool wifi = false;  // true exactly when ssid is present
    bool vpn = false;
    Text ssid;
    Text frequency;  // decimal digits
    Text bssid;
};

// The three sign-in tokens. Secrets: never log or print them.
struct KcTokens {
    std::string access_token;
    std::string refresh_token;
    std::string id_token;
};

enum class PermissionState { granted, denied, prompt, prompt_with_rationale };

struct PermissionStatus {
    PermissionState wifi_permission = PermissionState::granted;
};

void to_json(nlohmann::ordered_json& j, const Insets& i);
void to_json(nlohmann::ordered_json& j, const DesktopInfo& d);
void to_json(nlohmann::ordered_json& j, const MobileInfo& m);
void to_json(nlohmann::ordered_json& j, const DeviceInfo& d);
void to_json(nlohmann::ordered_json& j, const WifiStatus& w);
void to_json(nlohmann::ordered_json& j, const KcTokens& t);
void to_json(nlohmann::ordered_json& j, PermissionState s);
void to_json(nlohmann::ordered_json& j, const PermissionStatus& p);

}  // namespace tarnuextra
