// Failures inside the peer connections: one message, and the wrapped error of the
// WebRTC stack or of a queue as cause. Only the message is ever logged. Any thread.
#pragma once

#include <optional>
#include <string>

namespace tarnu::rtc {

inline constexpr const char* log_target = "tarnu_lib::rtc";

struct Failure {
    std::string message;
    std::optional<std::string> cause;
};

}  // namespace tarnu::rtc
