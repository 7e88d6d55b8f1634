// Slow core commands leave the runtime free: four times as many mac_from_ip calls as
// there are cores, each with a ping that takes 2 s, and meanwhile an event round trip
// and a queue hand-off still finish before any of the slow calls does. A fake ping
// first on PATH (and a private network namespace) keeps every call local.
#include "commands.hpp"

#include <shell/async/queue.hpp>
#include <shell/testing/headless.hpp>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

void write_file(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// PATH holds only the fakes and the few real tools they use.
class SlowPing : public testing::Environment {
public:
    void SetUp() override {
        // The fixtures directory comes from TARNU_NETID_FIXTURES, and the fake tools sit in
        // fake-bin beside it.
        const fs::path fixtures = std::getenv("TARNU_NETID_FIXTURES");
        // The process id in the name keeps concurrent test runs from sharing a directory.
        root = fs::temp_directory_path() / ("slow-ping-" + std::to_string(::getpid()));
        fs::create_directories(root / "bin");
        fs::create_directories(root / "state");
        for (const char* tool : {"ping", "arp"}) {
            fs::copy_file(fixtures.parent_path() / "fake-bin" / tool, root / "bin" / tool);
            fs::permissions(root / "bin" / tool, fs::perms::owner_all);
        }
        // PATH is replaced entirely, so the real tools the fakes run are linked in by hand.
        for (const char* tool : {"sh", "cat", "sleep"}) fs::create_symlink(fs::path("/bin") / tool, root / "bin" / tool);
        // These files go in the state directory, which TARNU_FAKE_DIR points at.
        write_file(root / "state" / "ping.sleep", "2");
        write_file(root / "state" / "arp.out", read_file(fixtures / "arp-linux.txt"));
        ::setenv("PATH", (root / "bin").c_str(), 1);
        ::setenv("TARNU_FAKE_DIR", (root / "state").c_str(), 1);
    }
    void TearDown() override { fs::remove_all(root); }
    fs::path root;
};

// Registered during static initialization, so SetUp runs before any test; gtest owns the object.
const auto* const g_env = testing::AddGlobalTestEnvironment(new SlowPing);

// One sink for every slow call. It records when the first answer came, so the fast paths can be
// compared with it.
struct Answers final : shell::detail::ReplySink {
    void deliver(bool ok, nlohmann::ordered_json value) noexcept override {
        std::lock_guard lock(mutex);
        // A default time_point means no answer has arrived yet, so only the first answer sets it.
        if (first == Clock::time_point{}) first = Clock::now();
        // Stored as dumped JSON, so a text answer compares with its quotes, as at the end of the
        // test.
        results.emplace_back(ok, nlohmann::json(value).dump());
        cv.notify_all();
    }
    std::mutex mutex;
    std::condition_variable cv;
    Clock::time_point first{};
    std::vector<std::pair<bool, std::string>> results;
};

shell::Task<void> make_main(shell::AppHandle app) {
    shell::WindowConfig config;
    config.label = "main";
    auto creating = app.create_window(std::move(config));
    (void)co_await std::move(creating);
}

TEST(CommandsOffRuntime, SlowCallsLeaveEventsAndQueuesPrompt) {
    shell::Builder builder;
    builder.invoke_handler(&tarnu::command_table);
    auto app = shell::testing::build_headless(builder, shell::Context{});
    ASSERT_TRUE(app) << app.error();
    const auto handle = app->handle();
    // Blocks until the window exists, because listen needs it.
    boost::asio::co_spawn(handle.executor(), make_main(handle), boost::asio::use_future).get();
    auto window = handle.get_window("main");
    ASSERT_TRUE(window);

    // The round trip: "ping-ev" is answered natively with "pong-ev".
    std::promise<Clock::time_point> pong;
    // The weak handle keeps the listener from holding the application alive.
    window->listen("ping-ev", [weak = handle.weak()](const std::string&) {
        if (auto a = weak.lock()) (void)a->emit("pong-ev", 1);
    });
    window->listen("pong-ev", [&pong](const std::string&) { pong.set_value(Clock::now()); });

    // At least four calls, and four per core: enough to occupy every worker if command bodies ran
    // on the runtime itself.
    const std::size_t slow = 4 * std::max(1u, std::thread::hardware_concurrency());
    auto answers = std::make_shared<Answers>();
    const auto start = Clock::now();
    for (std::size_t i = 0; i < slow; ++i) {
        // As the dispatcher does: the command table runs on a runtime worker.
        boost::asio::post(handle.executor(), [handle, answers] {
            shell::Invoke inv{"mac_from_ip", {{"ip", "192.168.1.20"}, {"forcePing", true}}, {}, handle,
                              shell::Resolver(answers)};
            // A name the table does not take is rejected, so the answer count can still reach
            // slow.
            if (!tarnu::command_table(inv)) inv.resolver.reject("not taken");
        });
    }

    // Emitted after the slow calls were posted, so the round trip competes with them for the
    // runtime.
    ASSERT_TRUE(handle.emit("ping-ev", 0));
    auto [tx, rx] = shell::async::channel<int>(1);
    // The receiver records when the value arrived. The sender is spawned separately, so the
    // hand-off needs both tasks to be scheduled.
    auto receive = [](shell::async::Receiver<int> r) -> shell::Task<Clock::time_point> {
        (void)co_await r.recv();
        co_return Clock::now();
    };
    auto send = [](shell::async::Sender<int> s) -> shell::Task<void> { (void)co_await s.send(1); };
    auto handed = boost::asio::co_spawn(handle.executor(), receive(std::move(rx)), boost::asio::use_future);
    shell::spawn(handle.executor(), send(std::move(tx)), "send");

    auto pong_at = pong.get_future();
    ASSERT_EQ(pong_at.wait_for(30s), std::future_status::ready) << "the event round trip never finished";
    ASSERT_EQ(handed.wait_for(30s), std::future_status::ready) << "the queue hand-off never finished";
    {
        std::unique_lock lock(answers->mutex);
        // Waits up to 50 s for all slow answers, each of which includes the fake ping's 2 s.
        ASSERT_TRUE(answers->cv.wait_for(lock, 50s, [&] { return answers->results.size() == slow; }));
    }
    const auto ms = [&](Clock::time_point t) { return std::chrono::duration<double, std::milli>(t - start).count(); };
    const auto round_trip = pong_at.get();
    const auto hand_off = handed.get();
    std::printf("%zu slow calls; event round trip %.2f ms, queue hand-off %.2f ms, first slow answer %.0f ms, "
                "last %.0f ms\n",
                slow, ms(round_trip), ms(hand_off), ms(answers->first), ms(Clock::now()));
    // These two checks show that neither fast path waited for a slow call to finish.
    EXPECT_LT(round_trip, answers->first);
    EXPECT_LT(hand_off, answers->first);
    for (const auto& [ok, value] : answers->results) {
        EXPECT_TRUE(ok) << value;
        // Every call must answer the same MAC, as a JSON string.
        EXPECT_EQ(value, "\"a4:83:e7:01:02:03\"");
    }
}

}  // namespace
