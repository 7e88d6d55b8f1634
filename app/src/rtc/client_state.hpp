// What an rtc client shares with its callbacks, its description handling and its MAC
// reports: the candidate lists behind asynchronous mutexes, and the environment a client
// runs in. Any thread; the lists only through their mutexes.
#pragma once

#include "message.hpp"

#include <platform/webrtc/peer.hpp>
#include <shell/async/mutex.hpp>
#include <shell/runtime.hpp>

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tarnu::rtc {

using CandidateList = shell::async::Mutex<std::vector<IceCandidateInit>>;
using LocalCandidateList = shell::async::Mutex<std::vector<platform::webrtc::LocalCandidate>>;

inline constexpr std::chrono::seconds CLIENT_LIFETIME{120};

// The MAC under which an address is listed in the ARP table; blocks while tools run.
using MacLookup = std::function<std::expected<std::string, std::string>(const std::string& address)>;

struct RtcEnvironment {
    shell::Executor executor;  // the runtime: client tasks and callbacks
    shell::Executor blocking;  // the pool for blocking work (MAC lookups)
    MacLookup mac_lookup;
    std::chrono::steady_clock::duration lifetime = CLIENT_LIFETIME;
    // Extra local addresses for ICE; tests on loopback give 127.0.0.1.
    std::vector<std::string> local_addresses;
};

}  // namespace tarnu::rtc
