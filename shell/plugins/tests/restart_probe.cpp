// A small program for the restart test: its first run asks the process plug-in for a
// restart from a page call and ends its event loop; the run that follows says so and
// exits. Each run prints one line with its arguments.
#include "core.hpp"

#include "shell/app.hpp"
#include "shell/plugins/process.hpp"
#include "shell/testing/allow_all.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

void say(const char* what, int argc, char** argv) {
    std::string line = what;
    for (int i = 1; i < argc; ++i) line += std::string("|") + argv[i];
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    if (std::getenv("RESTART_PROBE_RESTARTED")) {
        say("second", argc, argv);
        return 0;
    }
    say("first", argc, argv);
    shell::Builder builder;
    builder.plugin(shell::plugins::process::plugin());
    builder.setup([](shell::AppHandle app) -> std::expected<void, std::string> {
        shell::CallOrigin origin{.window_label = "main", .webview_label = "main", .url = "http://localhost/", .page_id = 1};
        shell::detail::core_of(app).dispatch(shell::Invoke{"plugin:process|restart", nlohmann::json::object(), origin, app, shell::Resolver()});
        return {};
    });
    shell::Context context;
    context.config.identifier = "org.example.restart-probe";
    context.acl = shell::testing::allow_all();
    int code = -1;
    {
        auto app = builder.build(std::move(context));
        if (!app) return 10;
        auto ran = app->run();
        if (!ran) return 11;
        code = *ran;
    }
    std::printf("loop ended %d\n", code);
    ::setenv("RESTART_PROBE_RESTARTED", "1", 1);
    const auto failed = shell::plugins::process::restart_if_requested();
    std::printf("not restarted: %s\n", failed.c_str());
    return 12;
}
