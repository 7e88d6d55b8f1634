#include <array>

#include "network_identity_ping.hpp"

namespace tarnu::netid {

namespace {
// iputils ping: IPv4 only, numeric output, one request.
constexpr std::array<std::string_view, 4> RESOLVE_PING_OPTIONS{"-4", "-n", "-c", "1"};
}  // namespace

std::span<const std::string_view> resolve_ping_options() { return RESOLVE_PING_OPTIONS; }

}  // namespace tarnu::netid
