/*
 * Turns a JSON argument into a `TarnuConfigUpdate` and writes it into the stored configuration.
 * `parse_update` checks the value and sorts its keys: "defaultLander" becomes a three-way state
 * plus URL, "installationId" is dropped, and every other key is kept as is. `apply_update` copies
 * that state onto a `TarnuConfig` in memory. `update_tarnu_config` fetches the store's instance,
 * applies the update, logs it, saves it to the instance's path and returns a copy of the result.
 */
#include "update_config.hpp"

#include <shell/log.hpp>

namespace tarnu {

std::expected<TarnuConfigUpdate, std::string> parse_update(const nlohmann::json& value) {
    if (!value.is_object()) return std::unexpected("invalid type: " + config::json_type_name(value) + ", expected struct TarnuConfigUpdate");
    TarnuConfigUpdate update;
    for (const auto& [key, v] : value.items()) {
        if (key == "defaultLander") {
            // An explicit null clears the lander, while a missing key leaves `lander` at
            // `unchanged`.
            if (v.is_null()) {
                update.lander = TarnuConfigUpdate::Lander::clear;
            } else if (!v.is_string()) {
                return std::unexpected("invalid type: " + config::json_type_name(v) + ", expected a URL string for `defaultLander`");
            } else if (auto url = v.get<std::string>(); !config::is_absolute_url(url)) {
                return std::unexpected(std::string("invalid URL for `defaultLander`"));
            } else {
                update.lander = TarnuConfigUpdate::Lander::set;
                update.lander_url = std::move(url);
            }
        } else if (key != "installationId") {
            // Nulls are kept here on purpose, because `apply_update` reads them as removals.
            update.others[key] = v;
        }
    }
    return update;
}

void apply_update(config::TarnuConfig& config, const TarnuConfigUpdate& update) {
    switch (update.lander) {
        case TarnuConfigUpdate::Lander::unchanged: break;
        case TarnuConfigUpdate::Lander::clear: config.default_lander.reset(); break;
        case TarnuConfigUpdate::Lander::set: config.default_lander = update.lander_url; break;
    }
    for (const auto& [key, value] : update.others.items()) {
        // For example, {"theme": null} erases "theme" and {"theme": "dark"} sets it; other keys in
        // `web` stay as they are.
        if (value.is_null()) config.web.erase(key);
        else config.web[key] = value;
    }
}

shell::Task<std::expected<config::TarnuConfig, CommandError>> update_tarnu_config(config::ConfigStore& store,
                                                                                 config::StoreEnv env,
                                                                                 TarnuConfigUpdate update) {
    // The blocking executor is copied out first because `env` is moved into `get_config_instance`
    // on the next line.
    auto blocking = env.blocking;
    auto instance = co_await store.get_config_instance(std::move(env));
    // On this path nothing has been changed or written.
    if (!instance) co_return std::unexpected(CommandError::installation("Failed to get config instance"));
    // `loaded` is a reference, so `apply_update` changes the object the instance points to, which
    // is the same object that is saved and returned.
    config::ConfigInstance& loaded = **instance;
    apply_update(loaded.config, update);
    shell::log::info("tarnu_lib", "Updating Tarnu config: {}", config::debug_form(loaded.config));
    co_await config::save(loaded.config, loaded.path, blocking);
    co_return loaded.config;
}

}  // namespace tarnu
