/*
 * Start-up runs in a fixed order. make_builder installs the plug-ins, the setup hook and the
 * command table. build_context_on_thread runs the context builder on its own thread and joins it.
 * The builder then consumes the context and runs the event loop. Every failure prints one line to
 * stderr and ends the process with status 101. A clean run first destroys the application, then
 * performs any requested restart, then exits with the loop's status.
 */
#include "run.hpp"

#include "commands.hpp"
#include "plugins.hpp"
#include "setup.hpp"

#include <shell/plugins/process.hpp>
#include <tarnu/context.hpp>

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace tarnu {

namespace {

constexpr std::size_t context_stack_size = 8 * 1024 * 1024;
constexpr const char* context_thread_name = "tarnu-gen-ctx";  // 15 characters at most

// std::_Exit skips atexit handlers and static destructors and does not flush stdio, so the
// explicit fflush is what gets the message out.
[[noreturn]] void fatal(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    std::fflush(stderr);
    std::_Exit(101);
}

struct ContextJob {
    const ContextBuilder* build;
    std::optional<std::expected<shell::Context, std::string>> result;
};

// An exception escaping a pthread start routine would terminate the process. Catching everything
// here turns each failure into an error string, so `result` is always filled when this returns.
void* context_thread_main(void* arg) noexcept {
    auto* job = static_cast<ContextJob*>(arg);
    pthread_setname_np(pthread_self(), context_thread_name);
    try {
        job->result.emplace((*job->build)());
    } catch (const std::exception& e) {
        job->result.emplace(std::unexpected(std::string(e.what())));
    } catch (...) {
        job->result.emplace(std::unexpected(std::string("unknown error")));
    }
    return nullptr;
}

}  // namespace

std::expected<std::expected<shell::Context, std::string>, std::string>
build_context_on_thread(const ContextBuilder& build) {
    ContextJob job{&build, std::nullopt};
    pthread_attr_t attr;
    if (int rc = pthread_attr_init(&attr); rc != 0) return std::unexpected(std::string(std::strerror(rc)));
    pthread_t thread;
    int rc = pthread_attr_setstacksize(&attr, context_stack_size);
    if (rc == 0) rc = pthread_create(&thread, &attr, &context_thread_main, &job);
    pthread_attr_destroy(&attr);
    if (rc != 0) return std::unexpected(std::string(std::strerror(rc)));
    pthread_join(thread, nullptr);
    // The dereference is sound because every path of context_thread_main emplaced a result, and
    // pthread_join orders that write before this read.
    return std::move(*job.result);
}

shell::Builder make_builder() {
    shell::Builder builder;
    for (auto& plugin : registered_plugins()) builder.plugin(std::move(plugin));
    builder.setup(&setup_hook);
    builder.invoke_handler(&command_table);
    return builder;
}

void run_with(const ContextBuilder& build_context) {
    shell::Builder builder = make_builder();

    auto built = build_context_on_thread(build_context);
    if (!built) fatal("unable to create thread with 8MiB stack: " + built.error());
    if (!*built) {
        // One line, no window, no log record.
        std::fprintf(stderr, "failed to create the generated application context: %s\n",
                     built->error().c_str());
        std::fflush(stderr);
        std::_Exit(101);
    }

    std::expected<int, std::string> ran = std::unexpected(std::string());
    {
        auto app = builder.build(std::move(**built));
        if (!app) fatal("error while running the application: " + app.error());
        ran = app->run();
        // The application ends here, before exit: its core, managed state and windows are
        // destroyed (std::exit would skip the destructors of this frame).
    }
    if (!ran) fatal("error while running the application: " + ran.error());
    // A page's restart: the loop has ended and the application is gone; start afresh.
    if (auto failed = shell::plugins::process::restart_if_requested(); !failed.empty()) fatal(failed);
    std::exit(*ran);
}

void run() { run_with([] { return build_context(); }); }

}  // namespace tarnu
