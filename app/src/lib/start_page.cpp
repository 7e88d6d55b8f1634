/*
 * Picks the start page in two checks. First comes a synchronous host test on the parsed and
 * normalised URL, then an asynchronous HEAD probe. choose_start_url runs the host test first, so a
 * disallowed host is never contacted, and it returns the fallback on any failure.
 */
#include "start_page.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include <algorithm>

namespace tarnu {

bool start_page_host_allowed(std::string_view url, std::span<const std::string_view> domains) {
    auto parsed = boost::urls::parse_uri(url);
    if (!parsed) return false;
    boost::urls::url normalised(*parsed);
    normalised.normalize_scheme();
    normalised.normalize_authority();
    if (!normalised.has_authority() || normalised.host_type() != boost::urls::host_type::name) return false;
    const std::string host = normalised.host();
    if (host.empty()) return false;
    auto matches = [&](std::string_view domain) {
        if (domain.empty()) return false;
        std::string d(domain);
        std::transform(d.begin(), d.end(), d.begin(), [](unsigned char c) { return std::tolower(c); });
        // The domain is lowercased to match the normalised host. A suffix match needs a dot
        // boundary: with domain example.com, a.example.com passes, but badexample.com fails
        // because the character before the suffix is 'b'.
        return host == d || (host.size() > d.size() && host.ends_with(d) && host[host.size() - d.size() - 1] == '.');
    };
    return matches("localhost") || std::any_of(domains.begin(), domains.end(), matches);
}

shell::Task<bool> start_page_answers(platform::http::Client client, std::string url, std::chrono::milliseconds limit) {
    platform::http::Request probe{.method = "HEAD", .url = std::move(url), .timeout = limit};
    auto reply = co_await client.send(std::move(probe));
    // A transport error, a timeout or any status outside 200 to 299 all count as not answering.
    co_return reply && reply->head.status >= 200 && reply->head.status <= 299;
}

shell::Task<shell::WindowUrl> choose_start_url(StartPageEnv env, shell::WindowUrl fallback) {
    std::optional<std::string> lander;
    {
        auto instance = co_await env.store->get_config_instance(env.store_env);
        if (instance) lander = (*instance)->config.default_lander;
    }  // released here: nothing below holds the configuration lock
    if (!lander || !start_page_host_allowed(*lander, env.domains)) co_return fallback;
    const bool answers = co_await start_page_answers(env.client, *lander);
    if (!answers) co_return fallback;
    co_return shell::ExternalUrl{std::move(*lander)};
}

}  // namespace tarnu
