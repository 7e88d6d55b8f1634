// Offer -> data channel open -> first MAC message: our rtc client (through the router)
// answering a webrtcbin offerer and a Chromium offerer, against Chromium answering
// Chromium, all on loopback.
// Run inside a private network namespace: scripts/in-netns build/bench/bench_rtc_connect
#include "chromium.hpp"
#include "network_identity.hpp"
#include "remote_peer.hpp"
#include "router.hpp"
#include "rtc_client.hpp"

#include <test_support/http_server.hpp>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <thread>
#include <cstdio>
#include <cstdlib>

namespace {

using namespace std::chrono_literals;
using namespace tarnu::rtc;
using Clock = std::chrono::steady_clock;

// Rounds per side; each side's figures are medians over its successful rounds.
constexpr int rounds = 20;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Takes its own copy to sort it. For an even count it picks the upper middle: 20 values give index
// 10.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Per-round milliseconds from the offer being handed over until the data channel opens and until
// the first message arrives.
struct Figures {
    std::vector<double> open, first;
};

// Our side as the application runs it: the router and an rtc client per offerer.
struct Ours {
    // Declared first, so the runtime is built before the channels and destroyed after them.
    shell::Runtime rt{4};
    shell::async::Sender<std::string> tx;
    MessageReceiver orx;
    Ours() {
        platform::webrtc::warm_up();  // as the application does at start-up
        auto env = std::make_shared<RtcEnvironment>();
        env->executor = rt.executor();
        env->blocking = rt.blocking_executor();
        // The router's clients look up a peer's MAC by its address, passing false as the second
        // argument.
        env->mac_lookup = [](const std::string& a) { return tarnu::mac_from_ip(a, false); };
        env->lifetime = 10s;
        env->local_addresses = {"127.0.0.1"};
        // tx carries payload texts into the router; orx receives the answers and ICE messages the
        // router sends back.
        auto [t, rx] = shell::async::channel<std::string>(SIGNAL_QUEUE_CAPACITY);
        auto [otx, o] = shell::async::channel<Message>(SIGNAL_QUEUE_CAPACITY);
        tx = std::move(t);
        orx = std::move(o);
        // The router runs on the runtime for the whole life of Ours, with a client made by
        // rtc_client_fn for each offerer.
        shell::spawn(rt.executor(), webrtc_main(std::move(rx), otx, rtc_client_fn(env)), "router");
    }
};

// Each round uses a fresh remote peer under a new target name, "b0" to "b19". Candidates are
// handed over before the offer, and replies are polled every 100 µs for up to 10 s.
Figures ours_with_webrtcbin() {
    Ours ours;
    auto& rt = ours.rt;
    auto& tx = ours.tx;
    auto& orx = ours.orx;
    Figures f;
    for (int i = 0; i < rounds; ++i) {
        rtc_test::RemotePeer remote(rt);
        auto offer = remote.offer();
        const std::string target = "b" + std::to_string(i);
        const auto t0 = Clock::now();
        for (auto& c : remote.candidate_inits()) (void)tx.try_send(write_message(Ice{{"app", target, "m", c}}));
        (void)tx.try_send(write_message(Offer{{"app", target, "m", offer}}));
        const auto deadline = t0 + 10s;
        while (remote.texts().empty() && Clock::now() < deadline) {
            while (auto m = orx.try_recv()) {
                // Any message that is not an Answer is taken as Ice; std::get throws if it is
                // something else.
                if (auto* a = std::get_if<Answer>(&*m)) remote.set_answer(a->payload.sdp);
                else remote.add(std::get<Ice>(*m).payload.candidate);
            }
            std::this_thread::sleep_for(100us);
        }
        // Reads the peer's recorded times under its own mutex.
        std::lock_guard l(remote.m);
        // A round that timed out adds no figures, so it cannot pull the medians; print reports how
        // many rounds succeeded.
        if (remote.received.empty()) continue;
        f.open.push_back(ms(remote.opened_at - t0));
        f.first.push_back(ms(remote.first_message_at - t0));
    }
    return f;
}

// The pages share their head (posting, timing a channel from now) and their tail (media
// permission, so that loopback host candidates are offered; the rounds; the figures).
const char* page_head = R"HTML(<!doctype html><html><body><script>
const post = (path, v) => fetch(path, { method: "POST", body: JSON.stringify(v) });
function timed(channel) {
  const t0 = performance.now();
  let open = 0;
  channel.onopen = () => { open = performance.now() - t0; };
  const result = new Promise((resolve) => {
    channel.onmessage = () => resolve({ open, first: performance.now() - t0 });
  });
  return { result };
}
)HTML";

// %ROUNDS% is filled in by run_chromium. The tail posts either the array of per-round results or
// the error text to /result.
const char* page_tail = R"HTML((async () => {
  const media = await navigator.mediaDevices.getUserMedia({ audio: true });
  media.getTracks().forEach((t) => t.stop());
  const out = [];
  for (let i = 0; i < %ROUNDS%; ++i) out.push(await round(i));
  post("/result", out);
})().catch((e) => post("/result", String(e)));
</script></body></html>)HTML";

// Chromium answering Chromium in one page.
const char* chromium_round = R"HTML(async function round(i) {
  const a = new RTCPeerConnection(), b = new RTCPeerConnection();
  a.onicecandidate = (e) => e.candidate && b.addIceCandidate(e.candidate).catch(() => {});
  b.onicecandidate = (e) => e.candidate && a.addIceCandidate(e.candidate).catch(() => {});
  const da = a.createDataChannel("devicetodevice", { negotiated: true, id: 0, ordered: true });
  const db = b.createDataChannel("devicetodevice", { negotiated: true, id: 0, ordered: true });
  db.onopen = () => db.send('{"mac":"02:00:5e:10:00:01"}');
  const offer = await a.createOffer();
  await a.setLocalDescription(offer);
  const timing = timed(da);
  await b.setRemoteDescription(offer);
  const answer = await b.createAnswer();
  await b.setLocalDescription(answer);
  await a.setRemoteDescription(answer);
  const result = await timing.result;
  a.close(); b.close();
  return result;
}
)HTML";

// Offers from Chromium, answered by us through the router; signalling over the loopback
// server (the page long-polls for our messages).
const char* offerer_round = R"HTML(async function round(i) {
  const from = "c" + i;
  const a = new RTCPeerConnection();
  const da = a.createDataChannel("devicetodevice", { negotiated: true, id: 0, ordered: true });
  a.onicecandidate = (e) => e.candidate &&
    post("/to-app", { type: "newIceCandidate", to: "app", from, mode: "web", candidate: e.candidate.toJSON() });
  const offer = await a.createOffer();
  await a.setLocalDescription(offer);
  const timing = timed(da);
  post("/to-app", { type: "offer", to: "app", from, mode: "web", sdp: { type: offer.type, sdp: offer.sdp } });
  let finished = false;
  timing.result.then(() => { finished = true; });
  const early = [];
  while (!finished) {
    const list = await (await fetch("/to-browser?t=" + from)).json();
    for (const m of list) {
      if (m.type === "answer") {
        await a.setRemoteDescription(m.sdp);
        for (const c of early.splice(0)) await a.addIceCandidate(c);
      } else if (a.remoteDescription) await a.addIceCandidate(m.candidate);
      else early.push(m.candidate);
    }
  }
  const result = await timing.result;
  a.close();
  return result;
}
)HTML";

// Runs a page of `round_js` rounds in headless Chromium; `extra` adds handlers.
Figures run_chromium(const char* round_js, const std::function<void(test_support::HttpServer&)>& extra) {
    // Guards result, which the server's handler writes while this thread polls it.
    std::mutex m;
    std::optional<std::string> result;
    test_support::HttpServer server;  // after what its handlers touch: it stops first
    extra(server);
    std::string page = std::string(page_head) + round_js + page_tail;
    // 8 is the length of "%ROUNDS%", so exactly the marker is replaced.
    page.replace(page.find("%ROUNDS%"), 8, std::to_string(rounds));
    server.handle("/", [&](const test_support::Request&) {
        test_support::Response r;
        r.content_type = "text/html; charset=utf-8";
        r.body = page;
        return r;
    });
    server.handle("/result", [&](const test_support::Request& r) {
        std::lock_guard l(m);
        result = r.body;
        return test_support::Response{};
    });
    Figures f;
    {
        // The browser sits in its own scope, so it is closed before the result is parsed or
        // returned.
        rtc_test::Chromium browser(server.url("/"));
        const auto deadline = Clock::now() + 60s;
        for (;;) {
            {
                std::lock_guard l(m);
                if (result) break;
            }
            // After 60 s without a result this returns empty figures, and main then reports a side
            // with no figures.
            if (Clock::now() > deadline) return f;
            std::this_thread::sleep_for(10ms);
        }
    }
    // Parses without exceptions. A non-array, such as the error string the page's catch posts, is
    // printed and yields empty figures.
    auto j = nlohmann::json::parse(*result, nullptr, false);
    if (!j.is_array()) {
        std::fprintf(stderr, "chromium: %s\n", result->c_str());
        return f;
    }
    for (auto& r : j) {
        f.open.push_back(r["open"].get<double>());
        f.first.push_back(r["first"].get<double>());
    }
    return f;
}

// Runs the browser as offerer against Ours. A relay thread moves the router's outgoing messages
// into per-target lists and wakes the long polls waiting for them.
Figures ours_with_chromium() {
    Ours ours;
    std::mutex m;
    std::condition_variable cv;
    std::map<std::string, std::vector<nlohmann::json>> to_browser;  // by target
    std::atomic<bool> stop{false};
    std::thread relay([&] {
        while (!stop) {
            while (auto msg = ours.orx.try_recv()) {
                std::lock_guard l(m);
                // Files each message under its payload's "to" field, whatever its kind, as JSON
                // ready for the page.
                to_browser[std::visit([](auto& v) { return v.payload.to; }, *msg)].push_back(message_json(*msg));
                cv.notify_all();
            }
            std::this_thread::sleep_for(100us);
        }
    });
    Figures f = run_chromium(offerer_round, [&](test_support::HttpServer& server) {
        server.handle("/to-app", [&](const test_support::Request& r) {
            (void)ours.tx.try_send(r.body);
            return test_support::Response{};
        });
        server.handle("/to-browser", [&](const test_support::Request& r) {
            // The query "t=c3" yields target "c3".
            const std::string target = r.query.substr(r.query.find('=') + 1);
            std::unique_lock l(m);
            // Waits up to 200 ms for something for this target. If nothing arrives it answers with
            // an empty list and the page polls again.
            cv.wait_for(l, 200ms, [&] { return !to_browser[target].empty(); });
            test_support::Response out;
            out.content_type = "application/json";
            // exchange empties the target's list, so each message is delivered to the page once.
            out.body = nlohmann::json(std::exchange(to_browser[target], {})).dump();
            return out;
        });
    });
    stop = true;
    // The thread must be joined before it is destroyed; destroying a joinable std::thread calls
    // std::terminate.
    relay.join();
    return f;
}

// Prints both medians and the successful round count, plus the first round's first-message time on
// its own.
void print(const char* name, const Figures& f) {
    std::printf("%-28s open %5.1f  first message %5.1f  (rounds %zu, first round %.1f)\n", name, median(f.open),
                median(f.first), f.first.size(), f.first.empty() ? 0.0 : f.first.front());
}

}  // namespace

int main() {
    ::setenv("PATH", (std::string(TARNU_FAKE_ARP_DIR) + ":" + std::getenv("PATH")).c_str(), 1);
    const Figures ow = ours_with_webrtcbin();
    const Figures oc = ours_with_chromium();
    const Figures c = run_chromium(chromium_round, [](test_support::HttpServer&) {});
    // The ratios below would divide by a zero median if any side had no rounds.
    if (ow.first.empty() || oc.first.empty() || c.first.empty()) {
        std::fprintf(stderr, "a side produced no figures\n");
        return 1;
    }
    std::printf("median ms from the offer being handed over to the answering side\n");
    print("ours, webrtcbin offering", ow);
    print("ours, Chromium offering", oc);
    print("Chromium answering Chromium", c);
    // A ratio above 1 means ours is slower: a 30 ms median against 20 ms prints 1.50.
    std::printf("ratio ours (Chromium offering) / Chromium: open %.2f  first message %.2f\n",
                median(oc.open) / median(c.open), median(oc.first) / median(c.first));
    return 0;
}
