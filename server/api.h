// The ranking API under /api/v1/: sessions, games, the ranking, deletions, health.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

// Before Asio: its awaitable.hpp uses std::exchange without including <utility>.
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include "http.h"
#include "address_limits.h"

namespace discfire {

class Blocklist;
class Store;
class Verifier;

struct ApiSettings {
    int64_t sessionTtlMs = 3 * 3600 * 1000;
    double writesPerMinute = 60;  // 0: unlimited
};

class Api {
public:
    Api(Store& store, boost::asio::thread_pool& storeThreads, Verifier& verifier, const Blocklist& blocklist,
        const ApiSettings& settings);

    // `client`: the address's key, for the rate limits only.
    boost::asio::awaitable<StringResponse> Handle(const Request& req, const std::string& client);

private:
    boost::asio::awaitable<StringResponse> Route(const Request& req, const std::string& client);
    boost::asio::awaitable<StringResponse> Health();
    boost::asio::awaitable<StringResponse> CreateSession(const Request& req);
    boost::asio::awaitable<StringResponse> SubmitGame(const Request& req);
    boost::asio::awaitable<StringResponse> GetRanking(std::string_view query);
    boost::asio::awaitable<StringResponse> DeleteGame(const Request& req, std::string_view id);
    boost::asio::awaitable<StringResponse> NameGame(const Request& req, std::string_view id);
    // Seconds until the client may try again; 0: go ahead.
    int Limited(RateLimiter* limiter, const std::string& client);

    Store& store_;
    boost::asio::thread_pool& storeThreads_;
    Verifier& verifier_;
    const Blocklist& blocklist_;
    ApiSettings settings_;
    std::unique_ptr<RateLimiter> writes_;
    std::unique_ptr<RateLimiter> reads_;

    // Rankings as last answered, by day ("" for all time): a popular board is read far more
    // often than it changes. Kept a second at most, and forgotten when this server stores,
    // deletes or names a game, so that a player sees their own game at once.
    struct CachedRanking {
        std::string body;
        int64_t atMs = 0;
        bool refreshing = false;  // one request reads it afresh; the others take this copy
    };
    std::mutex rankingMutex_;
    std::map<std::string, CachedRanking> rankings_;
    void ForgetRankings();
};

}  // namespace discfire
