/*
 * Implements every Store call as SQL run through Transact, which leases a pooled connection, wraps
 * the body in BEGIN and COMMIT, rolls back on a StoreUnavailable, and runs it again for stale
 * connections and SqlRetry failures, up to four attempts. Dialect supplies the few strings that
 * differ per database, and Connect makes new connections; idle_, under mutex_, is the only state
 * shared between calls. Two derived tables follow the games: rating_counts holds games per rating
 * for the "all" scope and for each day, and day_best holds one best game per player per day.
 * StoreGame and DeleteGame change them in the same transaction as the game row.
 */
#include "sql_store.h"

#include <charconv>
#include <chrono>
#include <thread>
#include <cstdio>

#include "clock.h"

namespace discfire {

namespace {

// Scope of the all-time rows in rating_counts; a day's rows use the day string itself in the same
// column.
constexpr const char* kAllTime = "all";
// Attempts Transact makes, the first included, so at most three re-runs.
constexpr int kAttempts = 4;

// Reads an integer column, which connections hand back as text. A null field, or one from_chars
// reads no number from, throws StoreUnavailable, so Transact rolls the transaction back.
int64_t Int(const std::optional<std::string>& field)
{
    int64_t v = 0;
    if (!field || std::from_chars(field->data(), field->data() + field->size(), v).ec != std::errc())
        throw StoreUnavailable("the store returned a number that is not one");
    return v;
}

// Turns a stored token hash's hex back into a Digest. Any length other than twice the digest's
// size gives nullopt, and each pair of characters is read in base 16.
std::optional<Digest> DigestFromHex(const std::string& hex)
{
    Digest d{};
    if (hex.size() != d.size() * 2)
        return std::nullopt;
    for (size_t i = 0; i < d.size(); ++i) {
        unsigned v = 0;
        if (std::from_chars(hex.data() + 2 * i, hex.data() + 2 * i + 2, v, 16).ec != std::errc())
            return std::nullopt;
        d[i] = static_cast<uint8_t>(v);
    }
    return d;
}

// Whether a game's stored token hash is the one given.
bool TokenMatches(const std::optional<std::string>& storedHex, const Digest& tokenHash)
{
    // A null column becomes the empty string, which fails the length check, so a game with no
    // stored hash never matches.
    const auto stored = DigestFromHex(storedHex.value_or(""));
    return stored && SameDigest(*stored, tokenHash);
}

// Maps an absent optional to SQL NULL.
SqlValue Optional(const std::optional<std::string>& s)
{
    return s ? SqlValue(*s) : SqlValue(nullptr);
}

}  // namespace

// Hands out the most recently returned idle connection, or a new one from Connect when none is
// idle. reused tells Transact which it got, since only a pooled connection can be stale. Connect
// runs after the lock is released, so it does not hold up other leases.
std::unique_ptr<SqlConnection> SqlStore::Lease(bool& reused)
{
    {
        std::lock_guard lock(mutex_);
        if (!idle_.empty()) {
            auto c = std::move(idle_.back());
            idle_.pop_back();
            reused = true;
            return c;
        }
    }
    reused = false;
    return Connect();
}

// Takes a connection back. A broken one, or one beyond maxIdle_ idle connections, is not kept and
// is destroyed here.
void SqlStore::Return(std::unique_ptr<SqlConnection> connection)
{
    if (connection->Broken())
        return;
    std::lock_guard lock(mutex_);
    if (idle_.size() < maxIdle_)
        idle_.push_back(std::move(connection));
}

// Runs body in one transaction and returns its result. body must return a value, which is why
// Migrate returns 0. body may run more than once, so any state it changes outside the database
// must be reset at its start.
template <typename F>
auto SqlStore::Transact(bool write, F&& body)
{
    for (int attempt = 1;; ++attempt) {
        bool reused = false;
        auto c = Lease(reused);
        bool begun = false;
        try {
            // A writing transaction uses the dialect's begin, which takes its locks up front; a
            // read-only one uses plain BEGIN.
            c->Execute(write ? dialect().beginWrite : "BEGIN");
            begun = true;
            auto result = body(*c);
            c->Execute("COMMIT");
            Return(std::move(c));
            return result;
        } catch (const StoreUnavailable& e) {
            // Only a begun transaction on a live connection is rolled back. A failing rollback is
            // swallowed, so the original error is the one rethrown.
            if (begun && !c->Broken()) {
                try {
                    c->Execute("ROLLBACK");
                } catch (const StoreUnavailable&) {
                }
            }
            // A pooled connection the database dropped while it was idle fails at once;
            // nothing was done on it, so a new one may try.
            const bool stale = !begun && reused && c->Broken();
            // Only SqlRetry earns a wait. Any other StoreUnavailable is rethrown unless the
            // connection was stale. Exceptions of other types are not caught, and the leased
            // connection is destroyed as they leave.
            const bool retry = dynamic_cast<const SqlRetry*>(&e) != nullptr;
            // Return itself drops a broken connection, so the next attempt leases another or
            // connects afresh.
            Return(std::move(c));
            if (stale) {
                // A database that went away took every idle connection with it.
                std::lock_guard lock(mutex_);
                idle_.clear();
            }
            if (stale && attempt < kAttempts)
                continue;
            if (retry && attempt < kAttempts) {
                // Waits longer each time: 20 ms after the first attempt, 40 ms after the second,
                // 60 ms after the third. The fourth failure is rethrown.
                std::this_thread::sleep_for(std::chrono::milliseconds(20 * attempt));
                continue;
            }
            throw;
        }
    }
}

// Runs in one write transaction, with the dialect's migration lock taken first, so servers
// starting together apply each version once; the others then read the raised version. Example:
// stored version 0 with one entry in migrations applies migrations[0] and writes 1; stored version
// 2 with one entry throws.
void SqlStore::Migrate()
{
    const Dialect& d = dialect();
    Transact(true, [&](SqlConnection& c) {
        if (!d.migrationLock.empty())
            c.Query(d.migrationLock, {});
        c.Execute("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)");
        const auto rows = c.Query("SELECT version FROM schema_version", {});
        int64_t version = 0;
        // A new database gets its single version row, starting at zero.
        if (rows.empty())
            c.Query("INSERT INTO schema_version (version) VALUES (0)", {});
        else
            version = Int(rows[0][0]);
        const auto latest = static_cast<int64_t>(d.migrations.size());
        if (version > latest)
            throw StoreUnavailable("the database's schema is version " + std::to_string(version) +
                                   ", newer than this server's " + std::to_string(latest));
        for (int64_t v = version; v < latest; ++v)
            for (const auto& statement : d.migrations[static_cast<size_t>(v)])
                c.Execute(statement);
        // Written even when nothing was applied.
        c.Query("UPDATE schema_version SET version = $1", {latest});
        return 0;
    });
}

void SqlStore::Ping()
{
    // A round trip that also checks that the schema's table exists; the row count only gives the
    // lambda a value to return.
    Transact(false, [](SqlConnection& c) { return c.Query("SELECT version FROM schema_version", {}).size(); });
}

Session SqlStore::IssueSession(bool daily, int64_t nowMs, int64_t ttlMs)
{
    Session s;
    s.id = RandomToken(24);
    s.daily = daily;
    s.issuedAtMs = nowMs;
    s.expiresAtMs = nowMs + ttlMs;
    // Drawn once, outside the transaction, so every attempt of a free session uses the same tick.
    const uint32_t freeTick = RandomUint32();
    return Transact(true, [&](SqlConnection& c) {
        // Reset on each attempt, because a daily attempt overwrites it before a possible retry.
        s.startTick = freeTick;
        if (daily) {
            // The day's tick is drawn by whichever server first serves the day; the others
            // read it back.
            s.day = UtcDay(nowMs);
            // DO NOTHING keeps whichever tick was stored first; the random value offered here is
            // discarded when the day already has one.
            c.Query("INSERT INTO days (day, start_tick) VALUES ($1, $2) ON CONFLICT (day) DO NOTHING",
                    {*s.day, static_cast<int64_t>(RandomUint32())});
            const auto rows = c.Query("SELECT start_tick FROM days WHERE day = $1", {*s.day});
            if (rows.empty())
                throw StoreUnavailable("the day's start tick was not kept");
            s.startTick = static_cast<uint32_t>(Int(rows[0][0]));
        }
        c.Query("INSERT INTO sessions (id, daily, day, start_tick, issued_at_ms, expires_at_ms) "
                "VALUES ($1, $2, $3, $4, $5, $6)",
                {s.id, static_cast<int64_t>(daily), Optional(s.day), static_cast<int64_t>(s.startTick),
                 s.issuedAtMs, s.expiresAtMs});
        return s;
    });
}

SessionLookup SqlStore::LookUpSession(const std::string& id, int64_t nowMs)
{
    return Transact(false, [&](SqlConnection& c) {
        SessionLookup found;
        const auto rows = c.Query(
            "SELECT daily, day, start_tick, issued_at_ms, expires_at_ms FROM sessions WHERE id = $1", {id});
        // No session row: if a game carries the id, StoreGame used it, since StoreGame deletes the
        // session. Otherwise the id was never issued, or it was forgotten after expiring.
        if (rows.empty()) {
            const auto used = c.Query("SELECT 1 FROM games WHERE session_id = $1", {id});
            found.state = used.empty() ? SessionState::kUnknown : SessionState::kUsed;
            return found;
        }
        Session& s = found.session;
        s.id = id;
        s.daily = Int(rows[0][0]) != 0;
        s.day = rows[0][1];
        s.startTick = static_cast<uint32_t>(Int(rows[0][2]));
        s.issuedAtMs = Int(rows[0][3]);
        s.expiresAtMs = Int(rows[0][4]);
        // A session expiring exactly at nowMs counts as expired.
        found.state = s.expiresAtMs > nowMs ? SessionState::kOpen : SessionState::kExpired;
        return found;
    });
}

// Adds delta to the count of games at a rating in a scope and creates the row on first use. Rows
// that fall to zero stay, and GetRanking skips them.
void SqlStore::Count(SqlConnection& c, const std::string& scope, int rating, int64_t delta)
{
    c.Query("INSERT INTO rating_counts (scope, rating, n) VALUES ($1, $2, $3) "
            "ON CONFLICT (scope, rating) DO UPDATE SET n = rating_counts.n + $3",
            {scope, static_cast<int64_t>(rating), delta});
}

// Sums the scope's counts below, above and at every rating. COALESCE turns an empty scope into 0,
// 0, 0. Example: counts 10→2, 20→3, 30→1 and rating 20 give lower 2, higher 1, count 6.
Standing SqlStore::StandingOf(SqlConnection& c, const std::string& scope, int rating)
{
    const auto rows = c.Query(
        "SELECT COALESCE(SUM(CASE WHEN rating < $2 THEN n ELSE 0 END), 0), "
        "COALESCE(SUM(CASE WHEN rating > $2 THEN n ELSE 0 END), 0), COALESCE(SUM(n), 0) "
        "FROM rating_counts WHERE scope = $1",
        {scope, static_cast<int64_t>(rating)});
    return Standing{Int(rows.at(0)[0]), Int(rows.at(0)[1]), Int(rows.at(0)[2])};
}

StoredGame SqlStore::StoreGame(const NewGame& g, int64_t nowMs)
{
    const std::string forUpdate = dialect().forUpdate;
    return Transact(true, [&](SqlConnection& c) {
        StoredGame stored;
        // Taking the session's row is what makes it used: a second transaction with the
        // same session waits for this one and then finds no row.
        const auto session = c.Query(
            "DELETE FROM sessions WHERE id = $1 AND expires_at_ms > $2 RETURNING day", {g.session, nowMs});
        // The DELETE leaves an expired session in place, and it has no game, so it reports
        // kUnknown here, never kExpired.
        if (session.empty()) {
            const auto used = c.Query("SELECT 1 FROM games WHERE session_id = $1", {g.session});
            stored.state = used.empty() ? SessionState::kUnknown : SessionState::kUsed;
            return stored;
        }
        stored.state = SessionState::kOpen;
        stored.day = session[0][0];
        const auto inserted = c.Query(
            "INSERT INTO games (session_id, day, player, nickname, rating, start_tick, game_ms, at_ms, "
            "token_sha256, record) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10) RETURNING id",
            {g.session, Optional(stored.day), Optional(g.player), Optional(g.nickname),
             static_cast<int64_t>(g.rating), static_cast<int64_t>(g.startTick),
             static_cast<int64_t>(g.gameMs), nowMs, Hex(g.tokenHash), g.record});
        stored.id = Int(inserted.at(0)[0]);
        // All-time counts change before the day's, in the same order as DeleteGame.
        Count(c, kAllTime, g.rating, 1);
        // The new game is already counted, so count includes it.
        stored.all = StandingOf(c, kAllTime, g.rating);
        if (stored.day) {
            // The day's board holds each player's best; a game without a player stands alone.
            const std::string key = g.player ? "p:" + *g.player : "g:" + std::to_string(stored.id);
            const auto added = c.Query(
                "INSERT INTO day_best (day, player_key, game_id, rating) VALUES ($1, $2, $3, $4) "
                "ON CONFLICT (day, player_key) DO NOTHING RETURNING game_id",
                {*stored.day, key, stored.id, static_cast<int64_t>(g.rating)});
            // RETURNING yields a row only when the insert happened. The player's first game that
            // day becomes their best and is counted.
            if (!added.empty()) {
                Count(c, *stored.day, g.rating, 1);
            } else {
                const auto best = c.Query(
                    "SELECT rating FROM day_best WHERE day = $1 AND player_key = $2" + forUpdate,
                    {*stored.day, key});
                const int old = static_cast<int>(Int(best.at(0)[0]));
                // Only a strictly higher rating replaces the best, so a tie keeps the earlier
                // game. The count moves from the old rating to the new, so each player counts once
                // per day.
                if (g.rating > old) {
                    c.Query("UPDATE day_best SET game_id = $3, rating = $4 WHERE day = $1 AND player_key = $2",
                            {*stored.day, key, stored.id, static_cast<int64_t>(g.rating)});
                    Count(c, *stored.day, old, -1);
                    Count(c, *stored.day, g.rating, 1);
                }
            }
            // Measured at this game's rating even when it did not become the player's best.
            stored.onDay = StandingOf(c, *stored.day, g.rating);
        }
        return stored;
    });
}

Ranking SqlStore::GetRanking(const std::optional<std::string>& day, int limit)
{
    return Transact(false, [&](SqlConnection& c) {
        Ranking r;
        // Scope is the day or "all". Rows that fell to zero are left out, and count sums the rest.
        const auto counts = c.Query(
            "SELECT rating, n FROM rating_counts WHERE scope = $1 AND n > 0 ORDER BY rating",
            {day ? *day : std::string(kAllTime)});
        for (const auto& row : counts) {
            r.histogram.emplace_back(static_cast<int>(Int(row[0])), Int(row[1]));
            r.count += Int(row[1]);
        }
        // A day's top lists only day_best entries, one per player; the all-time top lists every
        // game. Ties go to the lower id, the earlier game.
        const auto top = day
            ? c.Query("SELECT g.id, g.rating, g.nickname, g.at_ms FROM day_best b JOIN games g ON g.id = b.game_id "
                      "WHERE b.day = $1 ORDER BY b.rating DESC, b.game_id LIMIT $2",
                      {*day, static_cast<int64_t>(limit)})
            : c.Query("SELECT id, rating, nickname, at_ms FROM games ORDER BY rating DESC, id LIMIT $1",
                      {static_cast<int64_t>(limit)});
        for (const auto& row : top)
            r.top.push_back({Int(row[0]), static_cast<int>(Int(row[1])), row[2], Int(row[3])});
        return r;
    });
}

TokenResult SqlStore::DeleteGame(int64_t id, const Digest& tokenHash)
{
    const std::string forUpdate = dialect().forUpdate;
    return Transact(true, [&](SqlConnection& c) {
        const auto rows = c.Query(
            "SELECT token_sha256, rating, day, player FROM games WHERE id = $1" + forUpdate, {id});
        if (rows.empty())
            return TokenResult::kNotFound;
        // The token is checked before anything changes, so a wrong token leaves counts and rows as
        // they were.
        if (!TokenMatches(rows[0][0], tokenHash))
            return TokenResult::kForbidden;
        const int rating = static_cast<int>(Int(rows[0][1]));
        const auto& day = rows[0][2];
        const auto& player = rows[0][3];
        // Counts are changed all-time first, then the day's, in every transaction.
        Count(c, kAllTime, rating, -1);
        if (day) {
            const std::string key = player ? "p:" + *player : "g:" + std::to_string(id);
            // Matches only if the day's best points at this game. When another game is the
            // player's best, only the all-time count changes.
            const auto best = c.Query(
                "SELECT rating FROM day_best WHERE day = $1 AND player_key = $2 AND game_id = $3" + forUpdate,
                {*day, key, id});
            if (!best.empty()) {
                Count(c, *day, rating, -1);
                // The player's next best that day takes its place.
                const auto next = player
                    ? c.Query("SELECT id, rating FROM games WHERE day = $1 AND player = $2 AND id <> $3 "
                              "ORDER BY rating DESC, id LIMIT 1",
                              {*day, *player, id})
                    : std::vector<SqlRow>();
                if (next.empty()) {
                    c.Query("DELETE FROM day_best WHERE day = $1 AND player_key = $2", {*day, key});
                } else {
                    const int64_t nextRating = Int(next[0][1]);
                    c.Query("UPDATE day_best SET game_id = $3, rating = $4 WHERE day = $1 AND player_key = $2",
                            {*day, key, Int(next[0][0]), nextRating});
                    Count(c, *day, static_cast<int>(nextRating), 1);
                }
            }
        }
        // The game goes last, after the derived rows that pointed at it.
        c.Query("DELETE FROM games WHERE id = $1", {id});
        return TokenResult::kDone;
    });
}

TokenResult SqlStore::NameGame(int64_t id, const Digest& tokenHash, const std::optional<std::string>& nickname)
{
    const std::string forUpdate = dialect().forUpdate;
    return Transact(true, [&](SqlConnection& c) {
        const auto rows = c.Query("SELECT token_sha256 FROM games WHERE id = $1" + forUpdate, {id});
        if (rows.empty())
            return TokenResult::kNotFound;
        if (!TokenMatches(rows[0][0], tokenHash))
            return TokenResult::kForbidden;
        // Boards read the name from the game itself: nothing else holds it.
        c.Query("UPDATE games SET nickname = $2 WHERE id = $1", {id, Optional(nickname)});
        return TokenResult::kDone;
    });
}

int64_t SqlStore::ForgetExpiredSessions(int64_t beforeMs)
{
    return Transact(true, [&](SqlConnection& c) {
        // Deletes sessions expiring strictly before beforeMs and counts them by the rows RETURNING
        // yields. Sessions already used were deleted by StoreGame.
        return static_cast<int64_t>(
            c.Query("DELETE FROM sessions WHERE expires_at_ms < $1 RETURNING 1", {beforeMs}).size());
    });
}

// Chooses the implementation by prefix, then migrates before returning, so a store that cannot be
// reached or migrated throws here.
std::unique_ptr<Store> OpenStore(const std::string& address, unsigned connections)
{
    std::unique_ptr<Store> store;
    if (address.rfind("sqlite:", 0) == 0) {
        std::string path = address.substr(7);
        if (path.rfind("//", 0) == 0)
            path = path.substr(2);
        if (path.empty())
            throw std::invalid_argument("sqlite: needs a file, as in sqlite:ranking.db");
        store = OpenSqliteStore(path, connections);
    } else if (address.rfind("postgresql://", 0) == 0 || address.rfind("postgres://", 0) == 0) {
        // Hands the whole address, scheme included, to OpenPostgresStore.
        store = OpenPostgresStore(address, connections);
    } else {
        throw std::invalid_argument("not sqlite:FILE nor postgresql://...");
    }
    store->Migrate();
    return store;
}

}  // namespace discfire
