#include <array>

#include "network_identity_ping.hpp"

namespace tarnu::netid {

namespace {
// This ping is IPv4 only and has no -4: numeric output, one request.
constexpr std::array<std::string_view, 3> RESOLVE_PING_OPTIONS{"-n", "-c", "1"};
}  // namespace

std::span<const std::string_view> resolve_ping_options() { return RESOLVE_PING_OPTIONS; }

}  // namespace tarnu::netid
