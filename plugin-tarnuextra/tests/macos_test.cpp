// The system profiler readers: values picked from outputs written as the tool prints
// them, the channel arithmetic, and the real readers running a fake tool from PATH.
#include "lib.hpp"
#include "macos.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

using tarnuextra::Text;

// One parser input and the four values expected from it; an empty optional means the field was
// never set.
struct HardwareCase {
    const char* what;
    std::string output;
    Text model_name, model_identifier, chip, memory;
};

TEST(SpHardware, PicksTheFirstMatchingPrefixAfterTheFirstColon) {
    // Lines with other keys, such as Model Number, leave all four fields absent.
    const std::string none = "Hardware:\n\n    Hardware Overview:\n\n      Model Number: Z15G\n      Cores: 8\n";
    // The key is matched as a prefix of the trimmed line, so "Chipset Model" counts as Chip; the
    // value after the first colon is trimmed, e.g. "  Chip: Apple: M2 \t" gives "Apple: M2".
    const HardwareCase cases[] = {
        {"indented lines", "Hardware:\n      Model Name: MacBook Air\n      Model Identifier: Mac14,2\n"
                           "      Chip: Apple M1\n      Memory: 8 GB\n",
         "MacBook Air", "Mac14,2", "Apple M1", "8 GB"},
        {"Chipset Model starts with Chip", "      Chipset Model: Intel Iris Plus\n", {}, {}, "Intel Iris Plus", {}},
        {"a bare Memory: is the empty text", "      Memory:\n", {}, {}, {}, ""},
        {"no colon keeps the earlier value", "  Model Name: First\n  Model Name without a colon\n", "First", {}, {}, {}},
        {"the later line wins", "  Model Name: First\n  Model Name: Second\n", "Second", {}, {}, {}},
        {"case matters and the prefix must start the line", "  model name: x\n  The Chip: y\n", {}, {}, {}, {}},
        {"only the first colon splits", "  Chip: Apple: M2 \t\n", {}, {}, "Apple: M2", {}},
        {"no prefix at all", none, {}, {}, {}, {}},
    };
    for (const auto& c : cases) {
        // The parser works on the text directly, so no tool is needed here.
        const auto hw = tarnuextra::parse_sp_hardware(c.output);
        EXPECT_EQ(hw.model_name, c.model_name) << c.what;
        EXPECT_EQ(hw.model_identifier, c.model_identifier) << c.what;
        EXPECT_EQ(hw.chip, c.chip) << c.what;
        EXPECT_EQ(hw.memory, c.memory) << c.what;
    }
}

TEST(SpSoftware, ComputerNameKeepsColonsAfterTheFirst) {
    // Only the first colon splits, so "A:B" survives whole as the computer name.
    const auto sw = tarnuextra::parse_sp_software(
        "Software:\n      System Version: macOS 14.2.1 (23C71)\n      Computer Name: A:B\n");
    EXPECT_EQ(sw.system_version, Text("macOS 14.2.1 (23C71)"));
    EXPECT_EQ(sw.computer_name, Text("A:B"));
    // Kernel Version is not a field read here, so both fields stay absent.
    const auto blank = tarnuextra::parse_sp_software("Software:\n\n      Kernel Version: Darwin 23.2.0\n");
    EXPECT_EQ(blank.system_version, std::nullopt);
    EXPECT_EQ(blank.computer_name, std::nullopt);
}

// Expected name and frequency; bssid is checked absent for every case.
struct NetworkCase {
    const char* what;
    std::string output;
    Text name;
    std::optional<std::uint32_t> frequency;
};

TEST(CurrentNetwork, ReadsTheNameLineAndTheFirstChannel) {
    // The status lines come before the section, so none of them may be taken as the name.
    const std::string head = "Wi-Fi:\n      Interfaces:\n        en0:\n          Status: Connected\n";
    // After the Current Network Information line, the first later line ending in a colon names the
    // network, minus only that colon (so "My Net :" keeps its blank), and the first Channel key
    // gives the frequency; Other Local Wi-Fi Networks ends the search.
    const NetworkCase cases[] = {
        {"usual section", head + "          Current Network Information:\n            Home:\n"
                                 "              PHY Mode: 802.11ac\n              Channel: 36 (5GHz, 80MHz)\n",
         "Home", 5080},
        {"no network section", head + "          Other Local Wi-Fi Networks:\n            Home:\n"
                                      "              Channel: 36 (5GHz, 80MHz)\n",
         {}, {}},
        {"section on the last line", head + "          Current Network Information:\n", {}, {}},
        {"name line without a final colon", head + "          Current Network Information:\n            Home\n"
                                                   "              Channel: 6 (2GHz, 20MHz)\n",
         {}, 2020},
        {"name with a blank before the colon", "Current Network Information:\n  My Net :\n", "My Net ", {}},
        {"a lone colon is the empty name", "Current Network Information:\n   :\n  Channel: 1 (2GHz, 20MHz)\n", "", 2020},
        {"other networks before any channel", "Current Network Information:\n  Home:\n  Other Local Wi-Fi Networks:\n"
                                              "    Next:\n      Channel: 36 (5GHz, 80MHz)\n",
         "Home", {}},
        {"only the first channel counts", "Current Network Information:\n  Home:\n  Channel: 1 (2GHz, 20MHz)\n"
                                          "  Channel: 36 (5GHz, 80MHz)\n",
         "Home", 2020},
        {"a longer key is not Channel", "Current Network Information:\n  Home:\n  Channel Width: 3 (5GHz, 40MHz)\n"
                                        "  Supported Channels: 1 (2GHz, 20MHz)\n  Channel: 36 (5GHz, 80MHz)\n",
         "Home", 5080},
        {"a first channel without a frequency stops", "Current Network Information:\n  Home:\n  Channel: 11\n"
                                                      "  Channel: 36 (5GHz, 80MHz)\n",
         "Home", {}},
        {"lines without a colon are skipped", "Current Network Information:\n  Home:\n  garbage\n"
                                              "  Channel: 36 (5GHz, 80MHz)\r\n",
         "Home", 5080},
        {"phrase inside a longer line", "x Current Network Information y\nNet:\n", "Net", {}},
    };
    for (const auto& c : cases) {
        const auto net = tarnuextra::parse_current_network(c.output);
        EXPECT_EQ(net.name, c.name) << c.what;
        EXPECT_EQ(net.frequency, c.frequency) << c.what;
        // None of these outputs yields a BSSID.
        EXPECT_EQ(net.bssid, std::nullopt) << c.what;
    }
}

TEST(CurrentNetwork, FrequencyFromChannelValue) {
    // The frequency is the GHz number times 1000 plus the MHz number from the first parenthesised
    // pair, e.g. "149 (5GHz, 80MHz)" gives 5 * 1000 + 80 = 5080; the channel number is ignored, a
    // blank right after "(" makes the GHz part 0, and a missing comma or closing parenthesis gives
    // nothing.
    const std::pair<std::string_view, std::optional<std::uint32_t>> cases[] = {
        {"36 (5GHz,80MHz)", 5080},
        {"149 (5GHz, 80MHz)", 5080},
        {"11", std::nullopt},
        {"149 (5GHz)", std::nullopt},
        {"149 (5GHz, 80MHz", std::nullopt},
        {"( 5GHz, 80MHz)", 80},
        {"1 (GHz, MHz)", 0},
        {"6 (2.4GHz, 20MHz)", 20},
        {"1 (5, 80)", 0},
        {"1 (+6GHz,  +160MHz )", 6160},
        {"x (4294967GHz, 295MHz)", 4294967295u},
        {"x (4294968GHz, 0MHz)", 704u},  // 4294968000 wraps
        {"x (5GHz, 80MHz) (6GHz, 20MHz)", 5080},
        {"x )(5GHz, 80MHz)", 5080},
    };
    for (const auto& [value, frequency] : cases) EXPECT_EQ(tarnuextra::frequency_from_channel(value), frequency) << value;
}

TEST(CurrentNetwork, ChannelNumbersAreUnsignedDecimalsOrZero) {
    // The same rule as the text helper: any sign but one leading plus, blanks, a decimal point,
    // non-ASCII bytes, or one above the 32-bit maximum give 0.
    const std::pair<std::string_view, std::uint32_t> cases[] = {
        {"80", 80},         {"+80", 80}, {"007", 7},  {"4294967295", 4294967295u}, {"00004294967295", 4294967295u},
        {"4294967296", 0},  {"", 0},     {" 5", 0},   {"5 ", 0},                    {"-1", 0},
        {"2.4", 0},         {"+", 0},    {"++1", 0},  {"\xd9\xa3", 0},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(tarnuextra::parse_u32_or_zero(in), out) << in;
}

// PATH and the fake tool's settings for one test; restored afterwards.
class FakeProfiler : public testing::Test {
protected:
    // Creates a per-process directory for the run log and points the fake tool at its fixtures;
    // PATH is changed only by the tests themselves.
    void SetUp() override {
        m_saved_path = std::getenv("PATH");
        m_dir = std::filesystem::temp_directory_path() / ("tarnuextra-profiler-" + std::to_string(::getpid()));
        std::filesystem::create_directories(m_dir);
        // The expected contents show one line per run of the tool, naming the data type it was
        // asked for.
        m_log = m_dir / "runs.log";
        ::setenv("TARNU_PROFILER_LOG", m_log.c_str(), 1);
        ::setenv("TARNU_PROFILER_FIXTURES", (source_dir() / "fixtures").c_str(), 1);
    }
    // Restores PATH and removes the directory; the two TARNU_PROFILER variables stay set.
    void TearDown() override {
        ::setenv("PATH", m_saved_path.c_str(), 1);
        std::filesystem::remove_all(m_dir);
    }
    static std::filesystem::path source_dir() {
        // Requires TARNU_SOURCE_DIR in the environment.
        return std::filesystem::path(std::getenv("TARNU_SOURCE_DIR")) / "plugin-tarnuextra" / "tests";
    }
    // Prepends the fake tool's directory, so it is found before any other profiler on PATH.
    void put_fake_first_on_path() {
        ::setenv("PATH", ((source_dir() / "fake-bin").string() + ":" + m_saved_path).c_str(), 1);
    }
    std::string runs() const {
        // Reads the whole log back as text.
        std::ifstream in(m_log);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    std::string m_saved_path;
    std::filesystem::path m_dir;
    std::filesystem::path m_log;
};

TEST_F(FakeProfiler, ReadersRunTheToolFromPathOncePerReader) {
    put_fake_first_on_path();
    const tarnuextra::Tarnuextra state{shell::WeakAppHandle{}};  // no application needed
    const auto device = state.device_info();
    ASSERT_TRUE(device);
    // Part of the computer name comes out as the decoder's replacement bytes, so the tool's output
    // is decoded lossily before it is parsed.
    EXPECT_EQ(nlohmann::ordered_json(*device).dump(),
              R"({"type":"desktop","name":"Ana)"
              "\xef\xbf\xbd"
              R"j(s MacBook Pro","os":"macOS 14.2.1 (23C71)","model":"MacBookPro18,3","product":"MacBook Pro",)j"
              R"("cpu":"Apple M1 Pro","ram":"16 GB"})");
    // device_info runs the tool twice, hardware first and then software; wifi_status adds one more
    // run.
    EXPECT_EQ(runs(), "SPHardwareDataType\nSPSoftwareDataType\n");

    const auto wifi = state.wifi_status();
    ASSERT_TRUE(wifi);
    EXPECT_EQ(nlohmann::ordered_json(*wifi).dump(),
              R"({"wifi":true,"vpn":false,"ssid":"Home Network","frequency":"5080","bssid":null})");
    EXPECT_EQ(runs(), "SPHardwareDataType\nSPSoftwareDataType\nSPAirPortDataType\n");
}

TEST_F(FakeProfiler, ToolThatFailsIsReadLikeAnyOutput) {
    put_fake_first_on_path();
    // No captured output: the fake prints nothing and exits with status 1.
    ::setenv("TARNU_PROFILER_FIXTURES", m_dir.c_str(), 1);
    // A tool that started gives a value however it exited; empty output leaves every field absent.
    ASSERT_TRUE(tarnuextra::get_sp_hardware().has_value());
    const auto net = tarnuextra::get_current_network();
    ASSERT_TRUE(net.has_value());
    // Empty output has no network section, so the name stays absent.
    EXPECT_EQ(net->name, std::nullopt);
}

TEST_F(FakeProfiler, NoToolOnPathGivesNullsAndNoError) {
    ::setenv("PATH", m_dir.c_str(), 1);
    // Each reader gives nothing rather than an error.
    EXPECT_FALSE(tarnuextra::get_sp_hardware().has_value());
    EXPECT_FALSE(tarnuextra::get_sp_software().has_value());
    EXPECT_FALSE(tarnuextra::get_current_network().has_value());
    const tarnuextra::Tarnuextra state{shell::WeakAppHandle{}};  // no application needed
    // Still a success: readers that could not run only leave nulls.
    const auto device = state.device_info();
    ASSERT_TRUE(device);
    EXPECT_EQ(nlohmann::ordered_json(*device).dump(),
              R"({"type":"desktop","name":null,"os":null,"model":null,"product":null,"cpu":null,"ram":null})");
    const auto wifi = state.wifi_status();
    ASSERT_TRUE(wifi);
    EXPECT_EQ(nlohmann::ordered_json(*wifi).dump(),
              R"({"wifi":false,"vpn":false,"ssid":null,"frequency":null,"bssid":null})");
}

}  // namespace
