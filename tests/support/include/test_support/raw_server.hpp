// A loopback TCP server for tests that need a broken HTTP peer: it reads each
// request's head and then writes fixed bytes (possibly none) and closes the
// connection. Runs on its own thread; every member may be called from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace test_support {

class RawServer {
public:
    // Answers every connection with `reply` and closes it.
    explicit RawServer(std::string reply);
    ~RawServer();
    RawServer(const RawServer&) = delete;
    RawServer& operator=(const RawServer&) = delete;

    std::uint16_t port() const;
    std::string url(std::string_view path = "/", std::string_view host = "127.0.0.1") const;
    // Connections whose request head was read completely.
    std::size_t requests() const;

    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
};

}  // namespace test_support
