// The HTTP server: Beast on Asio, every connection a coroutine, bounded in what it may
// send (headers, bodies), how slowly it may send it, and how many connections one address
// may hold.
#pragma once

#include <memory>
#include <string>
#include <vector>

// Before Asio: its awaitable.hpp uses std::exchange without including <utility>.
#include <utility>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include "api.h"
#include "address_limits.h"
#include "site.h"

namespace discfire {

struct ServerSettings {
    std::vector<boost::asio::ip::address> trustedProxies;
    size_t maxConnections = 10000;
    size_t maxConnectionsPerAddress = 64;
};

class Server {
public:
    // Connections are dealt out to the contexts in turn, each run by one thread: a
    // connection's work never runs on two threads at once, with no strand needed.
    Server(std::vector<boost::asio::io_context*> contexts, boost::asio::ip::tcp::acceptor& acceptor,
           const Site& site, Api& api, const ServerSettings& settings);
    void Start();

private:
    boost::asio::awaitable<void> Accept();
    boost::asio::awaitable<void> Serve(boost::asio::ip::tcp::socket socket, std::string key, bool trusted);
    // The site's answer to a GET or HEAD; false when the connection failed.
    boost::asio::awaitable<bool> ServeFile(boost::beast::tcp_stream& stream, const Request& req);

    std::vector<boost::asio::io_context*> contexts_;
    size_t next_ = 0;
    boost::asio::ip::tcp::acceptor& acceptor_;
    const Site& site_;
    Api& api_;
    ServerSettings settings_;
    ConnectionLimits connections_;
};

}  // namespace discfire
