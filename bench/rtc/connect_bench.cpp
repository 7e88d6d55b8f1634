// Offer -> data channel open -> first MAC message: our rtc client (through the router,
// answering a webrtcbin offerer) against Chromium answering Chromium, both on loopback.
// Run inside a private network namespace: scripts/in-netns build/bench/bench_rtc_connect
#include "chromium.hpp"
#include "network_identity.hpp"
#include "remote_peer.hpp"
#include "router.hpp"
#include "rtc_client.hpp"

#include <test_support/http_server.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

using namespace std::chrono_literals;
using namespace tarnu::rtc;
using Clock = std::chrono::steady_clock;

constexpr int rounds = 20;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

struct Figures {
    std::vector<double> open, first;
};

Figures ours() {
    platform::webrtc::warm_up();  // as the application does at start-up
    shell::Runtime rt(4);
    auto env = std::make_shared<RtcEnvironment>();
    env->executor = rt.executor();
    env->blocking = rt.blocking_executor();
    env->mac_lookup = [](const std::string& a) { return tarnu::mac_from_ip(a, false); };
    env->lifetime = 10s;
    env->local_addresses = {"127.0.0.1"};
    auto [tx, rx] = shell::async::channel<std::string>(SIGNAL_QUEUE_CAPACITY);
    auto [otx, orx] = shell::async::channel<Message>(SIGNAL_QUEUE_CAPACITY);
    shell::spawn(rt.executor(), webrtc_main(std::move(rx), otx, rtc_client_fn(env)), "router");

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
                if (auto* a = std::get_if<Answer>(&*m)) remote.set_answer(a->payload.sdp);
                else remote.add(std::get<Ice>(*m).payload.candidate);
            }
            std::this_thread::sleep_for(100us);
        }
        std::lock_guard l(remote.m);
        if (remote.received.empty()) continue;
        f.open.push_back(ms(remote.opened_at - t0));
        f.first.push_back(ms(remote.first_message_at - t0));
    }
    return f;
}

const char* chromium_page = R"HTML(<!doctype html><html><body><script>
const post = (path, v) => fetch(path, { method: "POST", body: JSON.stringify(v) });
async function round() {
  const a = new RTCPeerConnection(), b = new RTCPeerConnection();
  a.onicecandidate = (e) => e.candidate && b.addIceCandidate(e.candidate).catch(() => {});
  b.onicecandidate = (e) => e.candidate && a.addIceCandidate(e.candidate).catch(() => {});
  const da = a.createDataChannel("devicetodevice", { negotiated: true, id: 0, ordered: true });
  const db = b.createDataChannel("devicetodevice", { negotiated: true, id: 0, ordered: true });
  db.onopen = () => db.send('{"mac":"02:00:5e:10:00:01"}');
  const offer = await a.createOffer();
  await a.setLocalDescription(offer);
  const t0 = performance.now();
  let open = 0;
  const done = new Promise((resolve) => {
    da.onopen = () => { open = performance.now() - t0; };
    da.onmessage = () => resolve(performance.now() - t0);
  });
  await b.setRemoteDescription(offer);
  const answer = await b.createAnswer();
  await b.setLocalDescription(answer);
  await a.setRemoteDescription(answer);
  const first = await done;
  a.close(); b.close();
  return { open, first };
}
(async () => {
  const media = await navigator.mediaDevices.getUserMedia({ audio: true });
  media.getTracks().forEach((t) => t.stop());
  const out = [];
  for (let i = 0; i < %ROUNDS%; ++i) out.push(await round());
  post("/result", out);
})().catch((e) => post("/result", String(e)));
</script></body></html>)HTML";

Figures chromium() {
    test_support::HttpServer server;
    std::mutex m;
    std::optional<std::string> result;
    std::string page = chromium_page;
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
        rtc_test::Chromium browser(server.url("/"));
        const auto deadline = Clock::now() + 60s;
        for (;;) {
            {
                std::lock_guard l(m);
                if (result) break;
            }
            if (Clock::now() > deadline) return f;
            std::this_thread::sleep_for(10ms);
        }
    }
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

}  // namespace

int main() {
    ::setenv("PATH", (std::string(TARNU_FAKE_ARP_DIR) + ":" + std::getenv("PATH")).c_str(), 1);
    const Figures o = ours();
    const Figures c = chromium();
    if (o.first.empty() || c.first.empty()) {
        std::fprintf(stderr, "a side produced no figures (ours %zu, chromium %zu rounds)\n", o.first.size(), c.first.size());
        return 1;
    }
    std::printf("rounds: ours %zu, chromium %zu (median, ms from the offer being handed over)\n", o.first.size(),
                c.first.size());
    std::printf("ours:     open %.1f  first MAC message %.1f  (first round: %.1f)\n", median(o.open), median(o.first),
                o.first.front());
    std::printf("chromium: open %.1f  first message %.1f\n", median(c.open), median(c.first));
    std::printf("ratio ours/chromium: open %.2f  first message %.2f\n", median(o.open) / median(c.open),
                median(o.first) / median(c.first));
    return 0;
}
