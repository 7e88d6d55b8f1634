// An answering (or, for tests, offering) WebRTC peer over GStreamer webrtcbin, with a
// pre-negotiated data channel. Callbacks run on GStreamer threads or on the configured
// executor: they must only hand work on. Methods: any thread except a callback's own.
#pragma once

#include "platform/webrtc/types.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::webrtc {

template <class T>
using Async = boost::asio::awaitable<T>;

struct Configuration {
    // Where completions and the stack's internal checks run.
    boost::asio::any_io_executor executor;
    // Local addresses the ICE agent gathers on; empty: every interface (loopback is never
    // gathered unless listed here).
    std::vector<std::string> local_addresses;
};

struct DataChannelInit {
    bool ordered = true;
    bool negotiated = false;
    std::optional<std::uint16_t> id;
};

// A candidate as the local ICE agent reports it.
struct LocalCandidate {
    unsigned mline = 0;
    std::string text;  // "candidate:..." attribute text
    // The connection address as written (IPv4, IPv6 or a host name); empty if unparsable.
    std::string address() const;
};

class DataChannel {
public:
    struct State;
    explicit DataChannel(std::shared_ptr<State> state);
    ~DataChannel();
    DataChannel(const DataChannel&) = delete;
    DataChannel& operator=(const DataChannel&) = delete;

    // Called once, when the channel is open and the remote certificate was verified.
    void on_open(std::function<void()> callback);
    // Text messages from the peer (the answering client registers none).
    void on_message(std::function<void(std::string)> callback);
    bool is_open() const;
    // One text message; fails when the channel is not open or has gone.
    std::expected<void, Error> send(std::string_view text);

private:
    std::shared_ptr<State> m_state;
};

class PeerConnection {
public:
    struct Shared;
    ~PeerConnection();  // stops the connection and releases every callback
    PeerConnection(const PeerConnection&) = delete;
    PeerConnection& operator=(const PeerConnection&) = delete;

    void on_local_candidate(std::function<void(std::optional<LocalCandidate>)> callback);
    void on_ice_connection_state(std::function<void(IceConnectionState)> callback);
    void on_connection_state(std::function<void(PeerConnectionState)> callback);

    std::expected<std::shared_ptr<DataChannel>, Error> create_data_channel(const std::string& label,
                                                                          const DataChannelInit& init);

    Async<std::expected<void, Error>> set_remote_description(SessionDescription description);
    Async<std::expected<SessionDescription, Error>> create_offer();
    Async<std::expected<SessionDescription, Error>> create_answer();
    Async<std::expected<void, Error>> set_local_description(SessionDescription description);
    std::optional<SessionDescription> local_description() const;
    std::optional<SessionDescription> remote_description() const;
    // Refuses what the stack cannot use: no remote description, an unparsable text, an
    // unknown media line. An empty text marks the end of the peer's candidates.
    std::expected<void, Error> add_ice_candidate(const IceCandidateInit& candidate);
    // The init form: sdpMid and usernameFragment from the local description.
    IceCandidateInit candidate_init(const LocalCandidate& candidate) const;

private:
    friend class Api;
    explicit PeerConnection(std::shared_ptr<Shared> shared);
    std::shared_ptr<Shared> m_shared;
};

// The factory of peer connections. Creating it checks that every element a connection
// needs is installed; that is where a missing part of the stack shows up.
class Api {
public:
    static std::expected<Api, Error> create();
    std::expected<std::shared_ptr<PeerConnection>, Error> new_peer_connection(const Configuration& config) const;
};

// Loads what the first connection would otherwise wait for (the SRTP plug-in, the DTLS
// certificate). Idempotent; any thread. Errors show up again at Api::create.
void warm_up();

}  // namespace platform::webrtc
