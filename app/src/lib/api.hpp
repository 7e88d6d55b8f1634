// The portal API client: the shared HTTP client, the API host derived from the
// portal address, the common form of a portal call and its replies, and the
// installation-ID fetch behind `get_or_create_tarnu_config`. Tasks on the runtime.
#pragma once

#include "command_error.hpp"

#include <config/store.hpp>
#include <platform/http.hpp>
#include <shell/handle.hpp>

#include <boost/url/url.hpp>
#include <nlohmann/json.hpp>

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tarnu {

// The runtime's one HTTP client, created on first use (thread-safe).
platform::http::Client HTTP_CLIENT(const shell::AppHandle& app);

// The API base URL: the portal address with its first host label replaced by "api".
std::expected<boost::urls::url, CommandError> get_portal_api_url(const shell::FrontendDist& frontend);
std::expected<boost::urls::url, CommandError> get_portal_api_url(const shell::AppHandle& app);

struct UserInstallationMetadataDTO {
    std::optional<std::string> installation_id;
};
struct EchoHttpError {
    std::string message;
};
struct RefreshScanResponse {
    bool modified = false;
};

// Reply decoders; the error is the decoder's description.
std::expected<UserInstallationMetadataDTO, std::string> decode_metadata(std::string_view body);
std::expected<EchoHttpError, std::string> decode_echo_error(std::string_view body);
std::expected<RefreshScanResponse, std::string> decode_refresh_scan(std::string_view body);
// Any JSON value, its objects' keys in the order they came.
std::expected<nlohmann::ordered_json, std::string> decode_any(std::string_view body);

// "404 Not Found", or "599 <unknown status code>".
std::string status_text(int status);

// Turns the outcome of a portal call into the decoded record or an `ApiError`.
template <class T>
using Decoder = std::expected<T, std::string> (*)(std::string_view);
template <class T>
std::expected<T, CommandError> portal_reply(const std::expected<platform::http::Response, platform::http::Error>& reply,
                                            Decoder<T> decode);

// The request every portal call sends: POST with "Authorization: Bearer <token>" and,
// if given, the record's compact JSON. No time limit.
platform::http::Request portal_request_for(const boost::urls::url& url, std::string_view token,
                                           const std::optional<nlohmann::ordered_json>& body);

// Sends a request made by portal_request_for and decodes the reply. Name the request
// before awaiting this (g++ 12 and temporaries inside a co_await expression).
template <class T>
shell::Task<std::expected<T, CommandError>> portal_request(platform::http::Client client, platform::http::Request request,
                                                           Decoder<T> decode) {
    auto reply = co_await client.send(std::move(request));
    co_return portal_reply(reply, decode);
}

// What the installation-ID fetch works with; from the application by default.
struct PortalEnv {
    config::ConfigStore* store;
    config::StoreEnv store_env;
    platform::http::Client client;
    shell::FrontendDist frontend;
};
PortalEnv portal_env(const shell::AppHandle& app);

shell::Task<std::expected<config::TarnuConfig, CommandError>> get_or_create_tarnu_config(PortalEnv env, std::string token);
shell::Task<std::expected<config::TarnuConfig, CommandError>> get_or_create_tarnu_config(shell::AppHandle app,
                                                                                        std::string token);

}  // namespace tarnu
