// The device registration scans: `first_scan` posts this computer's device group to the
// portal, `refresh_scan` reports its network name and MACs again, at most once per
// cooldown unless forced. Tasks on the runtime; the profiler runs on the blocking pool.
#pragma once

#include "api.hpp"
#include "command_error.hpp"

#include "lib.hpp"

#include <shell/handle.hpp>
#include <shell/runtime.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tarnu {

// Start time (seconds since the Unix epoch) of the last refresh scan whose portal reply
// was read; 0 at start. One indivisible 64-bit value, loaded and stored without a lock.
inline std::atomic<std::uint64_t> LAST_REFRESH{0};
static_assert(std::atomic<std::uint64_t>::is_always_lock_free);

inline constexpr std::uint64_t REFRESH_COOLDOWN = 300;

struct FirstScanRequest {
    std::string group_name;
    tarnuextra::DeviceInfo custom_device_spec;
    std::optional<std::vector<std::string>> ip;  // never filled here
    std::string ssid;
    std::string installation_id;
    std::optional<std::vector<std::string>> device_macs;
};

struct RefreshScanRequest {
    std::optional<std::vector<std::string>> ip;  // never filled here
    std::string ssid;
    std::string installation_id;
    std::optional<std::vector<std::string>> device_macs;
};

// Keys in declaration order; absent optional fields are left out, never null.
void to_json(nlohmann::ordered_json& j, const FirstScanRequest& r);
void to_json(nlohmann::ordered_json& j, const RefreshScanRequest& r);

// The device's own name, or "Unknown desktop device" / "Unknown mobile device".
std::string group_name(const tarnuextra::DeviceInfo& info);

// Whole seconds since the Unix epoch; a time before it counts as 0.
std::uint64_t seconds_since_epoch(std::chrono::system_clock::time_point t);

// The plug-in operations the scans call. Both block while the profiler runs.
struct Extras {
    std::function<std::expected<tarnuextra::DeviceInfo, tarnuextra::Error>()> device_info;
    std::function<std::expected<tarnuextra::WifiStatus, tarnuextra::Error>()> wifi_status;
};

// What the scans work with; from the application by default, parts replaced in tests.
struct ScanEnv {
    PortalEnv portal;
    shell::Executor blocking;     // where the plug-in's readers run
    std::optional<Extras> extras;  // nothing when the plug-in's state is not managed
    std::function<std::expected<std::vector<std::string>, std::string>()> mac_addresses;
    std::function<std::chrono::system_clock::time_point()> clock;
    std::atomic<std::uint64_t>* last_refresh;
};
ScanEnv scan_env(const shell::AppHandle& app);

// The portal's reply, unchanged.
shell::Task<std::expected<nlohmann::ordered_json, CommandError>> first_scan(ScanEnv env, std::string token);
// The portal's `modified`; false without a request while on cooldown.
shell::Task<std::expected<bool, CommandError>> refresh_scan(ScanEnv env, std::string token, bool force);

}  // namespace tarnu
