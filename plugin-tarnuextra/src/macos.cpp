/*
 * Collects device and Wi-Fi facts by running system_profiler for one data type at a time, decoding
 * its output as UTF-8 and picking "Key: value" lines into small records. The hardware and software
 * records combine into DeviceInfo, and the current-network record into WifiStatus. A tool that
 * cannot be run yields a nullopt record, which leaves the result's fields at their defaults, so
 * device_info and wifi_status return no error on the paths shown.
 */
#include "macos.hpp"

#include <platform/output_text.hpp>
#include <platform/process.hpp>

#include <array>
#include <limits>
#include <string>

namespace tarnuextra {

namespace {

using platform::process::decode_utf8_lossy;
using platform::process::split_lines;
using platform::process::trim;
using platform::process::trim_start;

// The tool's standard output as text; nothing when it could not be started.
std::optional<std::string> run_system_profiler(const char* data_type) {
    const std::array<std::string, 1> args{data_type};
    auto done = platform::process::run("system_profiler", args);
    if (!done) {
        // Started but unreadable: read like an empty output.
        if (done.error().kind == platform::process::FailureKind::output) return std::string();
        // Any other failure kind gives no record at all, unlike an output failure, which gives
        // empty fields.
        return std::nullopt;
    }
    return decode_utf8_lossy(done->output);
}

struct Field {
    std::string_view prefix;
    Text* target;
};

// For each line (leading white space removed) that starts with one of the prefixes,
// in order, the first that matches takes the trimmed text after the line's first ":".
template <std::size_t N>
void pick_values(std::string_view output, const std::array<Field, N>& fields) {
    for (const auto raw : split_lines(output)) {
        const auto line = trim_start(raw);
        for (const auto& field : fields) {
            // Prefixes are tried in array order and the first match ends the search, even when the
            // line has no colon and nothing is stored; a later matching line overwrites an earlier
            // value.
            if (!line.starts_with(field.prefix)) continue;
            const auto colon = line.find(':');
            if (colon != std::string_view::npos) *field.target = std::string(trim(line.substr(colon + 1)));
            break;
        }
    }
}

}  // namespace

SPHardware parse_sp_hardware(std::string_view output) {
    SPHardware hw;
    pick_values(output, std::array<Field, 4>{{{"Model Name", &hw.model_name},
                                              {"Model Identifier", &hw.model_identifier},
                                              {"Chip", &hw.chip},
                                              {"Memory", &hw.memory}}});
    return hw;
}

SPSoftware parse_sp_software(std::string_view output) {
    SPSoftware sw;
    pick_values(output,
                std::array<Field, 2>{{{"System Version", &sw.system_version}, {"Computer Name", &sw.computer_name}}});
    return sw;
}

CurrentNetwork parse_current_network(std::string_view output) {
    CurrentNetwork net;
    const auto lines = split_lines(output);
    std::size_t i = 0;
    while (i < lines.size() && lines[i].find("Current Network Information") == std::string_view::npos) ++i;
    // This also ends the parse when the header was never found: i is then lines.size(), and the
    // increment passes it.
    if (++i >= lines.size()) return net;

    // The network's name is the next line, written "Name:".
    const auto name_line = trim(lines[i]);
    // For example, "MyNet:" gives MyNet; a line without a trailing colon leaves the name unset.
    if (!name_line.empty() && name_line.back() == ':') net.name = std::string(name_line.substr(0, name_line.size() - 1));

    for (++i; i < lines.size(); ++i) {
        const auto colon = lines[i].find(':');
        if (colon == std::string_view::npos) continue;
        const auto key = trim(lines[i].substr(0, colon));
        const auto value = trim(lines[i].substr(colon + 1));
        // The section of the other networks starts: the current one had no channel.
        if (key == "Other Local Wi-Fi Networks") break;
        // Only the first Channel line after the name is used.
        if (key == "Channel") {
            net.frequency = frequency_from_channel(value);
            break;
        }
    }
    return net;
}

std::optional<std::uint32_t> frequency_from_channel(std::string_view value) {
    const auto open = value.find('(');
    if (open == std::string_view::npos) return std::nullopt;
    const auto after = value.substr(open + 1);
    const auto close = after.find(')');
    if (close == std::string_view::npos) return std::nullopt;
    const auto inner = after.substr(0, close);
    const auto comma = inner.find(',');
    if (comma == std::string_view::npos) return std::nullopt;

    const auto band = inner.substr(0, comma);
    const auto ghz = band.find("GHz");
    // For example, "149 (5GHz, 80MHz)" gives inner "5GHz, 80MHz", first 5 and second 80, so the
    // result is 5080. A missing unit or any non-digit makes that part 0.
    const std::uint32_t first = ghz == std::string_view::npos ? 0 : parse_u32_or_zero(band.substr(0, ghz));
    const auto width = trim(inner.substr(comma + 1));
    const auto mhz = width.find("MHz");
    const std::uint32_t second = mhz == std::string_view::npos ? 0 : parse_u32_or_zero(width.substr(0, mhz));
    // Unsigned arithmetic: wraps modulo 2^32 by definition.
    return static_cast<std::uint32_t>(first * 1000u + second);
}

std::uint32_t parse_u32_or_zero(std::string_view text) {
    // Takes an optional '+' and then digits only; empty text, any other character or a value above
    // the uint32 maximum gives 0. Accumulating in 64 bits keeps value*10+9 from overflowing before
    // the check.
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return 0;
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return 0;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > std::numeric_limits<std::uint32_t>::max()) return 0;
    }
    return static_cast<std::uint32_t>(value);
}

std::optional<SPHardware> get_sp_hardware() {
    auto out = run_system_profiler("SPHardwareDataType");
    if (!out) return std::nullopt;
    return parse_sp_hardware(*out);
}

std::optional<SPSoftware> get_sp_software() {
    auto out = run_system_profiler("SPSoftwareDataType");
    if (!out) return std::nullopt;
    return parse_sp_software(*out);
}

std::optional<CurrentNetwork> get_current_network() {
    auto out = run_system_profiler("SPAirPortDataType");
    if (!out) return std::nullopt;
    return parse_current_network(*out);
}

DeviceInfo device_info_from(const std::optional<SPHardware>& hardware, const std::optional<SPSoftware>& software) {
    DesktopInfo d;
    if (software) {
        d.name = software->computer_name;
        d.os = software->system_version;
    }
    if (hardware) {
        d.model = hardware->model_identifier;
        d.product = hardware->model_name;
        d.cpu = hardware->chip;
        d.ram = hardware->memory;
    }
    return DeviceInfo{d};
}

WifiStatus wifi_status_from(const std::optional<CurrentNetwork>& network) {
    WifiStatus w;
    if (!network) return w;
    w.ssid = network->name;
    // The frequency is sent as decimal text, and wifi is true exactly when a network name was
    // found.
    if (network->frequency) w.frequency = std::to_string(*network->frequency);
    w.bssid = network->bssid;
    w.wifi = w.ssid.has_value();
    return w;
}

std::expected<DeviceInfo, Error> Tarnuextra::device_info() const {
    // The two profiler runs happen in sequence and block; the command tasks run this on the
    // blocking pool.
    auto hardware = get_sp_hardware();
    auto software = get_sp_software();
    return device_info_from(hardware, software);
}

std::expected<WifiStatus, Error> Tarnuextra::wifi_status() const { return wifi_status_from(get_current_network()); }

}  // namespace tarnuextra
