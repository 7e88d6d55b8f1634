/*
 * Turns the plug-in's records into ordered JSON, where keys come out in the order they are set, so
 * each helper sets keys in exactly the order the page sees them. Absent texts pass through `text`
 * and become null. DeviceInfo writes "type" first and then reuses the same desktop or mobile
 * helpers as the standalone forms, so both forms keep one key order. PermissionState is written as
 * the page's strings.
 */
#include "models.hpp"

namespace tarnuextra {

namespace {
// An empty optional becomes JSON null; a present one becomes a string, so a present empty string
// stays "" and is not null.
nlohmann::ordered_json text(const Text& t) { return t ? nlohmann::ordered_json(*t) : nlohmann::ordered_json(nullptr); }

// The desktop fields in their order, after whatever `j` already holds.
void append_desktop(nlohmann::ordered_json& j, const DesktopInfo& d) {
    j["name"] = text(d.name);
    j["os"] = text(d.os);
    j["model"] = text(d.model);
    j["product"] = text(d.product);
    j["cpu"] = text(d.cpu);
    j["ram"] = text(d.ram);
}

void append_mobile(nlohmann::ordered_json& j, const MobileInfo& m) {
    j["device"] = m.device;
    j["model"] = m.model;
    j["manufacturer"] = m.manufacturer;
}
}  // namespace

void to_json(nlohmann::ordered_json& j, const Insets& i) {
    // The initializer list fixes the key order top, right, bottom, left; the values are doubles,
    // so they dump with a fraction, e.g. 0.0.
    j = nlohmann::ordered_json{{"top", i.top}, {"right", i.right}, {"bottom", i.bottom}, {"left", i.left}};
}

void to_json(nlohmann::ordered_json& j, const DesktopInfo& d) {
    j = nlohmann::ordered_json::object();
    append_desktop(j, d);
}

void to_json(nlohmann::ordered_json& j, const MobileInfo& m) {
    j = nlohmann::ordered_json::object();
    append_mobile(j, m);
}

void to_json(nlohmann::ordered_json& j, const DeviceInfo& d) {
    j = nlohmann::ordered_json::object();
    // When the variant does not hold DesktopInfo it holds MobileInfo, so the else branch reads
    // that alternative with std::get.
    if (const auto* desktop = std::get_if<DesktopInfo>(&d.payload)) {
        j["type"] = "desktop";
        append_desktop(j, *desktop);
    } else {
        j["type"] = "mobile";
        append_mobile(j, std::get<MobileInfo>(d.payload));
    }
}

void to_json(nlohmann::ordered_json& j, const WifiStatus& w) {
    j = nlohmann::ordered_json::object();
    j["wifi"] = w.wifi;
    j["vpn"] = w.vpn;
    j["ssid"] = text(w.ssid);
    // The frequency is already decimal text, so it is written as a JSON string such as "5080", not
    // as a number.
    j["frequency"] = text(w.frequency);
    j["bssid"] = text(w.bssid);
}

void to_json(nlohmann::ordered_json& j, const KcTokens& t) {
    j = nlohmann::ordered_json{{"accessToken", t.access_token}, {"refreshToken", t.refresh_token}, {"idToken", t.id_token}};
}

void to_json(nlohmann::ordered_json& j, PermissionState s) {
    switch (s) {
    case PermissionState::granted: j = "granted"; return;
    case PermissionState::denied: j = "denied"; return;
    case PermissionState::prompt: j = "prompt"; return;
    case PermissionState::prompt_with_rationale: j = "prompt-with-rationale"; return;
    }
    // Reached only for a value outside the four named enumerators, such as one cast from an
    // integer; it is written as "denied".
    j = "denied";
}

void to_json(nlohmann::ordered_json& j, const PermissionStatus& p) {
    j = nlohmann::ordered_json::object();
    j["wifiPermission"] = p.wifi_permission;
}

}  // namespace tarnuextra
