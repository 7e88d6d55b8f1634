// Page channels: numbered frames {index, message} in send order, and the end frame
// {end: true, index: <count>} when the last copy of the channel is dropped.
#include "core.hpp"
#include "shell/channel.hpp"

#include <charconv>
#include <mutex>

namespace shell {

struct Channel::State {
    std::weak_ptr<detail::AppCore> core;
    detail::PageAddress page;
    std::uint32_t id = 0;
    std::mutex mutex;  // keeps index order and queue order the same
    std::uint32_t next_index = 0;

    ~State() {
        if (auto c = core.lock()) c->send_to_page(page, id, {{"end", true}, {"index", next_index}});
    }
};

std::optional<Channel> Channel::from_arg(const AppHandle& app, const CallOrigin& origin, const nlohmann::json& value) {
    static constexpr std::string_view prefix = "__CHANNEL__:";
    if (!value.is_string()) return std::nullopt;
    const auto& text = value.get_ref<const std::string&>();
    if (!std::string_view(text).starts_with(prefix) || text.size() == prefix.size()) return std::nullopt;
    std::uint32_t id = 0;
    const char* first = text.data() + prefix.size();
    const char* last = text.data() + text.size();
    const auto [end, ec] = std::from_chars(first, last, id);
    if (ec != std::errc() || end != last) return std::nullopt;
    auto state = std::make_shared<State>();
    state->core = app.core();
    state->page = {origin.window_label, origin.page_id, origin.page_nonce};
    state->id = id;
    return Channel(std::move(state));
}

void Channel::send(nlohmann::ordered_json message) const {
    std::lock_guard lock(m_state->mutex);
    const auto index = m_state->next_index++;
    if (auto c = m_state->core.lock())
        c->send_to_page(m_state->page, m_state->id, {{"index", index}, {"message", std::move(message)}});
}

std::uint32_t Channel::id() const { return m_state->id; }

}  // namespace shell
