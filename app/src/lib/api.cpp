/*
 * Talks to the portal's API host and turns its replies into records or CommandError values.
 * get_or_create_tarnu_config returns the stored configuration when it already has an installation
 * ID. Otherwise it derives the API URL from the frontend URL, posts to /v1/user/metadata with a
 * bearer token, and passes the reply through portal_reply and decode_metadata. It then stores the
 * ID and saves. The record decoders share decode_object, which rejects non-objects and repeated
 * keys; their errors start with "error decoding response body:".
 */
#include "api.hpp"

#include <shell/log.hpp>

#include <boost/url/parse.hpp>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <type_traits>
#include <vector>

namespace tarnu {

namespace {

using json = nlohmann::json;

// Parses `body` as one JSON object whose own `keys` appear at most once each.
std::expected<json, std::string> decode_object(std::string_view body, std::string_view record,
                                               std::initializer_list<std::string_view> keys) {
    // One counter per entry of `keys`, in the same order.
    std::vector<int> seen(keys.size(), 0);
    auto count = [&](int depth, json::parse_event_t event, json& parsed) {
        if (event == json::parse_event_t::key && depth == 1 && parsed.is_string()) {
            const auto& k = parsed.get_ref<const std::string&>();
            std::size_t i = 0;
            for (auto key : keys) seen[i++] += k == key;
        }
        return true;
    };
    json doc;
    try {
        doc = json::parse(body, count);
    } catch (const json::exception& e) {
        return std::unexpected("error decoding response body: " + std::string(e.what()));
    }
    if (!doc.is_object())
        return std::unexpected("error decoding response body: invalid type: " + config::json_type_name(doc) + ", expected struct " +
                               std::string(record));
    std::size_t i = 0;
    for (auto key : keys)
        if (seen[i++] > 1) return std::unexpected("error decoding response body: duplicate field `" + std::string(key) + "`");
    return doc;
}

// For example, a number under `installation_id` gives "... invalid type: number, expected a string
// for `installation_id`".
std::string wrong_type(const json& v, std::string_view key, std::string_view expected) {
    return "error decoding response body: invalid type: " + config::json_type_name(v) + ", expected " + std::string(expected) +
           " for `" + std::string(key) + "`";
}

// A host name as the URL rules take it for an http(s) URL: dot-separated labels of
// letters, digits, '-' and '_', the last one not all digits (that would be an address).
bool acceptable_host(std::string_view host) {
    if (host.empty() || host.size() > 253) return false;
    std::size_t start = 0;
    std::string_view last;
    for (;;) {
        const auto dot = host.find('.', start);
        const auto label = host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        // An empty label at the start or between dots, as in "a..b", is rejected, but a trailing
        // dot is allowed: "a.b." keeps "b" as the last label.
        if (label.empty() && dot != std::string_view::npos) return false;
        for (unsigned char c : label)
            if (!std::isalnum(c) && c != '-' && c != '_') return false;
        if (!label.empty()) last = label;
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    // This rejects a name such as "api.x.5", whose last label is all digits.
    return !std::all_of(last.begin(), last.end(), [](unsigned char c) { return std::isdigit(c); });
}

}  // namespace

// A new client on the app's executor for each call.
platform::http::Client HTTP_CLIENT(const shell::AppHandle& app) { return platform::http::Client(app.executor()); }

std::expected<boost::urls::url, CommandError> get_portal_api_url(const shell::FrontendDist& frontend) {
    const auto* address = std::get_if<shell::FrontendUrl>(&frontend);
    if (!address) return std::unexpected(CommandError::configuration("No frontend dist or unsupported frontend dist type"));
    auto parsed = boost::urls::parse_uri(address->url);
    if (!parsed) return std::unexpected(CommandError::configuration("No frontend dist or unsupported frontend dist type"));
    boost::urls::url url(*parsed);
    if (!url.has_authority() || url.encoded_host().empty())
        return std::unexpected(CommandError::configuration("No host in URL"));

    const std::string host(url.encoded_host());
    std::string api_host;
    if (const auto dot = host.find('.'); dot == std::string::npos) {
        api_host = "api." + host;
    } else {
        api_host = "api" + host.substr(dot);
    }
    if (url.host_type() != boost::urls::host_type::name || !acceptable_host(api_host))
        return std::unexpected(CommandError::configuration("Failed to set API host"));
    url.set_encoded_host(api_host);
    return url;
}

std::expected<boost::urls::url, CommandError> get_portal_api_url(const shell::AppHandle& app) {
    return get_portal_api_url(app.context().config.frontend_dist);
}

std::expected<UserInstallationMetadataDTO, std::string> decode_metadata(std::string_view body) {
    auto doc = decode_object(body, "UserInstallationMetadataDTO", {"installation_id"});
    if (!doc) return std::unexpected(doc.error());
    UserInstallationMetadataDTO out;
    // An absent or null `installation_id` leaves the field at its default rather than failing.
    if (auto it = doc->find("installation_id"); it != doc->end() && !it->is_null()) {
        if (!it->is_string()) return std::unexpected(wrong_type(*it, "installation_id", "a string"));
        out.installation_id = it->get<std::string>();
    }
    return out;
}

// The one required field `key` of a record whose body is a JSON object, of type T.
template <class T>
std::expected<T, std::string> required_field(std::string_view body, std::string_view record, std::string_view key,
                                             std::string_view expected) {
    auto doc = decode_object(body, record, {key});
    if (!doc) return std::unexpected(doc.error());
    auto it = doc->find(key);
    if (it == doc->end()) return std::unexpected("error decoding response body: missing field `" + std::string(key) + "`");
    // Only bool and string records use this; any T other than bool is checked as a string.
    const bool fits = std::is_same_v<T, bool> ? it->is_boolean() : it->is_string();
    if (!fits) return std::unexpected(wrong_type(*it, key, expected));
    return it->template get<T>();
}

std::expected<EchoHttpError, std::string> decode_echo_error(std::string_view body) {
    auto message = required_field<std::string>(body, "EchoHttpError", "message", "a string");
    if (!message) return std::unexpected(message.error());
    return EchoHttpError{std::move(*message)};
}

std::expected<RefreshScanResponse, std::string> decode_refresh_scan(std::string_view body) {
    auto modified = required_field<bool>(body, "RefreshScanResponse", "modified", "a boolean");
    if (!modified) return std::unexpected(modified.error());
    return RefreshScanResponse{*modified};
}

// ordered_json keeps the reply's key order; unlike decode_object, this accepts any JSON value and
// does not count repeated keys.
std::expected<nlohmann::ordered_json, std::string> decode_any(std::string_view body) {
    try {
        return nlohmann::ordered_json::parse(body);
    } catch (const json::exception& e) {
        return std::unexpected("error decoding response body: " + std::string(e.what()));
    }
}

// The code is zero-padded to three digits, so 99 prints as "099", and is followed by the standard
// reason phrase, or by "<unknown status code>" when there is none.
std::string status_text(int status) {
    const auto reason = platform::http::standard_reason(status);
    char code[16];
    std::snprintf(code, sizeof code, "%03d", status);
    return std::string(code) + " " + (reason.empty() ? std::string("<unknown status code>") : std::string(reason));
}

template <class T>
std::expected<T, CommandError> portal_reply(const std::expected<platform::http::Response, platform::http::Error>& reply,
                                            Decoder<T> decode) {
    // A failure after the head arrived is a body that did not arrive whole.
    const platform::http::Head* head = reply ? &reply->head : (reply.error().head ? &*reply.error().head : nullptr);
    // With no head at all, the transport's message is the whole error.
    if (!head) return std::unexpected(CommandError::api(reply.error().message));
    const bool success = head->status >= 200 && head->status <= 299;
    if (success) {
        // A 2xx head whose body failed to arrive is reported as a parse failure.
        if (!reply) return std::unexpected(CommandError::api("Failed to parse response: " + reply.error().message));
        auto record = decode(reply->body);
        if (!record) return std::unexpected(CommandError::api("Failed to parse response: " + record.error()));
        return std::move(*record);
    }
    // A non-2xx reply uses the portal's `message` when its body decodes as an error record;
    // otherwise, including a body that did not arrive, only the status text is given.
    if (reply) {
        if (auto error = decode_echo_error(reply->body)) return std::unexpected(CommandError::api(std::move(error->message)));
    }
    return std::unexpected(CommandError::api("Failed to parse error response: " + status_text(head->status)));
}

// Explicit instantiations for the three record types, so callers in other files can link against
// this template.
template std::expected<UserInstallationMetadataDTO, CommandError> portal_reply(
    const std::expected<platform::http::Response, platform::http::Error>&, Decoder<UserInstallationMetadataDTO>);
template std::expected<RefreshScanResponse, CommandError> portal_reply(
    const std::expected<platform::http::Response, platform::http::Error>&, Decoder<RefreshScanResponse>);
template std::expected<nlohmann::ordered_json, CommandError> portal_reply(
    const std::expected<platform::http::Response, platform::http::Error>&, Decoder<nlohmann::ordered_json>);

// Always a POST with a bearer token; Content-Type and body are added only when a body is given,
// dumped compactly with invalid UTF-8 replaced.
platform::http::Request portal_request_for(const boost::urls::url& url, std::string_view token,
                                           const std::optional<nlohmann::ordered_json>& body) {
    platform::http::Request request;
    request.method = "POST";
    request.url = std::string(url.buffer());
    request.headers.emplace_back("Authorization", "Bearer " + std::string(token));
    if (body) {
        request.headers.emplace_back("Content-Type", "application/json");
        request.body = body->dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    }
    return request;
}

// Uses the process-wide store, so every caller shares one configuration instance.
PortalEnv portal_env(const shell::AppHandle& app) {
    return PortalEnv{&config::CONFIG_INSTANCE(), config::app_store_env(app),
                     HTTP_CLIENT(app), app.context().config.frontend_dist};
}

shell::Task<std::expected<config::TarnuConfig, CommandError>> get_or_create_tarnu_config(PortalEnv env, std::string token) {
    // The guard is held until this coroutine ends, across the network request and the save, so
    // other users of the store wait for it.
    auto instance = co_await env.store->get_config_instance(env.store_env);
    if (!instance) co_return std::unexpected(CommandError::installation("Failed to get config instance"));
    config::ConfigInstance& loaded = **instance;
    // An existing ID returns a copy of the configuration without any request.
    if (loaded.config.installation_id) co_return loaded.config;

    shell::log::info("tarnu_lib", "Installation ID not set, fetching from API");
    auto url = get_portal_api_url(env.frontend);
    if (!url) co_return std::unexpected(std::move(url.error()));
    // set_path replaces whatever path the frontend URL had.
    url->set_path("/v1/user/metadata");
    auto request = portal_request_for(*url, token, std::nullopt);
    auto reply = co_await portal_request<UserInstallationMetadataDTO>(env.client, std::move(request), &decode_metadata);
    if (!reply) co_return std::unexpected(std::move(reply.error()));

    loaded.config.installation_id = std::move(reply->installation_id);
    // A failed save is only logged, so the returned configuration carries the new ID even if the
    // file does not.
    co_await config::save(loaded.config, loaded.path, env.store_env.blocking);
    co_return loaded.config;
}

shell::Task<std::expected<config::TarnuConfig, CommandError>> get_or_create_tarnu_config(shell::AppHandle app,
                                                                                        std::string token) {
    co_return co_await get_or_create_tarnu_config(portal_env(app), std::move(token));
}

}  // namespace tarnu
