// The command line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <utility>

#include <boost/asio/ip/address.hpp>

namespace discfire {

struct Options {
    boost::asio::ip::address listenAddress = boost::asio::ip::make_address("127.0.0.1");
    uint16_t listenPort = 8000;
    std::string db = "sqlite:ranking.db";
    std::string site;  // empty: the first of the usual places that exists
    std::optional<std::string> blocklist;
    std::vector<boost::asio::ip::address> trustedProxies;
    double rateLimit = 60;  // requests that write, per minute and address; 0: none
    unsigned threads = 0;   // 0: one per core
    int64_t sessionTtlSeconds = 3 * 3600;
    size_t maxConnections = 10000;
    size_t maxConnectionsPerAddress = 64;
    unsigned replaySeconds = 20;
    bool help = false;
    bool version = false;
};

extern const char kUsage[];

// Throws std::invalid_argument with a one-line message naming the option.
Options ParseOptions(int argc, char** argv);

}  // namespace discfire
