// `TarnuConfig`, the user-level configuration kept in config.json: its reading
// rules, the pretty file form, the compact form answered to the page and the
// one-line form for log records. Pure functions; any thread.
#pragma once

#include <nlohmann/json.hpp>

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tarnu::config {

struct TarnuConfig {
    // The start page, kept as the text it was given (it parses as an absolute URL).
    std::optional<std::string> default_lander;
    std::optional<std::string> installation_id;
    // Every other top-level key, in ascending byte order of the keys.
    nlohmann::json web = nlohmann::json::object();

    friend bool operator==(const TarnuConfig&, const TarnuConfig&) = default;
};

// The reader's name for a JSON value's type in its error texts ("string", "map", ...).
std::string json_type_name(const nlohmann::json& value);

// True if `text` is an absolute URL (a scheme, then the rest of a URI).
bool is_absolute_url(std::string_view text);

// True if `bytes` is well-formed UTF-8.
bool is_utf8(std::string_view bytes);

// Reads the file's text; the error is the reader's description.
std::expected<TarnuConfig, std::string> parse_config(std::string_view text);

// The file form: two-space indent, "defaultLander", "installationId", then `web`; no
// line break at the end. The error is the writer's description (text not UTF-8).
std::expected<std::string, std::string> to_file_text(const TarnuConfig& config);

// The same object as the file holds, for the page.
nlohmann::ordered_json to_json(const TarnuConfig& config);

// "TarnuConfig { default_lander: ..., installation_id: ..., web: {...} }" on one line.
std::string debug_form(const TarnuConfig& config);

}  // namespace tarnu::config
