/*
 * Per-address limits kept in memory. AddressKey reduces a peer address to the key that both
 * limiters use. ConnectionLimits counts open connections against a server total and a per-key
 * ceiling, and RateLimiter keeps one token bucket per key that refills as time passes. Each class
 * guards its state with its own mutex, and Close must be given the same key and exempt flag that
 * its Open got.
 */
#include "address_limits.h"

#include <cmath>

namespace discfire {

std::string AddressKey(const boost::asio::ip::address& address)
{
    if (address.is_v6()) {
        const auto v6 = address.to_v6();
        // A v4-mapped peer is keyed as plain IPv4, so a client counts once in either form.
        if (v6.is_v4_mapped())
            return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, v6).to_string();
        auto bytes = v6.to_bytes();
        // Zeroing bytes 8 to 15 keeps the prefix, so 2001:db8::1 and 2001:db8::2 both key as
        // 2001:db8::/64.
        for (size_t i = 8; i < bytes.size(); ++i)
            bytes[i] = 0;
        return boost::asio::ip::address_v6(bytes).to_string() + "/64";
    }
    return address.to_string();
}

bool ConnectionLimits::Open(const std::string& key, bool exempt)
{
    std::lock_guard lock(mutex_);
    if (open_ >= total_)
        return false;
    if (!exempt) {
        auto& n = perKey_[key];
        if (n >= perAddress_)
            return false;
        ++n;
    }
    ++open_;
    return true;
}

void ConnectionLimits::Close(const std::string& key, bool exempt)
{
    std::lock_guard lock(mutex_);
    --open_;
    if (!exempt) {
        auto it = perKey_.find(key);
        // An entry goes once its count reaches zero, so the map holds only keys with open
        // connections.
        if (it != perKey_.end() && --it->second == 0)
            perKey_.erase(it);
    }
}

size_t ConnectionLimits::open() const
{
    std::lock_guard lock(mutex_);
    return open_;
}

bool RateLimiter::Allow(const std::string& key, int& retryAfterSeconds)
{
    const auto now = Clock::now();
    std::lock_guard lock(mutex_);
    Prune(now);
    // A new bucket starts full.
    auto [it, fresh] = buckets_.try_emplace(key, Bucket{perMinute_, now});
    Bucket& b = it->second;
    if (!fresh) {
        const double minutes = std::chrono::duration<double>(now - b.at).count() / 60.0;
        b.tokens = std::min(perMinute_, b.tokens + minutes * perMinute_);
        b.at = now;
    }
    if (b.tokens >= 1.0) {
        b.tokens -= 1.0;
        return true;
    }
    // With perMinute 6 and 0.5 tokens left, this is ceil(0.5 * 60 / 6) = 5 seconds.
    retryAfterSeconds = static_cast<int>(std::ceil((1.0 - b.tokens) * 60.0 / perMinute_));
    return false;
}

void RateLimiter::Prune(Clock::time_point now)
{
    // A bucket a minute old is full again: the same as none.
    if (now - pruned_ < std::chrono::seconds(60))
        return;
    pruned_ = now;
    for (auto it = buckets_.begin(); it != buckets_.end();) {
        if (now - it->second.at >= std::chrono::seconds(60))
            it = buckets_.erase(it);
        else
            ++it;
    }
}

}  // namespace discfire
