/*
 * Runs a loopback TCP server that reads each connection's request head, counts it, writes the
 * fixed reply if one was given, and closes. One thread runs the io_context. The head counter is
 * atomic because requests() reads it from the test's thread while connections update it.
 */
#include "test_support/raw_server.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <thread>

namespace test_support {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

struct RawServer::Impl {
    std::string reply;
    asio::io_context io;
    tcp::acceptor acceptor{io};
    std::thread thread;
    std::atomic<std::size_t> heads{0};

    // The count rises only once the blank line ending the head arrives; a peer that closes earlier
    // is dropped uncounted. Bytes after the head, such as a body, are never read.
    asio::awaitable<void> serve(tcp::socket socket) {
        try {
            std::string buffer;
            co_await asio::async_read_until(socket, asio::dynamic_buffer(buffer), "\r\n\r\n", asio::use_awaitable);
            ++heads;
            // An empty reply closes the connection without sending a byte.
            if (!reply.empty()) co_await asio::async_write(socket, asio::buffer(reply), asio::use_awaitable);
        } catch (...) {
        }
        boost::system::error_code ignored;
        socket.shutdown(tcp::socket::shutdown_both, ignored);
        socket.close(ignored);
    }

    asio::awaitable<void> accept() {
        for (;;) {
            tcp::socket socket = co_await acceptor.async_accept(asio::use_awaitable);
            auto session = serve(std::move(socket));
            asio::co_spawn(io, std::move(session), asio::detached);
        }
    }
};

// Port 0: the system picks a free port, which port() reads back.
RawServer::RawServer(std::string reply) : m_impl(std::make_unique<Impl>()) {
    m_impl->reply = std::move(reply);
    const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
    m_impl->acceptor.open(endpoint.protocol());
    m_impl->acceptor.bind(endpoint);
    m_impl->acceptor.listen();
    auto loop = m_impl->accept();
    asio::co_spawn(m_impl->io, std::move(loop), asio::detached);
    m_impl->thread = std::thread([this] { m_impl->io.run(); });
}

RawServer::~RawServer() {
    m_impl->io.stop();
    m_impl->thread.join();
}

std::uint16_t RawServer::port() const { return m_impl->acceptor.local_endpoint().port(); }

std::string RawServer::url(std::string_view path, std::string_view host) const {
    return "http://" + std::string(host) + ":" + std::to_string(port()) + std::string(path);
}

std::size_t RawServer::requests() const { return m_impl->heads.load(); }

}  // namespace test_support
