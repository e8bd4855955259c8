// Where sessions, games and the counts per rating live: one interface, an SQLite and a
// PostgreSQL implementation. Every call blocks; the server calls them off its network
// threads. Servers keep nothing of their own, so any number can share one store.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "crypto.h"

namespace discfire {

// The store cannot be reached or cannot answer now; the client may try again later.
class StoreUnavailable : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

constexpr int kMaxRating = 1024;

struct Session {
    std::string id;
    bool daily = false;
    std::optional<std::string> day;  // daily sessions: the UTC day whose game it is
    uint32_t startTick = 0;
    int64_t issuedAtMs = 0;
    int64_t expiresAtMs = 0;
};

enum class SessionState { kOpen, kUnknown, kExpired, kUsed };

struct SessionLookup {
    SessionState state = SessionState::kUnknown;
    Session session;  // when open
};

struct NewGame {
    std::string session;
    int rating = 0;
    uint32_t startTick = 0;
    uint64_t gameMs = 0;
    std::optional<std::string> nickname;
    std::optional<std::string> player;
    std::string record;
    Digest tokenHash{};
};

// Where a rating stands among a board's games.
struct Standing {
    int64_t lower = 0;   // games with a strictly lower rating
    int64_t higher = 0;  // games with a strictly higher rating
    int64_t count = 0;   // all games on the board
};

struct StoredGame {
    SessionState state = SessionState::kUnknown;  // kOpen: stored; otherwise why not
    int64_t id = 0;
    std::optional<std::string> day;
    Standing all;
    std::optional<Standing> onDay;  // daily games: among the day's bests, one per player
};

struct Ranking {
    struct Entry {
        int64_t game = 0;  // public already: its player was given it with the game's token
        int rating = 0;
        std::optional<std::string> nickname;
        int64_t atMs = 0;
    };
    int64_t count = 0;
    std::vector<std::pair<int, int64_t>> histogram;  // (rating, games), rising, no zeros
    std::vector<Entry> top;                          // best first, then earliest
};

// What became of a change to a game that its delete token authorises.
enum class TokenResult { kDone, kNotFound, kForbidden };

class Store {
public:
    virtual ~Store() = default;

    // Brings the schema up to date; safe with several servers starting at once.
    virtual void Migrate() = 0;
    virtual void Ping() = 0;

    virtual Session IssueSession(bool daily, int64_t nowMs, int64_t ttlMs) = 0;
    virtual SessionLookup LookUpSession(const std::string& id, int64_t nowMs) = 0;
    // Uses the session and stores the game in one transaction: of two servers racing with
    // one session, one stores its game and the other learns the session is used.
    virtual StoredGame StoreGame(const NewGame& game, int64_t nowMs) = 0;
    virtual Ranking GetRanking(const std::optional<std::string>& day, int limit) = 0;
    virtual TokenResult DeleteGame(int64_t id, const Digest& tokenHash) = 0;
    // Sets a game's nickname (NFKC, checked), or takes it off.
    virtual TokenResult NameGame(int64_t id, const Digest& tokenHash, const std::optional<std::string>& nickname) = 0;
    // Forgets sessions that expired before the time; returns how many.
    virtual int64_t ForgetExpiredSessions(int64_t beforeMs) = 0;
};

// "sqlite:PATH" or "postgresql://..." (also "postgres://..."). Connects and migrates; throws
// StoreUnavailable with a one-line reason when that fails, std::invalid_argument for an
// address of neither kind.
std::unique_ptr<Store> OpenStore(const std::string& address, unsigned connections);

}  // namespace discfire
