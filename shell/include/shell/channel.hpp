// A page channel (the string "__CHANNEL__:<id>" in a call's arguments): native
// code sends JSON messages that reach the page's onmessage in order; dropping the
// last copy sends the end frame. Any thread.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

namespace shell {

class AppHandle;
struct CallOrigin;

class Channel {
public:
    // nullopt if `value` is not a channel reference.
    static std::optional<Channel> from_arg(const AppHandle& app, const CallOrigin& origin,
                                           const nlohmann::json& value);
    void send(nlohmann::ordered_json message) const;
    std::uint32_t id() const;

    struct State;
    explicit Channel(std::shared_ptr<State> state) : m_state(std::move(state)) {}

private:
    std::shared_ptr<State> m_state;
};

}  // namespace shell
