/*
 * Builds and sends the two device-registration requests to the portal. Both scans first run
 * prepare, which yields the configuration's installation ID, the plug-in readers and the API URL.
 * They then run read_network, which reads the Wi-Fi status on the blocking pool, then the MACs.
 * Each stops at the first CommandError. first_scan also reads the device info before the network.
 * refresh_scan is gated by the shared last_refresh counter, which it updates only after the
 * portal's reply has been decoded. Bodies are serialised by the to_json overloads into ordered
 * JSON.
 */
#include "scans.hpp"

#include "network_identity.hpp"

#include <shell/blocking.hpp>
#include <shell/log.hpp>

#include <string_view>
#include <utility>

namespace tarnu {

namespace {

using ojson = nlohmann::ordered_json;

// An absent optional leaves the key out entirely rather than writing null.
void put_if_present(ojson& j, const char* key, const std::optional<std::vector<std::string>>& value) {
    if (value) j[key] = *value;
}

// What both scans hold once the configuration, the plug-in and the URL are in hand.
struct Prepared {
    std::string installation_id;
    Extras extras;
    boost::urls::url url;
};

// The installation ID (fetched if need be), the plug-in's readers and the API URL with
// `path`, in this order; the first failure ends it.
shell::Task<std::expected<Prepared, CommandError>> prepare(const ScanEnv& env, std::string token, std::string_view path) {
    // Copied because get_or_create_tarnu_config takes the portal environment by value, while `env`
    // is only borrowed.
    PortalEnv portal = env.portal;
    auto config = co_await get_or_create_tarnu_config(std::move(portal), std::move(token));
    if (!config) co_return std::unexpected(std::move(config.error()));
    // A successful fetch without an installation ID still counts as a failure.
    if (!config->installation_id) co_return std::unexpected(CommandError::installation("No installation ID found"));
    // Registered at start-up; without it there is nothing to describe the device with.
    if (!env.extras) co_return std::unexpected(CommandError::device_info("state not managed: tarnuextra::Tarnuextra"));
    auto url = get_portal_api_url(env.portal.frontend);
    if (!url) co_return std::unexpected(std::move(url.error()));
    // set_path replaces whatever path the portal URL carried.
    url->set_path(path);
    // The extras are copied, not moved, because `env` keeps its own.
    Prepared out{std::move(*config->installation_id), *env.extras, std::move(*url)};
    co_return out;
}

struct Network {
    std::string ssid;
    std::vector<std::string> macs;
};

// The Wi-Fi network's name (there must be one) and this computer's MACs.
shell::Task<std::expected<Network, CommandError>> read_network(const ScanEnv& env, const Extras& extras) {
    auto read = extras.wifi_status;
    const auto status = co_await shell::run_blocking(env.blocking, std::move(read));
    if (!status) co_return std::unexpected(CommandError::device_info(status.error().message()));
    if (!status->wifi) co_return std::unexpected(CommandError::no_wifi());
    // Three cases are rejected as having no network name: a missing SSID, an empty one, and the
    // literal "<unknown ssid>".
    if (!status->ssid || status->ssid->empty() || *status->ssid == "<unknown ssid>")
        co_return std::unexpected(CommandError::device_info("No SSID found"));
    // Unlike the Wi-Fi reader, the MAC lookup runs on the calling runtime thread.
    auto macs = env.mac_addresses();
    if (!macs) co_return std::unexpected(CommandError::device_info("Failed to get MACs: " + macs.error()));
    Network out{*status->ssid, std::move(*macs)};
    co_return out;
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const FirstScanRequest& r) {
    j = ojson::object();
    j["group_name"] = r.group_name;
    j["custom_device_spec"] = r.custom_device_spec;
    put_if_present(j, "ip", r.ip);
    j["ssid"] = r.ssid;
    j["installation_id"] = r.installation_id;
    put_if_present(j, "device_macs", r.device_macs);
}

void to_json(nlohmann::ordered_json& j, const RefreshScanRequest& r) {
    j = ojson::object();
    put_if_present(j, "ip", r.ip);
    j["ssid"] = r.ssid;
    j["installation_id"] = r.installation_id;
    put_if_present(j, "device_macs", r.device_macs);
}

std::string group_name(const tarnuextra::DeviceInfo& info) {
    if (const auto* mobile = std::get_if<tarnuextra::MobileInfo>(&info.payload))
        return mobile->device.empty() ? "Unknown mobile device" : mobile->device;
    const auto& desktop = std::get<tarnuextra::DesktopInfo>(info.payload);
    return desktop.name && !desktop.name->empty() ? *desktop.name : "Unknown desktop device";
}

std::uint64_t seconds_since_epoch(std::chrono::system_clock::time_point t) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
    // Negative counts are clamped: a time 5 seconds before the epoch gives 0, not a wrapped 2^64 -
    // 5.
    return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

ScanEnv scan_env(const shell::AppHandle& app) {
    std::optional<Extras> extras;
    // Without the plug-in's state, `extras` stays empty and prepare later fails with a device_info
    // error.
    if (auto state = tarnuextra::tarnuextra(app)) {
        extras = Extras{[state] { return state->device_info(); }, [state] { return state->wifi_status(); }};
    }
    return ScanEnv{portal_env(app),
                   app.blocking_executor(),
                   std::move(extras),
                   [] { return get_mac_addresses(); },
                   [] { return std::chrono::system_clock::now(); },
                   &LAST_REFRESH};
}

shell::Task<std::expected<nlohmann::ordered_json, CommandError>> first_scan(ScanEnv env, std::string token) {
    // `token` is passed as a copy because prepare takes it by value and it is needed again below
    // for the request.
    auto prepared = co_await prepare(env, token, "/v1/sensor/tauri/devicegroup");
    if (!prepared) co_return std::unexpected(std::move(prepared.error()));

    auto read_device = prepared->extras.device_info;
    auto info = co_await shell::run_blocking(env.blocking, std::move(read_device));
    if (!info) co_return std::unexpected(CommandError::device_info(info.error().message()));
    auto network = co_await read_network(env, prepared->extras);
    if (!network) co_return std::unexpected(std::move(network.error()));

    // A braced initialiser is evaluated left to right, so group_name reads `*info` before
    // std::move(*info) takes it. `ip` stays empty and is left out of the JSON.
    FirstScanRequest body{group_name(*info),          std::move(*info), std::nullopt, std::move(network->ssid),
                          prepared->installation_id, std::move(network->macs)};
    auto request = portal_request_for(prepared->url, token, ojson(body));
    auto client = env.portal.client;
    co_return co_await portal_request<ojson>(std::move(client), std::move(request), &decode_any);
}

shell::Task<std::expected<bool, CommandError>> refresh_scan(ScanEnv env, std::string token, bool force) {
    // Taken before any await, so the stored value is when the scan began, not when the reply
    // arrived.
    const std::uint64_t start = seconds_since_epoch(env.clock());
    if (!force) {
        // Unsigned and wrapping: a clock now behind the last start gives a huge
        // difference, so a clock set back never holds scans off.
        const std::uint64_t last = env.last_refresh->load(std::memory_order_relaxed);
        // With last 1000 and start 1200 the difference is 200, below 300, so no request is made.
        // With last 0 at start, any start of 300 or more passes. `force` skips this check but
        // still stores `start` below.
        if (start - last < REFRESH_COOLDOWN) {
            shell::log::info("tarnu_lib", "Refresh scan on cooldown");
            co_return false;
        }
    }

    auto prepared = co_await prepare(env, token, "/v1/sensor/scan");
    if (!prepared) co_return std::unexpected(std::move(prepared.error()));
    auto network = co_await read_network(env, prepared->extras);
    if (!network) co_return std::unexpected(std::move(network.error()));

    RefreshScanRequest body{std::nullopt, std::move(network->ssid), prepared->installation_id, std::move(network->macs)};
    auto request = portal_request_for(prepared->url, token, ojson(body));
    auto client = env.portal.client;
    auto reply = co_await portal_request<RefreshScanResponse>(std::move(client), std::move(request), &decode_refresh_scan);
    // A failed request or decode leaves last_refresh unchanged, so the next call may try again at
    // once.
    if (!reply) co_return std::unexpected(std::move(reply.error()));
    // Only the value matters; nothing else is published through it.
    env.last_refresh->store(start, std::memory_order_relaxed);
    co_return reply->modified;
}

}  // namespace tarnu
