// Runs one task on a runtime and blocks the calling (benchmark) thread until it ends.
#pragma once

#include "shell/runtime.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

namespace bench_async {

template <class T>
T run(shell::Runtime& rt, shell::Task<T> task) {
    return boost::asio::co_spawn(rt.executor(), std::move(task), boost::asio::use_future).get();
}

}  // namespace bench_async
