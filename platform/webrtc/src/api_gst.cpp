// The factory of webrtcbin connections and the start-up warm-up of the stack.
#include "gst_shared.hpp"

namespace platform::webrtc {

namespace {

// gst_init runs once per process, whichever of warm_up and Api::create calls init_gstreamer first,
// on any thread.
std::once_flag init_once;

void init_gstreamer() {
    std::call_once(init_once, [] { gst_init(nullptr, nullptr); });
}

// Api::create looks up each of these factories by name, and the first one missing fails creation
// with its name in the message.
constexpr const char* needed_elements[] = {"webrtcbin", "nicesrc", "nicesink", "dtlsenc", "dtlsdec",
                                           "srtpenc",   "srtpdec", "sctpenc",  "sctpdec"};

}  // namespace

void warm_up() {
    init_gstreamer();
    static std::once_flag once;
    // Each element is made and dropped at once: ref_sink takes the floating reference, so the
    // unref frees it. A failed make is skipped here; Api::create reports the missing element.
    std::call_once(once, [] {
        // First loads of the SRTP plug-in and the DTLS certificate otherwise sit on the
        // first answer's path.
        for (const char* name : {"srtpenc", "dtlsdec"})
            if (GstElement* e = gst_element_factory_make(name, nullptr)) gst_object_unref(gst_object_ref_sink(e));
    });
}

// The returned Api holds no state. Success only means every needed factory was found, and each one
// is released right after the lookup.
std::expected<Api, Error> Api::create() {
    init_gstreamer();
    for (const char* name : needed_elements) {
        GstElementFactory* f = gst_element_factory_find(name);
        if (!f) return std::unexpected(Error{std::string("GStreamer element \"") + name + "\" is not installed"});
        gst_object_unref(f);
    }
    return Api{};
}

std::expected<std::shared_ptr<PeerConnection>, Error> Api::new_peer_connection(const Configuration& config) const {
    auto s = std::make_shared<PeerConnection::Shared>();
    s->ex = config.executor;
    s->pipeline = gst_pipeline_new(nullptr);
    s->webrtc = gst_element_factory_make("webrtcbin", nullptr);
    if (!s->pipeline || !s->webrtc) {
        if (s->pipeline) gst_object_unref(s->pipeline);
        // A webrtcbin that was never added to a bin is still floating, so it is sunk before the
        // unref that frees it.
        if (s->webrtc) gst_object_unref(gst_object_ref_sink(s->webrtc));
        return std::unexpected(Error{"failed to create webrtcbin"});
    }
    gst_object_ref(s->webrtc);  // ours, beside the bin's
    gst_bin_add(GST_BIN(s->pipeline), s->webrtc);

    // The ICE agent is set up before the pipeline plays: TCP candidates off, the agent settings
    // below only if its class has an "agent" property, then each configured local address added.
    GstWebRTCICE* ice = nullptr;
    g_object_get(s->webrtc, "ice-agent", &ice, nullptr);
    if (ice) {
        g_object_set(ice, "ice-tcp", FALSE, nullptr);
        GObject* agent = nullptr;
        if (g_object_class_find_property(G_OBJECT_GET_CLASS(ice), "agent")) g_object_get(ice, "agent", &agent, nullptr);
        if (agent) {
            // No port mappings asked of the router; one pacing tick sits on the path to open.
            g_object_set(agent, "upnp", FALSE, "stun-pacing-timer", 5u, nullptr);
            g_object_unref(agent);
        }
        for (const auto& addr : config.local_addresses) {
            gboolean ok = FALSE;
            g_signal_emit_by_name(ice, "add-local-ip-address", addr.c_str(), &ok);
        }
        gst_object_unref(ice);
    }

    // The owner exists before the signals are connected. The failed start below then still
    // releases the pipeline, the signal holds and the bus handler through ~PeerConnection when pc
    // goes out of scope.
    auto pc = std::shared_ptr<PeerConnection>(new PeerConnection(s));
    detail::connect_signals(s);
    if (gst_element_set_state(s->pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
        return std::unexpected(Error{"failed to start the WebRTC pipeline"});
    return pc;
}

}  // namespace platform::webrtc
