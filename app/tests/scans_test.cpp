// The device registration scans against a portal of the test's own on loopback, with
// the fake system profiler first on PATH and a clock the test sets: the exact requests,
// every failure with its code and text, and the refresh cooldown.
#include "scans.hpp"
#include "task_support.hpp"

#include <test_support/http_server.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using ojson = nlohmann::ordered_json;
using namespace std::chrono_literals;
using tarnu::CommandError;

// The fixed MAC list env() hands to the scans; request bodies must list these two in this order.
const std::vector<std::string> macs{"00:00:5e:00:53:01", "00:00:5e:00:53:02"};

// The profiler's Wi-Fi section with `network` as the current network's lines ("" for
// none at all).
std::string airport(const std::string& network) {
    // Replaces the SPAirPortDataType fixture. An empty network leaves out the Current Network
    // Information heading entirely, so the interface is connected with no network.
    std::string out = "Wi-Fi:\n\n      Interfaces:\n        en0:\n          Status: Connected\n";
    if (!network.empty()) out += "          Current Network Information:\n" + network;
    return out + "          Other Local Wi-Fi Networks:\n            Neighbour:\n              Channel: 11 (2GHz, 20MHz)\n";
}

// A configuration store on a fresh directory, a portal, the profiler's outputs, a clock
// and a last-refresh time of its own.
struct World {
    // Copies the captured profiler outputs into a fresh directory, so set_profiler never changes
    // the shared fixtures. Each profiler run writes its data type as a line of runs.log, which
    // profiler_runs reads back.
    World() {
        // The captured outputs, each replaceable by a test.
        for (const char* type : {"SPHardwareDataType", "SPSoftwareDataType", "SPAirPortDataType"})
            fs::copy_file(core_test::plugin_tests_dir() / "fixtures" / (std::string(type) + ".txt"),
                          fixtures / (std::string(type) + ".txt"));
        core_test::use_fake_profiler(fixtures);
        ::setenv("TARNU_PROFILER_LOG", (fixtures / "runs.log").c_str(), 1);

        // Default replies let both kinds of scan succeed; tests overwrite single endpoints with
        // set_reply.
        replies["metadata"] = {200, R"({"installation_id":"inst-1"})"};
        // Keys are out of alphabetical order and include nested values, so the first-scan test can
        // check the reply comes back unchanged and in order.
        replies["devicegroup"] = {200, R"({"z":1,"group":{"b":[true,null],"a":"x"}})"};
        replies["scan"] = {200, R"({"modified":true})"};
        // Handlers run on the server's threads and the test writes replies from its own thread, so
        // both go through mutex.
        portal.handle("/v1/user/metadata", [this](const test_support::Request&) { return reply("metadata"); });
        portal.handle("/v1/sensor/tauri/devicegroup", [this](const test_support::Request&) { return reply("devicegroup"); });
        portal.handle("/v1/sensor/scan", [this](const test_support::Request&) { return reply("scan"); });
    }

    test_support::Response reply(const std::string& endpoint) {
        std::lock_guard lock(mutex);
        auto r = replies[endpoint];
        // A body starting with "<" is served as HTML, which gives the HTML failure case a reply
        // that is not JSON.
        r.content_type = r.body.starts_with("<") ? "text/html" : "application/json";
        return r;
    }
    void set_reply(const std::string& endpoint, int status, std::string body) {
        std::lock_guard lock(mutex);
        replies[endpoint] = {status, std::move(body)};
    }
    void set_profiler(const char* type, const std::string& output) {
        core_test::write_file(fixtures / (std::string(type) + ".txt"), output);
    }

    // Everything real but the MAC list (fixed) and the clock (the test's).
    tarnu::ScanEnv env() {
        // A plug-in state with a null app handle; the extras call its device_info and wifi_status,
        // which run the fake profiler.
        auto state = std::make_shared<tarnuextra::Tarnuextra>(shell::AppHandle(nullptr));
        // The request checks expect host api.localhost:<port>, so the client reaches the API
        // through this frontend URL.
        return tarnu::ScanEnv{
            tarnu::PortalEnv{&store, core_test::env_for(dir, pool), platform::http::Client(pool.get_executor()),
                             shell::FrontendUrl{"http://localhost:" + std::to_string(portal.port()) + "/"}},
            pool.get_executor(),
            tarnu::Extras{[state] { return state->device_info(); }, [state] { return state->wifi_status(); }},
            [] { return std::expected<std::vector<std::string>, std::string>(macs); },
            [this] { return std::chrono::system_clock::time_point(std::chrono::seconds(now.load())); },
            &last_refresh};
    }
    // Runs first_scan on the pool to completion; the default token shows up as "Bearer tok".
    std::expected<ojson, CommandError> first(tarnu::ScanEnv e, std::string token = "tok") {
        return core_test::run(pool, tarnu::first_scan(std::move(e), std::move(token)));
    }
    std::expected<ojson, CommandError> first() { return first(env()); }
    std::expected<bool, CommandError> refresh(tarnu::ScanEnv e, bool force, std::string token = "tok") {
        return core_test::run(pool, tarnu::refresh_scan(std::move(e), std::move(token), force));
    }
    std::expected<bool, CommandError> refresh(bool force = false) { return refresh(env(), force); }

    std::vector<test_support::Request> requests_to(const std::string& path) {
        std::vector<test_support::Request> out;
        for (auto& r : portal.requests())
            if (r.path == path) out.push_back(std::move(r));
        return out;
    }
    std::vector<std::string> profiler_runs() {
        std::vector<std::string> out;
        std::istringstream in(core_test::read_file(fixtures / "runs.log"));
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }

    boost::asio::thread_pool pool{4};
    fs::path dir = core_test::fresh_dir("scans");
    fs::path fixtures = core_test::fresh_dir("scans-profiler");
    tarnu::config::ConfigStore store;
    std::mutex mutex;
    std::map<std::string, test_support::Response> replies;
    test_support::HttpServer portal;  // after what its handlers use
    // Seconds since the epoch read by the scans' clock; the cooldown test's t0 starts from this
    // same value.
    std::atomic<std::int64_t> now{1'000'000};
    // Starts at 0, so a first unforced refresh at 1'000'000 is well past the cooldown. Each
    // refresh that goes ahead stores the clock's seconds here.
    std::atomic<std::uint64_t> last_refresh{0};
};

// Tests that need more than one world, as the failure table does, build further World objects of
// their own.
class Scans : public testing::Test, public World {};

// The page's error object as text, or "succeeded".
template <class T>
std::string outcome(const std::expected<T, CommandError>& result) {
    // The error's JSON, with its code and message, as the page would get it.
    return result ? std::string("succeeded") : result.error().to_json().dump();
}

TEST_F(Scans, FirstScanPostsTheDeviceGroupAndHandsBackTheReply) {
    auto got = first();
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(got->dump(), R"({"z":1,"group":{"b":[true,null],"a":"x"}})") << "unchanged, keys in their order";

    // The metadata fetch comes first because no installation ID is stored yet; the devicegroup
    // post follows.
    ASSERT_EQ(portal.request_count(), 2u);
    EXPECT_EQ(portal.requests()[0].path, "/v1/user/metadata");
    const auto req = portal.requests()[1];
    EXPECT_EQ(req.method, "POST");
    EXPECT_EQ(req.target, "/v1/sensor/tauri/devicegroup");
    EXPECT_EQ(req.header("host"), "api.localhost:" + std::to_string(portal.port()));
    EXPECT_EQ(req.header("authorization"), "Bearer tok");
    EXPECT_EQ(req.header("content-type"), "application/json");
    const std::string name = "Ana\xef\xbf\xbds MacBook Pro";  // the fixture's invalid byte, replaced
    EXPECT_EQ(req.body, R"({"group_name":")" + name + R"(","custom_device_spec":{"type":"desktop","name":")" + name +
                            R"j(","os":"macOS 14.2.1 (23C71)","model":"MacBookPro18,3","product":"MacBook Pro",)j"
                            R"("cpu":"Apple M1 Pro","ram":"16 GB"},"ssid":"Home Network","installation_id":"inst-1",)"
                            R"("device_macs":["00:00:5e:00:53:01","00:00:5e:00:53:02"]})");
    // A first scan reads hardware, software and Wi-Fi data, in that order.
    EXPECT_EQ(profiler_runs(), (std::vector<std::string>{"SPHardwareDataType", "SPSoftwareDataType", "SPAirPortDataType"}));
    EXPECT_EQ(last_refresh.load(), 0u) << "a first scan starts no cooldown";

    // The ID is stored now: the next scan sends no metadata request.
    portal.clear_requests();
    ASSERT_TRUE(first());
    // Only the devicegroup post remains, because inst-1 was saved by the first scan.
    EXPECT_EQ(portal.request_count(), 1u);
}

TEST_F(Scans, RefreshScanPostsNetworkAndMacsAndAnswersModified) {
    for (const bool modified : {true, false}) {
        // Extra keys in the reply are ignored; the result is the "modified" field alone.
        set_reply("scan", 200, modified ? R"({"modified":true,"other":1})" : R"({"modified":false})");
        portal.clear_requests();
        auto got = refresh(true);
        ASSERT_TRUE(got) << got.error().message();
        EXPECT_EQ(*got, modified);
        const auto scans = requests_to("/v1/sensor/scan");
        ASSERT_EQ(scans.size(), 1u);
        EXPECT_EQ(scans[0].method, "POST");
        EXPECT_EQ(scans[0].header("host"), "api.localhost:" + std::to_string(portal.port()));
        EXPECT_EQ(scans[0].header("authorization"), "Bearer tok");
        EXPECT_EQ(scans[0].header("content-type"), "application/json");
        EXPECT_EQ(scans[0].body,
                  R"({"ssid":"Home Network","installation_id":"inst-1","device_macs":["00:00:5e:00:53:01","00:00:5e:00:53:02"]})");
    }
    // The Wi-Fi status alone: no device description.
    for (const auto& run : profiler_runs()) EXPECT_EQ(run, "SPAirPortDataType");
}

TEST_F(Scans, AnEmptyMacListStillPostsAndAMissingNameGivesTheFallbackGroupName) {
    set_profiler("SPSoftwareDataType", "Software:\n\n      System Version: macOS 14.2.1 (23C71)\n");
    auto e = env();
    e.mac_addresses = [] { return std::expected<std::vector<std::string>, std::string>(std::vector<std::string>{}); };
    ASSERT_TRUE(first(e));
    // Not forced, yet it goes ahead: 1'000'000 - 0 is past the cooldown.
    ASSERT_TRUE(refresh(e, false));
    const auto group = requests_to("/v1/sensor/tauri/devicegroup");
    const auto scan = requests_to("/v1/sensor/scan");
    ASSERT_EQ(group.size(), 1u);
    ASSERT_EQ(scan.size(), 1u);
    const auto body = ojson::parse(group[0].body);
    EXPECT_EQ(body["group_name"], "Unknown desktop device");
    // A missing device name is sent as null, and the group name falls back.
    EXPECT_EQ(body["custom_device_spec"]["name"], nullptr);
    EXPECT_TRUE(group[0].body.ends_with(R"(,"device_macs":[]})")) << group[0].body;
    EXPECT_EQ(scan[0].body, R"({"ssid":"Home Network","installation_id":"inst-1","device_macs":[]})");
}

TEST_F(Scans, FailuresCarryTheirCodeAndTextAndStartNoCooldown) {
    struct Case {
        std::string name;
        std::function<void(World&, tarnu::ScanEnv&)> arrange;
        std::string error;   // the page's object
        bool posts = false;  // the scan request went out
    };
    const auto no_wifi = R"({"code":6,"message":"No wifi"})";
    const auto no_ssid = R"({"code":5,"message":"Device info error: No SSID found"})";
    // Each case names its arrangement, the error object both scans must give, and whether the
    // scan's own request still went out.
    const Case cases[] = {
        {"the fetch yields no ID",
         [](World& s, tarnu::ScanEnv&) { s.set_reply("metadata", 200, R"({"installation_id":null})"); },
         R"({"code":4,"message":"Installation error: No installation ID found"})"},
        {"the fetch fails", [](World& s, tarnu::ScanEnv&) { s.set_reply("metadata", 401, R"({"message":"Token is not active"})"); },
         R"({"code":3,"message":"API error: Token is not active"})"},
        {"no configuration directory",
         [](World&, tarnu::ScanEnv& e) {
             // The configuration directory cannot be found, so no installation ID can be stored or
             // read.
             e.portal.store_env.config_dir = []() -> std::expected<fs::path, std::string> { return std::unexpected("none"); };
         },
         R"({"code":4,"message":"Installation error: Failed to get config instance"})"},
        {"the portal address is no URL",
         [](World& s, tarnu::ScanEnv& e) {
             // With an ID already stored no metadata fetch happens, so the failure comes from the
             // frontend being a directory rather than a URL.
             core_test::write_file(s.dir / "config.json", R"({"installationId":"known"})");
             e.portal.frontend = shell::FrontendDirectory{"/srv/site"};
         },
         R"({"code":1,"message":"Configuration error: No frontend dist or unsupported frontend dist type"})"},
        {"no current network", [](World& s, tarnu::ScanEnv&) { s.set_profiler("SPAirPortDataType", airport("")); }, no_wifi},
        {"no profiler output", [](World& s, tarnu::ScanEnv&) { s.set_profiler("SPAirPortDataType", ""); }, no_wifi},
        {"wifi false with an SSID",
         [](World&, tarnu::ScanEnv& e) {
             // The status says Wi-Fi is off, so the SSID it also carries is not used.
             e.extras->wifi_status = [] { return tarnuextra::WifiStatus{false, false, "Home", "5080", std::nullopt}; };
         },
         no_wifi},
        {"SSID <unknown ssid>",
         [](World& s, tarnu::ScanEnv&) { s.set_profiler("SPAirPortDataType", airport("            <unknown ssid>:\n")); },
         no_ssid},
        {"empty SSID", [](World& s, tarnu::ScanEnv&) { s.set_profiler("SPAirPortDataType", airport("            :\n")); },
         no_ssid},
        {"wifi true without an SSID",
         [](World&, tarnu::ScanEnv& e) {
             e.extras->wifi_status = [] { return tarnuextra::WifiStatus{true, false, std::nullopt, std::nullopt, std::nullopt}; };
         },
         no_ssid},
        {"the Wi-Fi reader fails",
         [](World&, tarnu::ScanEnv& e) {
             e.extras->wifi_status = []() -> std::expected<tarnuextra::WifiStatus, tarnuextra::Error> {
                 return std::unexpected(tarnuextra::Error::io(std::make_error_code(std::errc::permission_denied)));
             };
         },
         R"({"code":5,"message":"Device info error: Permission denied"})"},
        {"the MAC listing fails",
         [](World&, tarnu::ScanEnv& e) {
             e.mac_addresses = [] { return std::expected<std::vector<std::string>, std::string>(std::unexpect, "no interfaces"); };
         },
         R"({"code":5,"message":"Device info error: Failed to get MACs: no interfaces"})"},
        {"the plug-in is not registered", [](World&, tarnu::ScanEnv& e) { e.extras.reset(); },
         R"({"code":5,"message":"Device info error: state not managed: tarnuextra::Tarnuextra"})"},
        {"the portal refuses the scan",
         [](World& s, tarnu::ScanEnv&) {
             // Both endpoints are set, so either kind of scan sends its request and gets the
             // refusal.
             s.set_reply("devicegroup", 401, R"({"message":"Token is not active"})");
             s.set_reply("scan", 401, R"({"message":"Token is not active"})");
         },
         R"({"code":3,"message":"API error: Token is not active"})", true},
        {"the portal answers HTML",
         [](World& s, tarnu::ScanEnv&) {
             // The HTML body cannot be read as an error object, so the message gives only the
             // status line.
             s.set_reply("devicegroup", 502, "<html></html>");
             s.set_reply("scan", 502, "<html></html>");
         },
         R"({"code":3,"message":"API error: Failed to parse error response: 502 Bad Gateway"})", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const bool refreshing : {false, true}) {
            SCOPED_TRACE(refreshing ? "refresh_scan" : "first_scan");
            // A fresh World per run keeps one case's arrangement from leaking into the next.
            World w;
            // A cooldown mark that must survive every failure. At 1'000'000 - 7 seconds the
            // unforced refresh is not held back by it.
            w.last_refresh = 7;
            auto e = w.env();
            c.arrange(w, e);
            const auto got = refreshing ? outcome(w.refresh(e, false)) : outcome(w.first(e));
            EXPECT_EQ(got, c.error);
            // Counts only the endpoint of the scan kind being run.
            const auto posted = w.requests_to(refreshing ? "/v1/sensor/scan" : "/v1/sensor/tauri/devicegroup").size();
            EXPECT_EQ(posted, c.posts ? 1u : 0u);
            EXPECT_EQ(w.last_refresh.load(), 7u);
        }
    }
}

// After a fetch that yields no ID, the next scan asks again.
TEST_F(Scans, NoInstallationIdIsFetchedAgainByTheNextScan) {
    // A reply without installation_id stores nothing, so each later scan fetches it again.
    set_reply("metadata", 200, "{}");
    EXPECT_EQ(first().error().code(), 4);
    EXPECT_EQ(refresh().error().code(), 4);
    set_reply("metadata", 200, R"({"installation_id":"late"})");
    ASSERT_TRUE(refresh());
    // Three fetches: the failed first scan, the failed refresh and the successful one. The failed
    // refresh left last_refresh at 0, so the third scan was not on cooldown.
    EXPECT_EQ(requests_to("/v1/user/metadata").size(), 3u);
    ASSERT_EQ(requests_to("/v1/sensor/scan").size(), 1u);
    EXPECT_NE(requests_to("/v1/sensor/scan")[0].body.find(R"("installation_id":"late")"), std::string::npos);
}

TEST_F(Scans, RefreshCooldownCountsFromTheLastSuccessfulStart) {
    core_test::LogCapture logs;
    const std::int64_t t0 = 1'000'000;
    struct Step {
        std::string name;
        std::int64_t clock;  // seconds since the epoch
        bool force;
        bool posts;
        std::uint64_t last_after;
        std::function<void(World&)> arrange = nullptr;
    };
    // The cooldown is 300 s. t0+299 is held back, and t0+300 goes ahead. A forced scan restarts it
    // at t0+301, so t0+600 is held back. A clock behind the last start goes ahead. A failed scan
    // keeps the old mark of t0-5000, so the retry at the same second still goes ahead.
    const Step steps[] = {
        {"the first after start-up", t0, false, true, t0},
        {"299 s later", t0 + 299, false, false, t0},
        {"300 s later", t0 + 300, false, true, t0 + 300},
        {"forced 1 s later", t0 + 301, true, true, t0 + 301},
        {"the forced one restarted the cooldown", t0 + 301 + 299, false, false, t0 + 301},
        {"a clock set back behind the last start", t0 - 5000, false, true, t0 - 5000},
        {"a failure 300 s later", t0 - 4700, false, true, t0 - 5000,
         [](World& w) { w.set_reply("scan", 500, R"({"message":"down"})"); }},
        {"the retry at once", t0 - 4700, false, true, t0 - 4700, [](World& w) { w.set_reply("scan", 200, R"({"modified":false})"); }},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        // An arrangement stays in force for the steps after it; the last step's arrangement undoes
        // the failure set by the one before it.
        if (step.arrange) step.arrange(*this);
        now = step.clock;
        logs.clear();
        portal.clear_requests();
        const auto got = refresh(step.force);
        EXPECT_EQ(requests_to("/v1/sensor/scan").size(), step.posts ? 1u : 0u);
        EXPECT_EQ(last_refresh.load(), step.last_after);
        // Only skipped steps check the result, since the failing step's error is expected.
        if (step.posts) continue;
        // Skipped: false, one log line, and nothing else touched.
        ASSERT_TRUE(got);
        EXPECT_FALSE(*got);
        EXPECT_EQ(portal.request_count(), 0u);
        EXPECT_EQ(logs.lines(), std::vector<std::string>{"info tarnu_lib Refresh scan on cooldown"});
    }
    // Six steps post, and each ran the Wi-Fi profiler once; the two skipped steps ran none.
    EXPECT_EQ(profiler_runs().size(), 6u) << "a skipped scan runs no profiler";
}

TEST_F(Scans, AClockBeforeTheEpochReadsAsZero) {
    // The clock reads as 0 seconds, and last_refresh is also 0.
    now = -10;
    // 0 - 0 is below the cooldown: every unforced scan is held back...
    EXPECT_EQ(refresh(false), false);
    EXPECT_EQ(portal.request_count(), 0u);
    // ...and a forced one goes ahead and stores 0.
    last_refresh = 5;
    EXPECT_EQ(refresh(true), true);
    EXPECT_EQ(last_refresh.load(), 0u);

    using std::chrono::system_clock;
    // -500 ms is clamped to 0, and 1999 ms is cut down to 1 whole second.
    EXPECT_EQ(tarnu::seconds_since_epoch(system_clock::time_point(std::chrono::milliseconds(-500))), 0u);
    EXPECT_EQ(tarnu::seconds_since_epoch(system_clock::time_point(std::chrono::milliseconds(1999))), 1u);
}

TEST(ScanRecords, GroupNameAndKeyOrder) {
    using tarnuextra::DesktopInfo;
    using tarnuextra::DeviceInfo;
    using tarnuextra::MobileInfo;
    // An empty or missing desktop name and an empty mobile device name each fall back to an
    // "Unknown … device" name for their kind.
    const std::pair<DeviceInfo, std::string> names[] = {
        {DeviceInfo{DesktopInfo{.name = "Ana's Mac"}}, "Ana's Mac"},
        {DeviceInfo{DesktopInfo{.name = ""}}, "Unknown desktop device"},
        {DeviceInfo{DesktopInfo{}}, "Unknown desktop device"},
        {DeviceInfo{MobileInfo{"Pixel 8", "", ""}}, "Pixel 8"},
        {DeviceInfo{MobileInfo{"", "m", "g"}}, "Unknown mobile device"},
    };
    // The device record's JSON is printed beside any mismatch.
    for (const auto& [info, name] : names) EXPECT_EQ(tarnu::group_name(info), name) << ojson(info).dump();

    // A list of addresses, when a record carries one, goes where the portal expects it.
    const tarnu::FirstScanRequest first{"g", DeviceInfo{MobileInfo{"d", "m", "x"}}, std::vector<std::string>{"10.0.0.2"}, "s", "i",
                                        std::nullopt};
    // The ip list comes right after the device spec. The nullopt last field leaves no device_macs
    // key at all.
    EXPECT_EQ(ojson(first).dump(),
              R"({"group_name":"g","custom_device_spec":{"type":"mobile","device":"d","model":"m","manufacturer":"x"},)"
              R"("ip":["10.0.0.2"],"ssid":"s","installation_id":"i"})");
    const tarnu::RefreshScanRequest refresh{std::vector<std::string>{}, "s", "i", std::vector<std::string>{"m"}};
    // An empty ip list is still written out, as "ip":[].
    EXPECT_EQ(ojson(refresh).dump(), R"({"ip":[],"ssid":"s","installation_id":"i","device_macs":["m"]})");
}

}  // namespace
