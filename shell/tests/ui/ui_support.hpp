// Shared by the web-view hardening tests: a command table of small test commands,
// one window "main" on a URL, a deadline, and a capture of the shell's log lines.
#pragma once

#include "shell/app.hpp"
#include "shell/channel.hpp"
#include "shell/detail/log_backend.hpp"
#include "shell/testing/allow_all.hpp"

#include <test_support/http_server.hpp>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace ui_test {

using nlohmann::json;
using namespace std::chrono_literals;

struct Outcome {
    std::mutex mutex;
    std::vector<json> reports;
    bool finished = false;
};

inline test_support::Response html_page(const char* body) {
    return {.status = 200, .body = body, .content_type = "text/html; charset=utf-8"};
}

inline shell::Task<void> sleep_for(std::chrono::milliseconds ms) {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, ms);
    co_await timer.async_wait(boost::asio::use_awaitable);
}

inline shell::Task<void> delayed_echo(shell::Invoke inv, std::chrono::milliseconds delay) {
    co_await sleep_for(delay);
    inv.resolver.resolve(inv.args["value"]);
}

// Sends {n} frames on the channel every `every` until `count` were sent, then ends it.
inline shell::Task<void> stream(shell::Channel channel, int count, std::chrono::milliseconds every) {
    for (int i = 0; i < count; ++i) {
        channel.send({{"n", i}});
        co_await sleep_for(every);
    }
}

// echo, delayed_echo {value, delayMs}, whoami (the caller's URL as the shell saw it),
// stream {onEvent, count, everyMs} (answers at once, frames follow), report, finish.
inline bool test_commands(Outcome& out, shell::Invoke& inv) {
    const auto& c = inv.command;
    auto app = inv.app;
    if (c == "echo") {
        inv.resolver.resolve(nlohmann::ordered_json(inv.args.value("value", json())));
    } else if (c == "delayed_echo") {
        const auto delay = std::chrono::milliseconds(inv.args.value("delayMs", 0));
        shell::spawn(app.executor(), delayed_echo(std::move(inv), delay), "delayed_echo");
    } else if (c == "whoami") {
        inv.resolver.resolve({{"url", inv.origin.url}, {"label", inv.origin.window_label}});
    } else if (c == "stream") {
        auto channel = shell::Channel::from_arg(app, inv.origin, inv.args.value("onEvent", json()));
        if (!channel) return inv.resolver.reject("no channel"), true;
        const auto every = std::chrono::milliseconds(inv.args.value("everyMs", 5));
        shell::spawn(app.executor(), stream(std::move(*channel), inv.args.value("count", 0), every), "stream");
        inv.resolver.resolve(nullptr);
    } else if (c == "report") {
        std::lock_guard lock(out.mutex);
        out.reports.push_back(inv.args);
        inv.resolver.resolve(nullptr);
    } else if (c == "finish") {
        {
            std::lock_guard lock(out.mutex);
            out.finished = true;
        }
        inv.resolver.resolve(nullptr);
        app.exit(0);
    } else {
        return false;
    }
    return true;
}

inline shell::Task<void> deadline(shell::AppHandle app, std::chrono::seconds after) {
    co_await sleep_for(after);
    ADD_FAILURE() << "the test page did not finish within " << after.count() << " s";
    app.exit(2);
}

using Opened = std::function<void(shell::AppHandle, shell::Window)>;

inline shell::Task<void> open_main(shell::AppHandle app, std::string url, Opened opened) {
    shell::WindowConfig config{.label = "main", .url = shell::ExternalUrl{std::move(url)}, .title = "hardening"};
    auto create = app.create_window(std::move(config));
    auto window = co_await std::move(create);
    if (!window) {
        ADD_FAILURE() << "window not created: " << window.error();
        app.exit(3);
        co_return;
    }
    if (opened) opened(app, *window);
}

// Builds the application with `builder`, opens "main" on `url` and runs until it quits.
inline int run_main(shell::Builder& builder, std::string url, std::chrono::seconds limit, Opened opened = {}) {
    builder.setup([url, limit, opened](shell::AppHandle app) -> std::expected<void, std::string> {
        shell::spawn(app.executor(), open_main(app, url, opened), "open main");
        shell::spawn(app.executor(), deadline(app, limit), "deadline");
        return {};
    });
    shell::Context context;
    context.config.identifier = "org.example.shell-hardening-test";
    context.acl = shell::testing::allow_all();  // the pages call the event and window modules
    auto app = builder.build(std::move(context));
    if (!app) {
        ADD_FAILURE() << app.error();
        return -1;
    }
    auto code = app->run();
    return code ? *code : -1;
}

// Collects the shell's log records (warn and worse) while it lives.
class LogCapture {
public:
    LogCapture() {
        m_sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(m_stream);
        shell::log::backend::install({m_sink}, shell::log::Level::warn);
    }
    ~LogCapture() { shell::log::backend::reset(); }
    std::vector<std::string> lines() {
        m_sink->flush();
        std::vector<std::string> out;
        std::istringstream in(m_stream.str());
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }

private:
    std::ostringstream m_stream;
    std::shared_ptr<spdlog::sinks::ostream_sink_mt> m_sink;
};

}  // namespace ui_test
