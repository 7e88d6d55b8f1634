// The records' JSON forms, byte for byte, and the plug-in error as the page sees it.
#include "error.hpp"
#include "macos.hpp"
#include "models.hpp"

#include <gtest/gtest.h>

#include <system_error>

namespace {

using namespace tarnuextra;
using json = nlohmann::ordered_json;

// The cases are ordered_json, so dump() also fixes key order. An empty DesktopInfo writes every
// field as null instead of dropping the key. The DeviceInfo variant puts its "type" tag first.
// Default Insets dump as 0.0, not 0. A default PermissionStatus is "granted", and
// prompt_with_rationale is written with hyphens.
TEST(Records, JsonFormsKeepKeyOrderAndNulls) {
    const std::pair<json, std::string> cases[] = {
        {json(DeviceInfo{DesktopInfo{}}),
         R"({"type":"desktop","name":null,"os":null,"model":null,"product":null,"cpu":null,"ram":null})"},
        {json(DeviceInfo{DesktopInfo{"n", "o", "m", "p", "c", "r"}}),
         R"({"type":"desktop","name":"n","os":"o","model":"m","product":"p","cpu":"c","ram":"r"})"},
        {json(DeviceInfo{MobileInfo{"Pixel", "8", "Google"}}),
         R"({"type":"mobile","device":"Pixel","model":"8","manufacturer":"Google"})"},
        {json(Insets{}), R"({"top":0.0,"right":0.0,"bottom":0.0,"left":0.0})"},
        {json(PermissionStatus{}), R"({"wifiPermission":"granted"})"},
        {json(PermissionStatus{PermissionState::prompt_with_rationale}), R"({"wifiPermission":"prompt-with-rationale"})"},
        {json(KcTokens{"a", "r", "i"}), R"({"accessToken":"a","refreshToken":"r","idToken":"i"})"},
        {json(WifiStatus{}), R"({"wifi":false,"vpn":false,"ssid":null,"frequency":null,"bssid":null})"},
    };
    // Comparing dump() text rather than json values is what makes key order and number form (0.0
    // against 0) count.
    for (const auto& [value, text] : cases) EXPECT_EQ(value.dump(), text);
}

// wifi is true exactly when the network's name is present, even when it is empty. Frequency is
// decimal text whenever a network is given, with or without a name; 4294967295 is the largest u32.
// In every case here vpn is false and bssid is null.
TEST(Records, WifiFollowsThePresenceOfTheNameAndFrequencyIsText) {
    const std::pair<std::optional<CurrentNetwork>, std::string> cases[] = {
        {std::nullopt, R"({"wifi":false,"vpn":false,"ssid":null,"frequency":null,"bssid":null})"},
        {CurrentNetwork{}, R"({"wifi":false,"vpn":false,"ssid":null,"frequency":null,"bssid":null})"},
        {CurrentNetwork{"", {}, 0u}, R"({"wifi":true,"vpn":false,"ssid":"","frequency":"0","bssid":null})"},
        {CurrentNetwork{{}, {}, 4294967295u}, R"({"wifi":false,"vpn":false,"ssid":null,"frequency":"4294967295","bssid":null})"},
        {CurrentNetwork{"Home", {}, 5080u}, R"({"wifi":true,"vpn":false,"ssid":"Home","frequency":"5080","bssid":null})"},
    };
    for (const auto& [network, text] : cases) EXPECT_EQ(json(wifi_status_from(network)).dump(), text);
}

// In device_info_from, the software reading's second field becomes name and its first becomes os.
// The hardware reading's second, first, third and fourth fields become model, product, cpu and
// ram.
TEST(Records, DeviceInfoTakesEachReaderFieldWhereItBelongs) {
    const auto info = device_info_from(SPHardware{"MacBook Pro", "Mac14,7", "Apple M2", "24 GB"},
                                       SPSoftware{"macOS 14.2", "Studio"});
    EXPECT_EQ(json(info).dump(), R"({"type":"desktop","name":"Studio","os":"macOS 14.2","model":"Mac14,7",)"
                                 R"("product":"MacBook Pro","cpu":"Apple M2","ram":"24 GB"})");
    // With no hardware reading and no name, only os is filled, and every other field is null
    // rather than an empty string.
    const auto half = device_info_from(std::nullopt, SPSoftware{"macOS 14.2", {}});
    EXPECT_EQ(json(half).dump(), R"({"type":"desktop","name":null,"os":"macOS 14.2","model":null,)"
                                 R"("product":null,"cpu":null,"ram":null})");
}

// The plug-in error serializes as a bare JSON string of its message, not as an object; debug()
// gives a variant-style name.
TEST(PluginError, IsTheWrappedFailureTextAsAJsonString) {
    using platform::credstore::Failure;
    using platform::credstore::FailureKind;
    const auto absent = Error::keyring(Failure{.kind = FailureKind::no_entry});
    EXPECT_EQ(json(absent).dump(), R"("No matching entry found in secure storage")");
    EXPECT_EQ(absent.debug(), "Keyring(NoEntry)");
    // A no_entry failure carries no platform error, so source() is null.
    EXPECT_EQ(absent.source(), nullptr);
    EXPECT_EQ(absent.kind(), Error::Kind::Keyring);

    // When the failure carries a PlatformError, that error's message follows the no-access text
    // after ": ", and source() points at it.
    const auto locked = Error::keyring(Failure{.kind = FailureKind::no_storage_access,
                                               .platform = platform::credstore::PlatformError{"secret-error", 2, "locked"}});
    EXPECT_EQ(locked.message(), "Couldn't access platform secure storage: locked");
    ASSERT_NE(locked.source(), nullptr);
    EXPECT_EQ(locked.source()->message, "locked");
    EXPECT_TRUE(locked.debug().starts_with("Keyring(NoStorageAccess(")) << locked.debug();

    const auto io = Error::io(std::make_error_code(std::errc::permission_denied));
    // The Io text is the error_code's own message, so the expected value is computed rather than
    // written out.
    EXPECT_EQ(io.message(), std::make_error_code(std::errc::permission_denied).message());
    EXPECT_EQ(io.kind(), Error::Kind::Io);
    EXPECT_TRUE(io.debug().starts_with("Io(")) << io.debug();
}

}  // namespace
