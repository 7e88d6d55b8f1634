// The options of the name-resolving ping, which differ between ping implementations: one
// numeric IPv4 echo request. One constant per platform, chosen by file list. Any thread.
#pragma once

#include <span>
#include <string_view>

namespace tarnu::netid {

// The options that come before the host name.
std::span<const std::string_view> resolve_ping_options();

}  // namespace tarnu::netid
