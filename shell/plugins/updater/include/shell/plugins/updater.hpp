// The plug-in "updater": `check` asks the update feed of the plug-in settings for a
// newer release, `download` fetches and verifies its package against the compiled
// minisign key, `install` puts a verified package in place of the installed program,
// `download_and_install` does both. Commands run as tasks on the runtime.
#pragma once

#include "shell/plugin.hpp"
#include "shell/plugins/fetch.hpp"

#include <filesystem>
#include <memory>

namespace shell::plugins::updater {

struct Options {
    std::shared_ptr<Fetcher> fetcher;  // null: http_fetcher()
    // The program an update replaces; empty: the running program.
    std::filesystem::path installed_program;
};

Plugin plugin(Options options);

// The platform HTTP client as the updater's Fetcher (redirects followed).
std::shared_ptr<Fetcher> http_fetcher();

}  // namespace shell::plugins::updater
