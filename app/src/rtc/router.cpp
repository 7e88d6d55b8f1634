/*
 * Routes signalling payloads to one task per remote target. `webrtc_main` parses each text and
 * uses its "from" as the key. On the first message from a target it creates a bounded queue,
 * spawns `target_task` to run `rtc_client` over it, and records the sending end in a shared map;
 * later messages from that target go into the same queue. When the client ends, `target_task` logs
 * any failure and removes the entry, so the next message from that target starts a new client. The
 * loop ends when the payload receiver closes.
 */
#include "router.hpp"

#include <shell/async/mutex.hpp>
#include <shell/log.hpp>

#include <boost/asio/this_coro.hpp>

#include <map>
#include <memory>
#include <utility>

namespace tarnu::rtc {

namespace {

using TargetMap = shell::async::Mutex<std::map<std::string, MessageSender>>;

shell::Task<void> target_task(std::string target, std::string own_id, MessageReceiver messages,
                              MessageSender outgoing, std::shared_ptr<TargetMap> targets, RtcClientFn rtc_client) {
    // Default-constructed, the outcome is success; it is logged only if the client returned an
    // error.
    std::expected<void, Failure> outcome;
    {
        // The client's frame (and with it the queue's receiving end) is gone when this
        // scope ends, before the failure line and the removal.
        auto run = rtc_client(target, std::move(own_id), std::move(messages), std::move(outgoing));
        outcome = co_await std::move(run);
    }
    if (!outcome) shell::log::error(log_target, "Error in rtc client: {}", outcome.error().message);
    {
        // This waits for the same lock `webrtc_main` holds while sending, so the entry cannot
        // vanish between its lookup and its send.
        auto map = co_await targets->lock();
        map->erase(target);
    }
    shell::log::info(log_target, "Removed target {}", target);
}

}  // namespace

shell::Task<void> webrtc_main(shell::async::Receiver<std::string> payloads, MessageSender outgoing,
                              RtcClientFn rtc_client) {
    // Target tasks are spawned on the executor this loop runs on.
    const auto ex = co_await boost::asio::this_coro::executor;
    auto targets = std::make_shared<TargetMap>();
    for (;;) {
        std::optional<std::string> text = co_await payloads.recv();
        if (!text) co_return;
        shell::log::info(log_target, "Received message: {}", *text);
        auto message = read_message(*text);
        if (!message) continue;  // unreadable payloads leave no further trace
        std::string target = message_from(*message);

        // The lock is held through lookup, spawn, insert and send.
        auto map = co_await targets->lock();
        auto entry = map->find(target);
        if (entry == map->end()) {
            shell::log::info(log_target, "Creating channel for target {}", target);
            auto [tx, rx] = shell::async::channel<Message>(SIGNAL_QUEUE_CAPACITY);
            // The own id is taken from the first message's "to"; the router ignores "to" on later
            // messages.
            auto task = target_task(target, message_to(*message), std::move(rx), outgoing, targets, rtc_client);
            shell::spawn(ex, std::move(task), "rtc target task");
            entry = map->emplace(target, std::move(tx)).first;
        }
        // Held across the wait while the target's queue is full.
        auto put = entry->second.send(std::move(*message));
        auto sent = co_await std::move(put);
        // On a failed send the message is dropped after this log line, and the loop goes on.
        if (!sent) shell::log::error(log_target, "Error sending message to target channel: {}", sent.error().message());
    }
}

}  // namespace tarnu::rtc
