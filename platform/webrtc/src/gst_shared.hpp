// The state a PeerConnection shares with GStreamer's callbacks, for the files of the
// webrtcbin layer only. Members behind `m` are taken under it; any thread.
#pragma once

#include "platform/webrtc/peer.hpp"
#include "sdp_text.hpp"

#define GST_USE_UNSTABLE_API
#include <gst/gst.h>
#include <gst/webrtc/webrtc.h>

#include <boost/asio/post.hpp>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace platform::webrtc {

// ---------------------------------------------------------------------------------------
// Shared state: reached by trampolines through refcounted closure data. It never tears the
// pipeline down itself, so a GStreamer thread never ends a connection.

struct DataChannel::State {
    std::mutex m;
    GstWebRTCDataChannel* channel = nullptr;  // owned ref
    std::function<void()> on_open;
    std::function<void(std::string)> on_message;
    bool stack_open = false;
    bool open_delivered = false;
    bool gone = false;
    std::shared_ptr<PeerConnection::Shared> pc;
    std::vector<gulong> handlers;  // its signal connections
    ~State() {
        if (channel) g_object_unref(channel);
    }
};

struct PeerConnection::Shared : std::enable_shared_from_this<PeerConnection::Shared> {
    boost::asio::any_io_executor ex;
    GstElement* pipeline = nullptr;  // owned by PeerConnection's lifetime, released in ~PeerConnection
    GstElement* webrtc = nullptr;

    std::mutex stop_m;  // held for a whole stop, so the pipeline is never released mid-way
    std::mutex m;
    bool destroyed = false;  // the PeerConnection is gone: webrtc and pipeline are released
    std::function<void(std::optional<LocalCandidate>)> on_candidate;
    std::function<void(IceConnectionState)> on_ice;
    std::function<void(PeerConnectionState)> on_state;
    std::vector<std::weak_ptr<DataChannel::State>> channels;
    std::set<GstPromise*> pending;  // each holds our ref
    PeerConnectionState last_state = PeerConnectionState::unspecified;
    IceConnectionState last_ice = IceConnectionState::unspecified;
    bool transports_hooked = false;
    bool verified = false;
    bool failed = false;  // certificate mismatch: the connection was stopped
    bool stopped = false;
    std::optional<SessionDescription> local;   // as set through us
    std::optional<SessionDescription> remote;
    detail::SdpInfo local_info, remote_info;
    GstWebRTCDTLSTransport* dtls = nullptr;  // owned ref once hooked
    GstWebRTCICETransport* ice = nullptr;

    ~Shared() {
        if (dtls) g_object_unref(dtls);
        if (ice) g_object_unref(ice);
    }

    void post(std::function<void(Shared&)> work) {
        std::weak_ptr<Shared> weak = weak_from_this();
        boost::asio::post(ex, [weak, work = std::move(work)] {
            if (auto self = weak.lock()) work(*self);
        });
    }
};

namespace detail {

// Data handed to GStreamer's threads travels through GLib's own locking, which thread
// checkers cannot see: publish it before the hand-over and take it up after.
inline std::mutex publication;
inline void publish() { std::lock_guard lock(publication); }
inline void take_up() { std::lock_guard lock(publication); }
// Ends every handler: what it did happens before its closure data is released.
struct Handled {
    ~Handled() { publish(); }
};

// Closure data: a heap shared_ptr released by GLib once the handler can no longer run.
template <class T>
gpointer hold(const std::shared_ptr<T>& p) {
    auto* h = new std::shared_ptr<T>(p);
    publish();
    return h;
}
template <class T>
void release(gpointer data, GClosure*) {
    take_up();  // after every handler's read of it
    delete static_cast<std::shared_ptr<T>*>(data);
}
template <class T>
T& held(gpointer data) {
    std::lock_guard lock(publication);
    return **static_cast<std::shared_ptr<T>*>(data);
}

inline std::string gerror_text(const GError* e, std::string_view fallback) {
    return e && e->message ? std::string(e->message) : std::string(fallback);
}

// Hands the open of every channel to its callback once the peer is verified.
void deliver_opens(PeerConnection::Shared& s);
// Connects a channel's signals (open, close, text messages); disconnect before release.
void connect_channel(const std::shared_ptr<DataChannel::State>& c);
void disconnect_channel(DataChannel::State& c);

// Connects the connection's own signals and its bus handler.
void connect_signals(const std::shared_ptr<PeerConnection::Shared>& s);

}  // namespace detail

}  // namespace platform::webrtc
