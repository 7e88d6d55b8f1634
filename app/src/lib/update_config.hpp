// `update_tarnu_config`: applies a `TarnuConfigUpdate` from the page to the loaded
// configuration under the store's lock, logs it, writes the file and answers the
// whole configuration. Tasks on the runtime.
#pragma once

#include "command_error.hpp"

#include <config/store.hpp>

#include <nlohmann/json.hpp>

#include <expected>
#include <string>

namespace tarnu {

struct TarnuConfigUpdate {
    enum class Lander { unchanged, clear, set };
    Lander lander = Lander::unchanged;
    std::string lander_url;  // for Lander::set
    // Every other key: null removes it from `web`, any other value sets it.
    // "installationId" is not among them: the page cannot change the installation ID.
    nlohmann::json others = nlohmann::json::object();
};

// Reads the argument; the error says why it is invalid.
std::expected<TarnuConfigUpdate, std::string> parse_update(const nlohmann::json& value);

// Applies `update` to `config` (no lock, no file).
void apply_update(config::TarnuConfig& config, const TarnuConfigUpdate& update);

shell::Task<std::expected<config::TarnuConfig, CommandError>> update_tarnu_config(config::ConfigStore& store,
                                                                                 config::StoreEnv env,
                                                                                 TarnuConfigUpdate update);

}  // namespace tarnu
