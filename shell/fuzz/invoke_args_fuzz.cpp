// libFuzzer target: a page's call arguments (any bytes, parsed as JSON) through the
// argument reader for every type commands read, the event-name check and the event
// target reader. Aborts when a read value differs from what was sent, or when an error
// is not the shell's own argument text.
#include "core.hpp"
#include "events.hpp"
#include "shell/invoke.hpp"

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace {

using nlohmann::json;

// Every probe reads under this command name, so the expected error prefix uses it.
constexpr std::string_view command = "plugin:event|listen";

void require(bool ok) {
    // Aborting makes libFuzzer keep the input as a crash.
    if (!ok) std::abort();
}

// A read either fails with text that starts with the shell's argument prefix and holds no nlohmann
// exception text, or gives a value that matches the sent JSON. For floating, optional, json and
// vector types only the error text is checked.
template <class T>
void probe(const shell::Invoke& inv, std::string_view key) {
    const auto got = shell::arg<T>(inv, key);
    if (!got) {
        const std::string head = "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: ";
        require(got.error().starts_with(head));
        require(got.error().find("json.exception") == std::string::npos);
        return;
    }
    const auto it = inv.args.find(key);
    // Integer reads must be exact: an unsigned JSON number must compare equal as u64 and give a
    // non-negative result, and a signed one must compare equal as i64. A float must equal the
    // result exactly, so reading 3.5 as 3 aborts.
    if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>) {
        // What was read is exactly what was sent.
        const json& v = *it;
        if (v.is_number_unsigned()) require(v.get<std::uint64_t>() == static_cast<std::uint64_t>(*got) && *got >= 0);
        else if (v.is_number_integer()) require(v.get<std::int64_t>() == static_cast<std::int64_t>(*got));
        else require(v.is_number_float() && static_cast<long double>(v.get<double>()) == static_cast<long double>(*got));
    } else if constexpr (std::is_same_v<T, bool>) {
        require(it->is_boolean() && it->template get<bool>() == *got);
    } else if constexpr (std::is_same_v<T, std::string>) {
        require(it->is_string() && it->template get_ref<const std::string&>() == *got);
    }
}

bool name_char(char c) {
    const auto u = static_cast<unsigned char>(c);
    // Event names allow ASCII letters, digits and '-', '/', ':' and '_'; the unsigned cast puts
    // bytes above 0x7F outside every range.
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || c == '-' || c == '/' ||
           c == ':' || c == '_';
}

void check_name(std::string_view name) {
    bool expect = !name.empty();
    for (char c : name) expect = expect && name_char(c);
    // The shell's check must accept exactly the non-empty names made of those characters, no more
    // and no fewer.
    require(static_cast<bool>(shell::detail::check_event_name(name)) == expect);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // The raw bytes are checked as an event name before any JSON parsing, so non-JSON input is
    // still exercised.
    check_name(text);
    // Parsing runs without exceptions; a discarded value means the bytes were not JSON, and the
    // input is skipped.
    json args = json::parse(text, nullptr, false);
    if (args.is_discarded()) return 0;
    // The Invoke has no core handle and a default resolver, so only argument reading is exercised.
    const shell::Invoke inv{std::string(command), std::move(args), {}, shell::detail::CoreAccess::handle(nullptr), shell::Resolver()};
    // Each of these keys is read as every type, so type mismatches must fail with the prefixed
    // text and never throw.
    for (std::string_view key : {"handler", "eventId", "event", "value", "forcePing", "label"}) {
        probe<std::uint32_t>(inv, key);
        probe<std::int32_t>(inv, key);
        probe<std::uint8_t>(inv, key);
        probe<std::int64_t>(inv, key);
        probe<std::uint64_t>(inv, key);
        probe<bool>(inv, key);
        probe<double>(inv, key);
        probe<float>(inv, key);
        probe<std::string>(inv, key);
        probe<std::optional<std::uint32_t>>(inv, key);
        probe<std::optional<std::string>>(inv, key);
        probe<json>(inv, key);
        probe<std::vector<int>>(inv, key);
    }
    // An event argument that reads as a string must also pass the name check consistently.
    if (auto event = shell::arg<std::string>(inv, "event")) check_name(*event);
    // The target reader's result is ignored; the input only has to get through it without a crash.
    if (inv.args.is_object() && inv.args.contains("target")) (void)shell::detail::parse_event_target(inv.args["target"]);
    return 0;
}
