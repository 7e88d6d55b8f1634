/*
 * Reports the MAC address behind each remote candidate added so far. Under the list's lock, each
 * candidate text is parsed for its address, the lookup runs on the blocking executor, and the
 * outcome is written as a one-member JSON object and sent on the data channel. A failed send is
 * only logged and the loop moves on. A candidate that does not parse ends the report with a
 * `Failure`.
 */
#include "mac_report.hpp"

#include <platform/webrtc/candidate.hpp>
#include <shell/blocking.hpp>
#include <shell/log.hpp>

#include <nlohmann/json.hpp>

namespace tarnu::rtc {

std::string write_mac_message(const MacMessage& m) {
    // `ordered_json` keeps "mac" before "error" when both are set; an empty `MacMessage` gives
    // "{}".
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    if (m.mac) j["mac"] = *m.mac;
    if (m.error) j["error"] = *m.error;
    return j.dump();
}

shell::Task<std::expected<void, Failure>> send_mac_through_data_channel(
    std::shared_ptr<platform::webrtc::DataChannel> channel, std::shared_ptr<CandidateList> added_remote_candidates,
    MacLookup lookup, shell::Executor blocking) {
    // The list stays locked across every blocking lookup, so no candidate can be added while the
    // report runs.
    auto list = co_await added_remote_candidates->lock();
    for (const IceCandidateInit& candidate : *list) {
        // The text as stored: a leading "candidate:" stays part of the foundation.
        auto fields = platform::webrtc::parse_candidate(candidate.candidate);
        if (!fields) co_return std::unexpected(Failure{fields.error().message, std::nullopt});
        std::string address = fields->address;
        // `lookup` is captured by reference, which holds because it lives in this coroutine's
        // frame until the awaited work finishes; `address` is copied in.
        auto work = [&lookup, address] { return lookup(address); };
        auto lookup_op = shell::run_blocking(blocking, work);
        std::expected<std::string, std::string> mac = co_await std::move(lookup_op);
        MacMessage message;
        // A lookup error becomes the "error" member instead of failing the report.
        if (mac) message.mac = std::move(*mac);
        else message.error = std::move(mac.error());
        const std::string text = write_mac_message(message);
        shell::log::info(log_target, "Sending mac message: {}", text);
        if (auto sent = channel->send(text); !sent)
            shell::log::error(log_target, "Couldn't send mac message: {}", sent.error().message);
    }
    co_return std::expected<void, Failure>{};
}

}  // namespace tarnu::rtc
