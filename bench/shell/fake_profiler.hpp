// Puts the plug-in's fake system profiler (`dir`/fake-bin) first on PATH with its
// captured outputs (`dir`/fixtures), for benchmarks that run the profiler readers.
// Main thread, before anything starts a child process.
#pragma once

#include <cstdlib>
#include <string>

namespace bench {

inline void use_fake_profiler(const std::string& dir) {
    const std::string path = dir + "/fake-bin:" + std::getenv("PATH");
    ::setenv("PATH", path.c_str(), 1);
    ::setenv("TARNU_PROFILER_FIXTURES", (dir + "/fixtures").c_str(), 1);
}

}  // namespace bench
