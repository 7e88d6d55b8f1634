// A page's call of a command, as the shell hands it to the application's command
// table or to a plug-in, and the resolver that answers it exactly once. Invoke and
// Resolver are move-only and may be answered from any thread.
#pragma once

#include "shell/acl.hpp"
#include "shell/handle.hpp"

#include <nlohmann/json.hpp>

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace shell {

namespace detail {
// Where an answer goes (the page's reply slot). Implemented by the backend.
struct ReplySink {
    virtual ~ReplySink() = default;
    virtual void deliver(bool ok, nlohmann::ordered_json value) noexcept = 0;
};
}  // namespace detail

// Values go to the page as ordered JSON: the key order a record writes is kept.
class Resolver {
public:
    Resolver() = default;
    explicit Resolver(std::shared_ptr<detail::ReplySink> sink) : m_sink(std::move(sink)) {}
    Resolver(Resolver&&) noexcept = default;
    Resolver& operator=(Resolver&& other) noexcept;
    Resolver(const Resolver&) = delete;
    Resolver& operator=(const Resolver&) = delete;
    // An unanswered call is rejected, so the page's promise always settles.
    ~Resolver();

    void resolve(nlohmann::ordered_json value) noexcept;
    void reject(nlohmann::ordered_json value) noexcept;
    bool answered() const noexcept { return !m_sink; }

private:
    std::shared_ptr<detail::ReplySink> m_sink;
};

struct Invoke {
    std::string command;   // full name as invoked: "first_scan", "plugin:event|listen"
    nlohmann::json args;   // always an object ({} when the page gave none)
    CallOrigin origin;
    AppHandle app;
    Resolver resolver;

    // For "plugin:<name>|<cmd>": "<name>" and "<cmd>"; empty for core commands.
    std::string_view plugin_name() const;
    std::string_view plugin_command() const;
};

// Reads argument `key` of the call as T. The error is the shell's argument error text,
// naming the key and the command: "invalid args `key` for command `cmd`: <why>".
// An absent key, or null for a non-optional T, is "missing required key <key>".
template <class T>
std::expected<T, std::string> arg(const Invoke& inv, std::string_view key);

// The text of the shell's argument error (exposed for callers that validate by hand).
std::string invalid_args(std::string_view command, std::string_view key, std::string_view why);

}  // namespace shell

#include "shell/detail/invoke_arg.hpp"
