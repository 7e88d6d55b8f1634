#pragma once
// Implementation of shell::arg<T>; included from invoke.hpp only. Values are read
// strictly: a page sends JSON, and whatever does not fit T exactly (an integer out of
// T's range or with a fraction, another JSON type) is an argument error, never a
// silent conversion.

#include <cmath>
#include <limits>
#include <string>
#include <type_traits>
#include <utility>

namespace shell {

namespace detail {
template <class T>
struct is_optional : std::false_type {};
template <class U>
struct is_optional<std::optional<U>> : std::true_type {};

inline std::string expected_found(std::string_view wanted, const nlohmann::json& v) {
    std::string why = "expected ";
    why.append(wanted).append(", found ");
    // Numbers are shown (they say what is wrong with them); other values only by type.
    if (v.is_number()) why.append(v.dump());
    else why.append(v.type_name());
    return why;
}

template <class T>
std::string out_of_range(const nlohmann::json& v) {
    return v.dump() + " is out of range (" + std::to_string(std::numeric_limits<T>::min()) + " to " +
           std::to_string(std::numeric_limits<T>::max()) + ")";
}

template <class T>
std::expected<T, std::string> read_integer(const nlohmann::json& v) {
    if (v.is_number_unsigned()) {
        const auto u = v.get<std::uint64_t>();
        if (!std::in_range<T>(u)) return std::unexpected(out_of_range<T>(v));
        return static_cast<T>(u);
    }
    if (v.is_number_integer()) {
        const auto i = v.get<std::int64_t>();
        if (!std::in_range<T>(i)) return std::unexpected(out_of_range<T>(v));
        return static_cast<T>(i);
    }
    if (v.is_number_float()) {
        // A page's numbers are doubles: 1e3 is an integer, 1.5 is not.
        const double d = v.get<double>();
        if (!std::isfinite(d) || std::trunc(d) != d) return std::unexpected(expected_found("an integer", v));
        // long double holds every 64-bit integer exactly, so the bounds compare exactly.
        const long double ld = d;
        if (ld < static_cast<long double>(std::numeric_limits<T>::min()) ||
            ld > static_cast<long double>(std::numeric_limits<T>::max()))
            return std::unexpected(out_of_range<T>(v));
        return static_cast<T>(d);
    }
    return std::unexpected(expected_found("an integer", v));
}

template <class T>
std::expected<T, std::string> read_value(const nlohmann::json& v) {
    if constexpr (std::is_same_v<T, bool>) {
        if (!v.is_boolean()) return std::unexpected(expected_found("a boolean", v));
        return v.get<bool>();
    } else if constexpr (std::is_integral_v<T>) {
        return read_integer<T>(v);
    } else if constexpr (std::is_floating_point_v<T>) {
        if (!v.is_number()) return std::unexpected(expected_found("a number", v));
        const double d = v.get<double>();
        if (std::isfinite(d) && std::fabs(d) > static_cast<double>(std::numeric_limits<T>::max()))
            return std::unexpected(expected_found("a smaller number", v));
        return static_cast<T>(d);
    } else if constexpr (std::is_same_v<T, std::string>) {
        if (!v.is_string()) return std::unexpected(expected_found("a string", v));
        return v.get_ref<const std::string&>();
    } else if constexpr (std::is_same_v<T, nlohmann::json>) {
        return v;
    } else if constexpr (std::is_same_v<T, nlohmann::ordered_json>) {
        return nlohmann::ordered_json(v);
    } else {
        // Records and containers: the JSON library's own conversion, whose exception
        // text (library internals) never reaches the page.
        try {
            return v.template get<T>();
        } catch (const nlohmann::json::exception&) {
            return std::unexpected(std::string("unexpected ").append(v.type_name()).append(" for this argument"));
        }
    }
}
}  // namespace detail

template <class T>
std::expected<T, std::string> arg(const Invoke& inv, std::string_view key) {
    if (!inv.args.is_object())
        return std::unexpected(invalid_args(
            inv.command, key, std::string("the command's arguments must be an object, found ").append(inv.args.type_name())));
    const auto it = inv.args.find(key);
    const bool absent = it == inv.args.end() || it->is_null();
    if constexpr (detail::is_optional<T>::value) {
        if (absent) return T{};
        auto value = detail::read_value<typename T::value_type>(*it);
        if (!value) return std::unexpected(invalid_args(inv.command, key, value.error()));
        return T{std::move(*value)};
    } else {
        if (absent) return std::unexpected(invalid_args(inv.command, key, std::string("missing required key ").append(key)));
        auto value = detail::read_value<T>(*it);
        if (!value) return std::unexpected(invalid_args(inv.command, key, value.error()));
        return value;
    }
}

}  // namespace shell
