// webrtcbin behind PeerConnection. GStreamer calls the trampolines below on its own
// threads; they only record state and hand the rest to the configured executor.
#include "platform/webrtc/peer.hpp"

#include "gst_shared.hpp"

#include "platform/webrtc/candidate.hpp"

#include <gst/sdp/sdp.h>

#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <mutex>
#include <set>
#include <utility>
#include <variant>

namespace platform::webrtc {

namespace {

using Shared = PeerConnection::Shared;
using namespace detail;

// Drops a state equal to the last one delivered. After a certificate failure only Failed passes,
// so a later Connected or Closed from the stack cannot undo it. For example: failed set, Connected
// arrives and is dropped; the first Failed is delivered; a second Failed is dropped as a repeat.
void deliver_state(Shared& s, PeerConnectionState state) {
    std::function<void(PeerConnectionState)> cb;
    {
        std::lock_guard lock(s.m);
        if (s.failed && state != PeerConnectionState::failed) return;
        if (state == s.last_state) return;
        s.last_state = state;
        cb = s.on_state;
    }
    if (cb) cb(state);
}

// Any value not listed maps to unspecified; the same holds for map_ice.
PeerConnectionState map_state(GstWebRTCPeerConnectionState st) {
    switch (st) {
        case GST_WEBRTC_PEER_CONNECTION_STATE_NEW: return PeerConnectionState::new_;
        case GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTING: return PeerConnectionState::connecting;
        case GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED: return PeerConnectionState::connected;
        case GST_WEBRTC_PEER_CONNECTION_STATE_DISCONNECTED: return PeerConnectionState::disconnected;
        case GST_WEBRTC_PEER_CONNECTION_STATE_FAILED: return PeerConnectionState::failed;
        case GST_WEBRTC_PEER_CONNECTION_STATE_CLOSED: return PeerConnectionState::closed;
    }
    return PeerConnectionState::unspecified;
}

IceConnectionState map_ice(GstWebRTCICEConnectionState st) {
    switch (st) {
        case GST_WEBRTC_ICE_CONNECTION_STATE_NEW: return IceConnectionState::new_;
        case GST_WEBRTC_ICE_CONNECTION_STATE_CHECKING: return IceConnectionState::checking;
        case GST_WEBRTC_ICE_CONNECTION_STATE_CONNECTED: return IceConnectionState::connected;
        case GST_WEBRTC_ICE_CONNECTION_STATE_COMPLETED: return IceConnectionState::completed;
        case GST_WEBRTC_ICE_CONNECTION_STATE_FAILED: return IceConnectionState::failed;
        case GST_WEBRTC_ICE_CONNECTION_STATE_DISCONNECTED: return IceConnectionState::disconnected;
        case GST_WEBRTC_ICE_CONNECTION_STATE_CLOSED: return IceConnectionState::closed;
    }
    return IceConnectionState::unspecified;
}

// Stops all traffic and settles every pending operation. Executor only.
void stop_pipeline(Shared& s) {
    // stop_m serialises whole stops between the destructor and a failed verification, and the
    // stopped flag makes later calls return at once. Pending promises are swapped out under m, and
    // with_promise checks stopped under m, so no promise can join after this point. Interrupting a
    // promise runs its change function, which no longer finds it in pending and so leaves this
    // loop to drop the set's reference.
    std::lock_guard stopping(s.stop_m);
    std::set<GstPromise*> pending;
    {
        std::lock_guard lock(s.m);
        if (s.stopped) return;
        s.stopped = true;
        pending.swap(s.pending);
    }
    gst_element_set_state(s.pipeline, GST_STATE_NULL);
    for (GstPromise* p : pending) {
        gst_promise_interrupt(p);
        gst_promise_unref(p);
    }
}

// The remote peer's certificate must be the one its description announced.
void verify_certificate(Shared& s) {
    // Runs on the executor. It compares the DTLS remote certificate with the fingerprint of the
    // first media section of the remote description. It returns early once decided or before the
    // transports are hooked. A missing certificate or a remote description without media counts as
    // a mismatch.
    gchar* pem = nullptr;
    std::optional<std::string> expected;
    {
        std::lock_guard lock(s.m);
        if (s.verified || s.failed || !s.dtls) return;
        if (!s.remote_info.media.empty()) expected = s.remote_info.media.front().fingerprint;
    }
    g_object_get(s.dtls, "remote-certificate", &pem, nullptr);
    const bool ok = pem && expected && detail::fingerprint_matches(*expected, pem);
    g_free(pem);
    {
        std::lock_guard lock(s.m);
        if (ok) s.verified = true;
        else s.failed = true;
    }
    // A success immediately releases the open callbacks of channels the stack has already opened.
    if (ok) {
        deliver_opens(s);
        return;
    }
    // On failure, Failed is delivered first; it passes deliver_state because failed is already
    // set. Every channel is then marked gone so send refuses, and only then is the pipeline
    // stopped.
    deliver_state(s, PeerConnectionState::failed);
    {
        std::lock_guard lock(s.m);
        for (auto& w : s.channels)
            if (auto c = w.lock()) {
                std::lock_guard cl(c->m);
                c->gone = true;
            }
    }
    stop_pipeline(s);
}

// Runs on a GStreamer thread. Only the connected state matters, and verification is posted because
// it may stop the pipeline, which must not happen from a GStreamer thread.
void on_dtls_state(GObject* obj, GParamSpec*, gpointer data) {
    Handled handled;
    GstWebRTCDTLSTransportState st{};
    g_object_get(obj, "state", &st, nullptr);
    if (st == GST_WEBRTC_DTLS_TRANSPORT_STATE_CONNECTED) held<Shared>(data).post(verify_certificate);
}

void on_ice_state(GObject*, GParamSpec*, gpointer data) {
    Handled handled;
    // The state is read when the posted work runs, not when notified. Several quick changes may
    // therefore deliver only the latest, and repeats are dropped as in deliver_state.
    held<Shared>(data).post([](Shared& s) {
        GstWebRTCICEConnectionState st{};
        {
            std::lock_guard lock(s.m);
            if (!s.ice) return;
        }
        g_object_get(s.ice, "state", &st, nullptr);
        const IceConnectionState mapped = map_ice(st);
        std::function<void(IceConnectionState)> cb;
        {
            std::lock_guard lock(s.m);
            if (mapped == s.last_ice) return;
            s.last_ice = mapped;
            cb = s.on_ice;
        }
        if (cb) cb(mapped);
    });
}

// The transports exist once a description was applied; follow their states from then on.
void hook_transports(Shared& s) {
    {
        // Called after every successfully applied description. If there is no SCTP or DTLS
        // transport yet, it returns without marking, so a later description tries again. The
        // references g_object_get hands out are owned: sctp is released here, while dtls and ice
        // stay in Shared until ~Shared.
        std::lock_guard lock(s.m);
        if (s.transports_hooked) return;
    }
    GstWebRTCSCTPTransport* sctp = nullptr;
    g_object_get(s.webrtc, "sctp-transport", &sctp, nullptr);
    if (!sctp) return;
    GstWebRTCDTLSTransport* dtls = nullptr;
    g_object_get(sctp, "transport", &dtls, nullptr);
    g_object_unref(sctp);
    if (!dtls) return;
    GstWebRTCICETransport* ice = nullptr;
    g_object_get(dtls, "transport", &ice, nullptr);
    {
        std::lock_guard lock(s.m);
        s.transports_hooked = true;
        s.dtls = dtls;
        s.ice = ice;
    }
    auto self = s.shared_from_this();
    // Each connection holds its own reference to the shared state through hold, freed by release
    // once the handler is disconnected.
    g_signal_connect_data(dtls, "notify::state", G_CALLBACK(on_dtls_state), hold(self), release<Shared>, GConnectFlags{});
    if (ice)
        g_signal_connect_data(ice, "notify::state", G_CALLBACK(on_ice_state), hold(self), release<Shared>,
                              GConnectFlags{});
    // A state reached before the hook.
    GstWebRTCDTLSTransportState st{};
    g_object_get(dtls, "state", &st, nullptr);
    // If the notification also fires, the verified/failed check at the top of verify_certificate
    // absorbs the second run.
    if (st == GST_WEBRTC_DTLS_TRANSPORT_STATE_CONNECTED) s.post(verify_certificate);
}

// Runs on a GStreamer thread and calls the user's callback directly, without posting. A null or
// empty text becomes nullopt, the end of local candidates.
void on_ice_candidate(GstElement*, guint mline, gchar* text, gpointer data) {
    Handled handled;
    Shared& s = held<Shared>(data);
    std::function<void(std::optional<LocalCandidate>)> cb;
    {
        std::lock_guard lock(s.m);
        cb = s.on_candidate;
    }
    if (!cb) return;
    if (!text || !*text) {
        cb(std::nullopt);
        return;
    }
    cb(LocalCandidate{mline, text});
}

void on_webrtc_state(GObject*, GParamSpec*, gpointer data) {
    Handled handled;
    // The destroyed check and the extra reference are taken under the same lock the destructor
    // uses to release webrtc. The element therefore cannot be freed while its state is read.
    held<Shared>(data).post([](Shared& s) {
        GstElement* webrtc = nullptr;
        {
            std::lock_guard lock(s.m);
            if (s.destroyed) return;
            webrtc = GST_ELEMENT(gst_object_ref(s.webrtc));
        }
        GstWebRTCPeerConnectionState st{};
        g_object_get(webrtc, "connection-state", &st, nullptr);
        gst_object_unref(webrtc);
        deliver_state(s, map_state(st));
    });
}

// A synchronous handler on the posting thread. Each message is dropped after inspection, so
// nothing queues on the bus. Any error maps to Closed. Repeats collapse in deliver_state, and
// after a certificate failure Closed is filtered out.
GstBusSyncReply on_bus(GstBus*, GstMessage* msg, gpointer data) {
    Handled handled;
    // A remote close() shows up only as an SCTP error.
    if (GST_MESSAGE_TYPE(msg) == GST_MESSAGE_ERROR)
        held<Shared>(data).post([](Shared& sh) { deliver_state(sh, PeerConnectionState::closed); });
    gst_message_unref(msg);
    return GST_BUS_DROP;
}

// Starts `op` with a promise and completes with its reply (or an error) on the
// awaiting task's executor.
template <class T>
using Parse = std::expected<T, Error> (*)(const GstStructure*);

// Bridges a GstPromise to an awaitable. The handler sits in a shared slot, and Ctx belongs to the
// promise, which deletes it through its notify. The change function runs on whichever thread
// settles the promise, builds the result and posts it to the handler's associated executor. The
// promise joins pending so stop_pipeline can interrupt it; on an already stopped connection it is
// interrupted at once.
template <class T>
Async<std::expected<T, Error>> with_promise(std::shared_ptr<Shared> s, std::function<void(GstPromise*)> op,
                                           Parse<T> parse) {
    using R = std::expected<T, Error>;
    auto init = [s, op = std::move(op), parse](auto handler) mutable {
        using H = decltype(handler);
        // The slot is emptied before the handler runs, so the only copy of the handler, which owns
        // the suspended task, is released on its own executor.
        auto slot = std::make_shared<std::optional<H>>(std::move(handler));
        struct Ctx {
            std::shared_ptr<Shared> s;
            std::function<void(R)> done;
            Parse<T> parse;
        };
        auto* ctx = new Ctx{s,
                            [slot](R r) {
                                auto ex = boost::asio::get_associated_executor(**slot);
                                boost::asio::post(ex, [slot, r = std::move(r)]() mutable {
                                    H h = std::move(**slot);
                                    slot->reset();
                                    std::move(h)(std::move(r));
                                });
                            },
                            parse};
        auto change = [](GstPromise* p, gpointer data) {
            auto* c = static_cast<Ctx*>(data);
            take_up();
            // Membership decides who drops the creation reference. If p is still in pending, this
            // function unrefs it. If stop_pipeline swapped it out, that loop does the unref.
            // Either way it happens exactly once.
            bool ours = false;
            {
                std::lock_guard lock(c->s->m);
                ours = c->s->pending.erase(p) > 0;
            }
            R r = std::unexpected(Error{"operation interrupted"});
            // The promise is already settled when its change function runs, so the wait only reads
            // the result. An interrupted or expired promise keeps the "operation interrupted"
            // error.
            if (gst_promise_wait(p) == GST_PROMISE_RESULT_REPLIED) {
                const GstStructure* reply = gst_promise_get_reply(p);
                GError* err = nullptr;
                // A reply carrying an "error" field becomes that error's message, and any other
                // reply goes to the parse function.
                if (reply && gst_structure_has_field(reply, "error") &&
                    gst_structure_get(reply, "error", G_TYPE_ERROR, &err, nullptr)) {
                    r = std::unexpected(Error{gerror_text(err, "unknown error")});
                    g_clear_error(&err);
                } else {
                    r = c->parse(reply);
                }
            }
            if (ours) gst_promise_unref(p);
            c->done(std::move(r));
        };
        // The notify deletes Ctx when the promise's last reference goes, whether it replied or was
        // interrupted.
        GstPromise* p = gst_promise_new_with_change_func(change, ctx, [](gpointer d) { delete static_cast<Ctx*>(d); });
        bool stopped = false;
        {
            std::lock_guard lock(s->m);
            stopped = s->stopped;
            if (!stopped) s->pending.insert(p);
        }
        if (stopped) {
            gst_promise_interrupt(p);  // runs `change`, which completes with an error
            gst_promise_unref(p);
            return;
        }
        // The reply may resume the awaiting task, and free its frame (where `op` lives),
        // on another thread before the emission returns: run a copy owned by this stack.
        std::function<void(GstPromise*)> run = std::move(op);
        // Publishes everything built above before webrtcbin may read it on its own thread,
        // matching the take_up in change.
        publish();
        run(p);
    };
    // Suspends the calling task until done posts the result to the handler.
    co_return co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void(R)>(
        init, boost::asio::use_awaitable);
}

// Setting a description needs nothing from the reply beyond its success.
std::expected<std::monostate, Error> no_value(const GstStructure*) { return std::monostate{}; }

// Field names the reply entry to read, "offer" or "answer". Any type other than offer is recorded
// as answer.
template <const char* Field>
std::expected<SessionDescription, Error> description_field(const GstStructure* reply) {
    GstWebRTCSessionDescription* d = nullptr;
    if (!reply || !gst_structure_get(reply, Field, GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &d, nullptr) || !d)
        return std::unexpected(Error{std::string("no ") + Field + " in the reply"});
    gchar* text = gst_sdp_message_as_text(d->sdp);
    SessionDescription out{d->type == GST_WEBRTC_SDP_TYPE_OFFER ? SdpType::offer : SdpType::answer, text};
    g_free(text);
    gst_webrtc_session_description_free(d);
    return out;
}
// String literals cannot be template arguments; named arrays with static storage can.
constexpr char offer_field[] = "offer";
constexpr char answer_field[] = "answer";

// unspecified falls back to offer. to_gst_description refuses unspecified before calling this.
GstWebRTCSDPType to_gst(SdpType t) {
    switch (t) {
        case SdpType::offer: return GST_WEBRTC_SDP_TYPE_OFFER;
        case SdpType::pranswer: return GST_WEBRTC_SDP_TYPE_PRANSWER;
        case SdpType::answer: return GST_WEBRTC_SDP_TYPE_ANSWER;
        case SdpType::rollback: return GST_WEBRTC_SDP_TYPE_ROLLBACK;
        case SdpType::unspecified: break;
    }
    return GST_WEBRTC_SDP_TYPE_OFFER;
}

// The GStreamer SDP parser takes almost anything: check what the connection relies on.
std::expected<GstWebRTCSessionDescription*, Error> to_gst_description(const SessionDescription& d) {
    // Checks run before any parsing by GStreamer. A rollback needs only the version and origin
    // lines, while every other type needs at least one media section, and each section needs an
    // ICE username fragment, a password and a DTLS fingerprint.
    if (d.type == SdpType::unspecified) return std::unexpected(Error{"description type is not set"});
    const detail::SdpInfo info = detail::read_sdp(d.sdp);
    if (!info.has_version || !info.has_origin) return std::unexpected(Error{"SdpInvalidSyntax: not a session description"});
    if (d.type != SdpType::rollback) {
        if (info.media.empty()) return std::unexpected(Error{"SdpInvalidValue: no media section"});
        for (const auto& m : info.media) {
            if (!m.ufrag || !m.pwd) return std::unexpected(Error{"SdpInvalidValue: media section without ICE credentials"});
            if (!m.fingerprint) return std::unexpected(Error{"SdpInvalidValue: media section without DTLS fingerprint"});
        }
    }
    GstSDPMessage* msg = nullptr;
    if (gst_sdp_message_new_from_text(d.sdp.c_str(), &msg) != GST_SDP_OK || !msg)
        return std::unexpected(Error{"SdpInvalidSyntax: unparsable session description"});
    // The new description takes ownership of msg. The caller frees the whole description.
    return gst_webrtc_session_description_new(to_gst(d.type), msg);
}

}  // namespace

// ---------------------------------------------------------------------------------------

std::string LocalCandidate::address() const {
    // The "candidate:" prefix stays with the foundation, so the address field is unaffected. Any
    // parse failure gives an empty string.
    auto fields = parse_candidate(text);
    return fields ? fields->address : std::string();
}

PeerConnection::PeerConnection(std::shared_ptr<Shared> shared) : m_shared(std::move(shared)) {}

// Teardown order matters. Callbacks are cleared and channels marked gone first, so no user code
// runs during teardown. Stopping interrupts pending operations. Removing the bus handler and
// disconnecting signals lets GLib release their holds on the shared state. Channels lose their
// back-pointer. Finally the elements are released under the lock, so a posted state read either
// sees destroyed or already holds its own reference.
PeerConnection::~PeerConnection() {
    Shared& s = *m_shared;
    {
        std::lock_guard lock(s.m);
        s.on_candidate = nullptr;
        s.on_ice = nullptr;
        s.on_state = nullptr;
        for (auto& w : s.channels)
            if (auto c = w.lock()) {
                std::lock_guard cl(c->m);
                c->gone = true;
                c->on_open = nullptr;
                c->on_message = nullptr;
            }
    }
    stop_pipeline(s);
    // The bus handler holds the shared state; drop it with the pipeline.
    if (GstBus* bus = gst_element_get_bus(s.pipeline)) {
        gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
        gst_object_unref(bus);
    }
    g_signal_handlers_disconnect_matched(s.webrtc, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr,
                                         reinterpret_cast<gpointer>(on_ice_candidate), nullptr);
    g_signal_handlers_disconnect_matched(s.webrtc, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr,
                                         reinterpret_cast<gpointer>(on_webrtc_state), nullptr);
    if (s.dtls)
        g_signal_handlers_disconnect_matched(s.dtls, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr,
                                             reinterpret_cast<gpointer>(on_dtls_state), nullptr);
    if (s.ice)
        g_signal_handlers_disconnect_matched(s.ice, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr,
                                             reinterpret_cast<gpointer>(on_ice_state), nullptr);
    {
        std::lock_guard lock(s.m);
        for (auto& w : s.channels)
            if (auto c = w.lock()) {
                detail::disconnect_channel(*c);
                // Channels hold the connection state strongly while the connection lists them
                // weakly. Resetting here breaks that cycle, and later channel events skip their
                // post.
                c->pc.reset();
            }
    }
    GstElement* webrtc = nullptr;
    GstElement* pipeline = nullptr;
    {
        std::lock_guard lock(s.m);
        s.destroyed = true;
        webrtc = std::exchange(s.webrtc, nullptr);
        pipeline = std::exchange(s.pipeline, nullptr);
    }
    // Drops the extra webrtc reference taken at creation, then the pipeline with the bin's own
    // reference.
    gst_object_unref(webrtc);
    gst_object_unref(pipeline);
}

void PeerConnection::on_local_candidate(std::function<void(std::optional<LocalCandidate>)> callback) {
    std::lock_guard lock(m_shared->m);
    m_shared->on_candidate = std::move(callback);
}

void PeerConnection::on_ice_connection_state(std::function<void(IceConnectionState)> callback) {
    std::lock_guard lock(m_shared->m);
    m_shared->on_ice = std::move(callback);
}

void PeerConnection::on_connection_state(std::function<void(PeerConnectionState)> callback) {
    std::lock_guard lock(m_shared->m);
    m_shared->on_state = std::move(callback);
}

std::expected<std::shared_ptr<DataChannel>, Error> PeerConnection::create_data_channel(const std::string& label,
                                                                                      const DataChannelInit& init) {
    GstStructure* opts = gst_structure_new("options", "ordered", G_TYPE_BOOLEAN, init.ordered, "negotiated",
                                           G_TYPE_BOOLEAN, init.negotiated, nullptr);
    // The stack expects the id as an int; an unset id is simply left out of the options.
    if (init.id) gst_structure_set(opts, "id", G_TYPE_INT, static_cast<int>(*init.id), nullptr);
    GstWebRTCDataChannel* ch = nullptr;
    g_signal_emit_by_name(m_shared->webrtc, "create-data-channel", label.c_str(), opts, &ch);
    gst_structure_free(opts);
    if (!ch) return std::unexpected(Error{"failed to create data channel \"" + label + "\""});
    // The channel reference the signal returned now belongs to State and is freed in ~State. The
    // connection lists the state weakly, and the returned DataChannel keeps it alive.
    auto state = std::make_shared<DataChannel::State>();
    state->channel = ch;
    state->pc = m_shared;
    detail::connect_channel(state);
    {
        std::lock_guard lock(m_shared->m);
        m_shared->channels.push_back(state);
    }
    // Read after the handlers are connected, so an open either fires on-open or is seen here and
    // not lost. Only stack_open is recorded; delivery still waits for verification and an on_open
    // registration.
    GstWebRTCDataChannelState st{};
    g_object_get(ch, "ready-state", &st, nullptr);
    if (st == GST_WEBRTC_DATA_CHANNEL_STATE_OPEN) {
        std::lock_guard lock(state->m);
        state->stack_open = true;
    }
    return std::make_shared<DataChannel>(std::move(state));
}

namespace {

// Sets the local or remote description through `signal`; on success remembers it.
Async<std::expected<void, Error>> apply_description(std::shared_ptr<Shared> s, const char* signal,
                                                    SessionDescription description, bool remote) {
    // Refuses a malformed description before the stack sees it. A failure leaves no trace in the
    // stored descriptions.
    auto desc = to_gst_description(description);
    if (!desc) co_return std::unexpected(desc.error());
    // Freed with the last copy of the operation, also when it never runs.
    std::shared_ptr<GstWebRTCSessionDescription> d(*desc, gst_webrtc_session_description_free);
    GstElement* webrtc = s->webrtc;
    auto op = [webrtc, signal, d](GstPromise* p) { g_signal_emit_by_name(webrtc, signal, d.get(), p); };
    // The awaitable is lazy: no signal is emitted until the co_await.
    auto apply = with_promise<std::monostate>(s, op, no_value);
    auto applied = co_await std::move(apply);
    if (!applied) co_return std::unexpected(applied.error());
    {
        // Parsed from the caller's text, not the stack's copy. remote_info serves
        // add_ice_candidate and verify_certificate; local_info serves candidate_init.
        std::lock_guard lock(s->m);
        (remote ? s->remote_info : s->local_info) = detail::read_sdp(description.sdp);
        (remote ? s->remote : s->local) = std::move(description);
    }
    // The transports exist only after a description has been applied, so hooking waits for
    // success.
    hook_transports(*s);
    co_return std::expected<void, Error>{};
}

}  // namespace

Async<std::expected<void, Error>> PeerConnection::set_remote_description(SessionDescription description) {
    return apply_description(m_shared, "set-remote-description", std::move(description), true);
}

// No options are passed, and the description comes from the reply's "offer" field; create_answer
// reads "answer".
Async<std::expected<SessionDescription, Error>> PeerConnection::create_offer() {
    GstElement* webrtc = m_shared->webrtc;
    auto op = [webrtc](GstPromise* p) { g_signal_emit_by_name(webrtc, "create-offer", nullptr, p); };
    auto create = with_promise<SessionDescription>(m_shared, op, description_field<offer_field>);
    co_return co_await std::move(create);
}

Async<std::expected<SessionDescription, Error>> PeerConnection::create_answer() {
    GstElement* webrtc = m_shared->webrtc;
    auto op = [webrtc](GstPromise* p) { g_signal_emit_by_name(webrtc, "create-answer", nullptr, p); };
    auto create = with_promise<SessionDescription>(m_shared, op, description_field<answer_field>);
    co_return co_await std::move(create);
}

Async<std::expected<void, Error>> PeerConnection::set_local_description(SessionDescription description) {
    return apply_description(m_shared, "set-local-description", std::move(description), false);
}

namespace {
// g_object_get hands back a copy of the boxed description, freed here after the text is taken. An
// unlisted type stays unspecified.
std::optional<SessionDescription> read_description(GstElement* webrtc, const char* property) {
    GstWebRTCSessionDescription* d = nullptr;
    g_object_get(webrtc, property, &d, nullptr);
    if (!d) return std::nullopt;
    gchar* text = gst_sdp_message_as_text(d->sdp);
    SdpType type = SdpType::unspecified;
    switch (d->type) {
        case GST_WEBRTC_SDP_TYPE_OFFER: type = SdpType::offer; break;
        case GST_WEBRTC_SDP_TYPE_PRANSWER: type = SdpType::pranswer; break;
        case GST_WEBRTC_SDP_TYPE_ANSWER: type = SdpType::answer; break;
        case GST_WEBRTC_SDP_TYPE_ROLLBACK: type = SdpType::rollback; break;
    }
    SessionDescription out{type, text};
    g_free(text);
    gst_webrtc_session_description_free(d);
    return out;
}
}  // namespace

// Read from webrtcbin itself, while remote_description returns the copy kept when it was set
// through us.
std::optional<SessionDescription> PeerConnection::local_description() const {
    return read_description(m_shared->webrtc, "local-description");
}

std::optional<SessionDescription> PeerConnection::remote_description() const {
    std::lock_guard lock(m_shared->m);
    return m_shared->remote;
}

std::expected<void, Error> PeerConnection::add_ice_candidate(const IceCandidateInit& candidate) {
    unsigned mline = 0;
    {
        std::lock_guard lock(m_shared->m);
        if (!m_shared->remote) return std::unexpected(Error{"InvalidStateError: remote description is not set"});
        const auto& media = m_shared->remote_info.media;
        if (candidate.sdp_mline_index) {
            mline = *candidate.sdp_mline_index;
            if (mline >= media.size())
                return std::unexpected(Error{"no media section for sdpMLineIndex " + std::to_string(mline)});
        } else if (candidate.sdp_mid) {
            bool found = false;
            for (unsigned i = 0; i < media.size(); ++i)
                if (media[i].mid == candidate.sdp_mid) {
                    mline = i;
                    found = true;
                    break;
                }
            if (!found) return std::unexpected(Error{"no media section for sdpMid " + *candidate.sdp_mid});
        } else {
            return std::unexpected(Error{"TypeError: both sdpMid and sdpMLineIndex are null"});
        }
    }
    std::string text = candidate.candidate;
    // A non-empty text is parsed without the optional prefix, so "1 1 udp ..." and "candidate:1 1
    // udp ..." both reach the stack as "candidate:1 1 udp ...". An empty text is passed on
    // unchanged.
    if (!text.empty()) {
        std::string_view body = text;
        if (body.starts_with("candidate:")) body.remove_prefix(10);
        auto fields = parse_candidate(body);
        if (!fields) return std::unexpected(fields.error());
        // The stack takes an unprefixed text for the end of the candidates.
        text = "candidate:" + std::string(body);
    }
    g_signal_emit_by_name(m_shared->webrtc, "add-ice-candidate", mline, text.c_str());
    return {};
}

// The media line index is always set. The mid and username fragment are filled only when the line
// exists in the local description applied through us; otherwise they stay unset.
IceCandidateInit PeerConnection::candidate_init(const LocalCandidate& candidate) const {
    IceCandidateInit init;
    init.candidate = candidate.text;
    init.sdp_mline_index = static_cast<std::uint16_t>(candidate.mline);
    std::lock_guard lock(m_shared->m);
    const auto& media = m_shared->local_info.media;
    if (candidate.mline < media.size()) {
        init.sdp_mid = media[candidate.mline].mid;
        init.username_fragment = media[candidate.mline].ufrag;
    }
    return init;
}

// ---------------------------------------------------------------------------------------

void detail::connect_signals(const std::shared_ptr<Shared>& s) {
    // Each connection gets its own hold on the shared state, kept until ~PeerConnection
    // disconnects it. The bus takes a one-argument destroy function, hence the wrapper around
    // release.
    g_signal_connect_data(s->webrtc, "on-ice-candidate", G_CALLBACK(on_ice_candidate), hold(s), release<Shared>,
                          GConnectFlags{});
    g_signal_connect_data(s->webrtc, "notify::connection-state", G_CALLBACK(on_webrtc_state), hold(s),
                          release<Shared>, GConnectFlags{});
    GstBus* bus = gst_element_get_bus(s->pipeline);
    gst_bus_set_sync_handler(bus, on_bus, hold(s), [](gpointer d) { release<Shared>(d, nullptr); });
    gst_object_unref(bus);
}

}  // namespace platform::webrtc
