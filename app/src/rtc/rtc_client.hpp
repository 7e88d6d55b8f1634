// The rtc client: the answering WebRTC peer for one target, from its first signalling
// message until its lifetime is over or its connection fails or closes. Runs on a
// target task; its callbacks start tasks of their own on the runtime.
#pragma once

#include "client_state.hpp"
#include "failure.hpp"
#include "router.hpp"

namespace tarnu::rtc {

// Fails only when the set-up fails (with the stack's error); releases every handle it
// holds, the target queue's receiving end among them, before it returns.
shell::Task<std::expected<void, Failure>> rtc_client(std::shared_ptr<const RtcEnvironment> env, std::string target,
                                                     std::string own_id, MessageReceiver messages,
                                                     MessageSender outgoing);

// The router's client function over rtc_client in `env`.
RtcClientFn rtc_client_fn(std::shared_ptr<const RtcEnvironment> env);

// True for a dotted-quad IPv4 address in the shared address space 100.64.0.0/10.
bool is_shared_address(std::string_view address);

}  // namespace tarnu::rtc
