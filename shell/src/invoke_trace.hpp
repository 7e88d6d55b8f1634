// Time stamps of a page call's hops (arrival on the main thread, dispatch on the
// runtime, answer, reply handed to the web view), for the invoke benchmark. Off
// unless a sink is installed: then one relaxed atomic load per hop. Any thread.
#pragma once

#include <atomic>
#include <chrono>

namespace shell::detail {

enum class CallHop { Arrived, Dispatched, Answered, ReplySent };

using CallTraceSink = void (*)(CallHop hop, std::chrono::steady_clock::time_point at) noexcept;

inline std::atomic<CallTraceSink>& call_trace_sink() noexcept {
    static std::atomic<CallTraceSink> sink{nullptr};
    return sink;
}

inline void trace_call(CallHop hop) noexcept {
    if (auto sink = call_trace_sink().load(std::memory_order_relaxed)) sink(hop, std::chrono::steady_clock::now());
}

}  // namespace shell::detail
