// The plug-in's state `Tarnuextra` and the readers behind it, which describe the
// computer and its Wi-Fi network from what `system_profiler` (found on PATH) prints.
// The readers block the calling thread until the tool has exited: call them from the
// pool for blocking work. Any thread; nothing is shared between calls.
#pragma once

#include "error.hpp"
#include "models.hpp"

#include <shell/handle.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

namespace tarnuextra {

struct SPHardware {
    Text model_name;
    Text model_identifier;
    Text chip;
    Text memory;
};

struct SPSoftware {
    Text system_version;
    Text computer_name;
};

struct CurrentNetwork {
    Text name;
    Text bssid;
    std::optional<std::uint32_t> frequency;
};

// Each runs the tool once; nothing when the tool cannot be started.
std::optional<SPHardware> get_sp_hardware();
std::optional<SPSoftware> get_sp_software();
std::optional<CurrentNetwork> get_current_network();

// What the readers pick out of the tool's output (decoded text).
SPHardware parse_sp_hardware(std::string_view output);
SPSoftware parse_sp_software(std::string_view output);
CurrentNetwork parse_current_network(std::string_view output);
// "149 (5GHz, 80MHz)" -> 5080, in wrapping unsigned 32-bit arithmetic.
std::optional<std::uint32_t> frequency_from_channel(std::string_view value);
// An optional "+" and one or more ASCII digits, at most 4294967295; anything else is 0.
std::uint32_t parse_u32_or_zero(std::string_view text);

// The records the readers' results make (absent readers leave nulls).
DeviceInfo device_info_from(const std::optional<SPHardware>& hardware, const std::optional<SPSoftware>& software);
WifiStatus wifi_status_from(const std::optional<CurrentNetwork>& network);

class Tarnuextra {
public:
    // Keeps a weak handle: the core owns this state, so a strong one would keep the
    // core (and with it this state) alive forever.
    explicit Tarnuextra(shell::WeakAppHandle app) : m_app(std::move(app)) {}

    // No safe area on a desktop window.
    Insets get_insets() const { return {}; }
    // Both run the system profiler (blocking); neither fails on this platform.
    std::expected<DeviceInfo, Error> device_info() const;
    std::expected<WifiStatus, Error> wifi_status() const;

private:
    shell::WeakAppHandle m_app;
};

}  // namespace tarnuextra
