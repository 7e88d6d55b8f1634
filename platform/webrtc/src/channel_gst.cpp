// Data channels of a webrtcbin connection: opening gated on the verified peer, text
// messages both ways. Trampolines run on GStreamer threads and only record or hand on.
#include "gst_shared.hpp"

namespace platform::webrtc {

using namespace detail;

namespace {

// Fires on_open at most once, and only when the stack has reported open, the channel is not gone
// and a callback is set. The call happens outside the lock, so the callback may use send or
// is_open, which take c.m.
void deliver_open(DataChannel::State& c) {
    std::function<void()> cb;
    {
        std::lock_guard lock(c.m);
        if (!c.stack_open || c.open_delivered || c.gone || !c.on_open) return;
        // The flag is set under the lock, so concurrent deliver_opens runs cannot both fire the
        // callback.
        c.open_delivered = true;
        cb = std::exchange(c.on_open, nullptr);  // once: also drops what it held
    }
    cb();
}

}  // namespace

// Does nothing until verify_certificate has set verified, or after a failure. Live channels are
// collected under the connection lock and expired ones skipped. Delivery then runs without that
// lock, because it takes each channel's own lock and runs user code.
void detail::deliver_opens(PeerConnection::Shared& s) {
    std::vector<std::shared_ptr<DataChannel::State>> channels;
    {
        std::lock_guard lock(s.m);
        if (!s.verified || s.failed) return;
        for (auto& w : s.channels)
            if (auto c = w.lock()) channels.push_back(std::move(c));
    }
    for (auto& c : channels) deliver_open(*c);
}

namespace {

// Only records the open. Delivery moves to the executor, and post drops the work if the connection
// state has already gone.
void on_channel_open(GObject*, gpointer data) {
    Handled handled;
    auto& c = held<DataChannel::State>(data);
    {
        std::lock_guard lock(c.m);
        c.stack_open = true;
    }
    // Delivered only once the remote certificate is verified.
    if (c.pc) c.pc->post(deliver_opens);
}

// The callback is copied under the lock and run outside it, on a GStreamer thread. A null text is
// dropped.
void on_channel_message(GObject*, gchar* text, gpointer data) {
    Handled handled;
    auto& c = held<DataChannel::State>(data);
    std::function<void(std::string)> cb;
    {
        std::lock_guard lock(c.m);
        cb = c.on_message;
    }
    if (cb && text) cb(text);
}

// After this, is_open and send fail. The callbacks themselves stay registered.
void on_channel_close(GObject*, gpointer data) {
    Handled handled;
    auto& c = held<DataChannel::State>(data);
    std::lock_guard lock(c.m);
    c.gone = true;
}

}  // namespace

// Each handler gets its own heap shared_ptr as closure data, freed by release when GLib drops the
// handler. The state therefore outlives any handler that can still run. The ids are kept for
// disconnect_channel.
void detail::connect_channel(const std::shared_ptr<DataChannel::State>& c) {
    auto connect = [&](const char* signal, GCallback cb) {
        c->handlers.push_back(
            g_signal_connect_data(c->channel, signal, cb, hold(c), release<DataChannel::State>, GConnectFlags{}));
    };
    connect("on-open", G_CALLBACK(on_channel_open));
    connect("on-close", G_CALLBACK(on_channel_close));
    connect("on-message-string", G_CALLBACK(on_channel_message));
}

void detail::disconnect_channel(DataChannel::State& c) {
    // exchange empties the list first, so a second call disconnects nothing.
    for (gulong id : std::exchange(c.handlers, {})) g_signal_handler_disconnect(c.channel, id);
}

DataChannel::DataChannel(std::shared_ptr<State> state) : m_state(std::move(state)) {}
DataChannel::~DataChannel() = default;

// The post covers a callback registered after the open and the verification have both happened.
// Otherwise whichever of them comes later delivers it.
void DataChannel::on_open(std::function<void()> callback) {
    {
        std::lock_guard lock(m_state->m);
        m_state->on_open = std::move(callback);
    }
    if (m_state->pc) m_state->pc->post(deliver_opens);
}

void DataChannel::on_message(std::function<void(std::string)> callback) {
    std::lock_guard lock(m_state->m);
    m_state->on_message = std::move(callback);
}

// Open here means the callback was delivered, which also requires the verified peer, not merely
// the stack's own open.
bool DataChannel::is_open() const {
    std::lock_guard lock(m_state->m);
    return m_state->open_delivered && !m_state->gone;
}

std::expected<void, Error> DataChannel::send(std::string_view text) {
    {
        std::lock_guard lock(m_state->m);
        // Sending before the channel is open raises a GLib critical in the stack.
        if (!m_state->open_delivered || m_state->gone) return std::unexpected(Error{"data channel is not open"});
    }
    GError* err = nullptr;
    // The stack takes a NUL-terminated C string, which a string_view need not be.
    const std::string copy(text);
    if (!gst_webrtc_data_channel_send_string_full(m_state->channel, copy.c_str(), &err)) {
        Error e{gerror_text(err, "send failed")};
        g_clear_error(&err);
        return std::unexpected(std::move(e));
    }
    return {};
}

}  // namespace platform::webrtc
