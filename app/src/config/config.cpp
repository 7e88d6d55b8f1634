/*
 * Reads and writes the user configuration object kept as JSON. parse_config parses once with a
 * callback that counts the two known top-level keys, because repeats cannot be seen in the parsed
 * object. It then moves those keys into typed optionals and every other top-level key into `web`.
 * to_json and to_file_text write the known keys first and then `web`, and debug_form gives a
 * one-line text for logs.
 */
#include "config.hpp"

#include <boost/url/parse.hpp>

namespace tarnu::config {

namespace {

using json = nlohmann::json;

constexpr std::string_view lander_key = "defaultLander";
constexpr std::string_view id_key = "installationId";

// Renders Some("quoted text") or None; the replace handler turns invalid UTF-8 into a replacement
// character instead of throwing.
std::string optional_text(const std::optional<std::string>& v) {
    return v ? "Some(" + json(*v).dump(-1, ' ', false, json::error_handler_t::replace) + ")" : "None";
}

}  // namespace

// Every kind of number, and any other type not listed, reports as "number".
std::string json_type_name(const json& v) {
    switch (v.type()) {
        case json::value_t::null: return "null";
        case json::value_t::boolean: return "boolean";
        case json::value_t::array: return "sequence";
        case json::value_t::object: return "map";
        case json::value_t::string: return "string";
        default: return "number";
    }
}

// A relative reference such as "/start" fails here, since a URI needs a scheme.
bool is_absolute_url(std::string_view text) { return boost::urls::parse_uri(text).has_value(); }

// Rejects stray continuation bytes, truncated sequences, overlong forms, surrogates and values
// above U+10FFFF; for example C0 80 decodes to 0, below its minimum of 0x80.
bool is_utf8(std::string_view bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* end = p + bytes.size();
    while (p < end) {
        const unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        int extra = 0;
        char32_t cp = 0, min = 0;
        if ((c & 0xE0) == 0xC0) extra = 1, cp = c & 0x1F, min = 0x80;
        else if ((c & 0xF0) == 0xE0) extra = 2, cp = c & 0x0F, min = 0x800;
        else if ((c & 0xF8) == 0xF0) extra = 3, cp = c & 0x07, min = 0x10000;
        else return false;
        // end - p counts the lead byte too, so a three-byte lead with only two bytes left gives 2
        // <= 2 and fails.
        if (end - p <= extra) return false;
        for (int i = 1; i <= extra; ++i) {
            if ((p[i] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (p[i] & 0x3F);
        }
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        p += extra + 1;
    }
    return true;
}

std::expected<TarnuConfig, std::string> parse_config(std::string_view text) {
    int landers = 0, ids = 0;
    // Depth 1 means keys of the top-level object, so same-named keys inside nested values are not
    // counted; returning true keeps every value.
    auto count_keys = [&](int depth, json::parse_event_t event, json& parsed) {
        if (event == json::parse_event_t::key && depth == 1 && parsed.is_string()) {
            const auto& k = parsed.get_ref<const std::string&>();
            landers += k == lander_key;
            ids += k == id_key;
        }
        return true;
    };
    json doc;
    try {
        doc = json::parse(text, count_keys);
    } catch (const json::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
    // The type check comes before the duplicate checks, so "[]" reports "invalid type: sequence,
    // expected struct TarnuConfig".
    if (!doc.is_object()) return std::unexpected("invalid type: " + json_type_name(doc) + ", expected struct TarnuConfig");
    if (landers > 1) return std::unexpected("duplicate field `defaultLander`");
    if (ids > 1) return std::unexpected("duplicate field `installationId`");

    TarnuConfig config;
    for (auto& [key, value] : doc.items()) {
        if (key == lander_key) {
            // A null counts as absent: the field stays unset and the key is not kept in `web`
            // either.
            if (value.is_null()) continue;
            if (!value.is_string()) return std::unexpected("invalid type: " + json_type_name(value) + ", expected a URL string for `defaultLander`");
            auto url = value.get<std::string>();
            if (!is_absolute_url(url)) return std::unexpected("invalid URL for `defaultLander`");
            config.default_lander = std::move(url);
        } else if (key == id_key) {
            if (value.is_null()) continue;
            if (!value.is_string()) return std::unexpected("invalid type: " + json_type_name(value) + ", expected a string for `installationId`");
            config.installation_id = value.get<std::string>();
        } else {
            // `web` is an ordinary json object, so its keys end up sorted whatever their order in
            // the file.
            config.web[key] = std::move(value);
        }
    }
    return config;
}

nlohmann::ordered_json to_json(const TarnuConfig& config) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    if (config.default_lander) out[std::string(lander_key)] = *config.default_lander;
    if (config.installation_id) out[std::string(id_key)] = *config.installation_id;
    for (const auto& [key, value] : config.web.items()) {
        if (key == lander_key || key == id_key) continue;  // never a key twice
        out[key] = value;
    }
    return out;
}

// dump throws on strings that are not valid UTF-8, and the exception text becomes the error.
std::expected<std::string, std::string> to_file_text(const TarnuConfig& config) {
    try {
        return to_json(config).dump(2);
    } catch (const nlohmann::json::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
}

std::string debug_form(const TarnuConfig& config) {
    return "TarnuConfig { default_lander: " + optional_text(config.default_lander) +
           ", installation_id: " + optional_text(config.installation_id) +
           ", web: " + config.web.dump(-1, ' ', false, json::error_handler_t::replace) + " }";
}

}  // namespace tarnu::config
