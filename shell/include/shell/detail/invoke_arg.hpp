#pragma once
// Implementation of shell::arg<T>; included from invoke.hpp only.

namespace shell {

namespace detail {
template <class T>
struct is_optional : std::false_type {};
template <class U>
struct is_optional<std::optional<U>> : std::true_type {};
}  // namespace detail

template <class T>
std::expected<T, std::string> arg(const Invoke& inv, std::string_view key) {
    const auto it = inv.args.is_object() ? inv.args.find(key) : inv.args.end();
    const bool absent = !inv.args.is_object() || it == inv.args.end() || it->is_null();
    if constexpr (detail::is_optional<T>::value) {
        if (absent) return T{};
    } else {
        if (absent) return std::unexpected(invalid_args(inv.command, key, std::string("missing required key ").append(key)));
    }
    try {
        // nlohmann 3.11 has no std::optional conversion: read the inner type.
        if constexpr (detail::is_optional<T>::value) return T{it->template get<typename T::value_type>()};
        else return it->template get<T>();
    } catch (const nlohmann::json::exception& e) {
        return std::unexpected(invalid_args(inv.command, key, e.what()));
    }
}

}  // namespace shell
