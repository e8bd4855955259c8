// What one address may take of the server: connections, and requests per minute. Kept in
// memory only, keyed by address (an IPv6 address by its /64, which one subscriber holds
// whole), and forgotten as soon as an address is idle.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

#include <utility>

#include <boost/asio/ip/address.hpp>

namespace discfire {

std::string AddressKey(const boost::asio::ip::address& address);

class ConnectionLimits {
public:
    ConnectionLimits(size_t total, size_t perAddress) : total_(total), perAddress_(perAddress) {}
    // False when the server or the address is full; exempt addresses count towards the
    // total only (a trusted proxy carries everyone's connections).
    bool Open(const std::string& key, bool exempt);
    void Close(const std::string& key, bool exempt);
    size_t open() const;

private:
    mutable std::mutex mutex_;
    std::unordered_map<std::string, size_t> perKey_;
    size_t open_ = 0;
    size_t total_;
    size_t perAddress_;
};

// Token buckets: `perMinute` requests a minute, in bursts of up to as many.
class RateLimiter {
public:
    explicit RateLimiter(double perMinute) : perMinute_(perMinute) {}
    // Whether the request may go ahead; when not, how many seconds until it may.
    bool Allow(const std::string& key, int& retryAfterSeconds);

private:
    using Clock = std::chrono::steady_clock;
    struct Bucket {
        double tokens;
        Clock::time_point at;
    };
    void Prune(Clock::time_point now);

    std::mutex mutex_;
    std::unordered_map<std::string, Bucket> buckets_;
    Clock::time_point pruned_ = Clock::now();
    double perMinute_;
};

}  // namespace discfire
