// The embedded store: one SQLite file in WAL mode, a connection per database thread.
#include <sqlite3.h>

#include <chrono>
#include <map>
#include <thread>

#include "sql_store.h"

namespace discfire {

namespace {

// One SQLite handle with its own cache of prepared statements. It is opened with
// SQLITE_OPEN_NOMUTEX, so one thread at a time must use it; Lease moves it out of the pool for
// that. Fail turns error codes into SqlRetry or StoreUnavailable, and marks the connection broken
// for file errors.
class SqliteConnection : public SqlConnection {
public:
    explicit SqliteConnection(const std::string& path)
    {
        const int rc = sqlite3_open_v2(path.c_str(), &db_,
                                       SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                                       nullptr);
        if (rc != SQLITE_OK) {
            // When opening fails, SQLite may still return a handle that holds the message. It must
            // be closed all the same, and sqlite3_close accepts null.
            const std::string why = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
            sqlite3_close(db_);
            db_ = nullptr;
            throw StoreUnavailable("cannot open " + path + ": " + why);
        }
        // Extended codes carry more detail; Fail masks them back to the primary code.
        sqlite3_extended_result_codes(db_, 1);
        // Writers wait for each other rather than fail; an acknowledged game is on disk
        // before the answer goes out, whatever happens to the process after.
        sqlite3_busy_timeout(db_, 5000);
        try {
            // A new database turns to WAL once; a second server opening it meanwhile is told
            // it is busy at once, without waiting: it tries again.
            for (int attempt = 1;; ++attempt) {
                try {
                    Execute("PRAGMA journal_mode = WAL");
                    break;
                } catch (const SqlRetry&) {
                    if (attempt == 50)
                        throw;
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                }
            }
            Execute("PRAGMA synchronous = FULL");
        } catch (...) {
            sqlite3_close(db_);
            throw;
        }
    }

    ~SqliteConnection() override
    {
        // Statements are finalized before the handle is closed, because sqlite3_close refuses
        // while prepared statements remain.
        for (auto& [sql, stmt] : statements_)
            sqlite3_finalize(stmt);
        sqlite3_close(db_);
    }

    void Execute(const std::string& sql) override
    {
        // Records when the statement began, so Fail can tell an immediate busy from one after the
        // busy timeout.
        started_ = std::chrono::steady_clock::now();
        char* error = nullptr;
        const int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error);
        if (rc != SQLITE_OK) {
            const std::string why = error ? error : sqlite3_errstr(rc);
            sqlite3_free(error);
            Fail(rc, why);
        }
    }

    std::vector<SqlRow> Query(const std::string& sql, const std::vector<SqlValue>& params) override
    {
        sqlite3_stmt* stmt = Prepare(sql);
        // A cached statement keeps the state and bindings of its last use, and both are cleared
        // first. Parameters are 1-based, so params[0] binds $1.
        sqlite3_reset(stmt);
        sqlite3_clear_bindings(stmt);
        for (size_t i = 0; i < params.size(); ++i) {
            const int index = static_cast<int>(i) + 1;
            if (const auto* n = std::get_if<int64_t>(&params[i]))
                sqlite3_bind_int64(stmt, index, *n);
            else if (const auto* s = std::get_if<std::string>(&params[i]))
                sqlite3_bind_text(stmt, index, s->data(), static_cast<int>(s->size()), SQLITE_TRANSIENT);
            else
                sqlite3_bind_null(stmt, index);
        }
        std::vector<SqlRow> rows;
        started_ = std::chrono::steady_clock::now();
        for (;;) {
            const int rc = sqlite3_step(stmt);
            if (rc == SQLITE_DONE)
                break;
            if (rc != SQLITE_ROW) {
                const std::string why = sqlite3_errmsg(db_);
                // Reset before Fail throws, so the cached statement can be used again.
                sqlite3_reset(stmt);
                Fail(rc, why);
            }
            SqlRow row;
            const int columns = sqlite3_column_count(stmt);
            for (int k = 0; k < columns; ++k) {
                // NULL becomes an empty optional. Every other value is read as text, so an integer
                // comes back in decimal for Int to parse.
                if (sqlite3_column_type(stmt, k) == SQLITE_NULL) {
                    row.emplace_back();
                } else {
                    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, k));
                    row.emplace_back(std::string(text, static_cast<size_t>(sqlite3_column_bytes(stmt, k))));
                }
            }
            rows.push_back(std::move(row));
        }
        // Reset ends the statement, so it does not stay active until its next use.
        sqlite3_reset(stmt);
        return rows;
    }

    bool Broken() const override { return broken_; }

private:
    // Cached by the $-form text, so each distinct SQL string is prepared once per connection and
    // kept with SQLITE_PREPARE_PERSISTENT.
    sqlite3_stmt* Prepare(const std::string& sql)
    {
        auto it = statements_.find(sql);
        if (it != statements_.end())
            return it->second;
        // $N is PostgreSQL's spelling of SQLite's ?N.
        std::string text = sql;
        // Every '$' is replaced, so $1 becomes ?1 and keeps its number.
        for (auto& ch : text)
            if (ch == '$')
                ch = '?';
        sqlite3_stmt* stmt = nullptr;
        const int rc = sqlite3_prepare_v3(db_, text.c_str(), static_cast<int>(text.size()),
                                          SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
        // Fail throws, so a statement that does not prepare is never cached.
        if (rc != SQLITE_OK)
            Fail(rc, sqlite3_errmsg(db_));
        statements_.emplace(sql, stmt);
        return stmt;
    }

    [[noreturn]] void Fail(int rc, const std::string& why)
    {
        // The primary result code is the low byte of an extended code.
        const int primary = rc & 0xff;
        // Busy after the busy timeout: another writer holds the database. Busy at once: SQLite
        // declined to wait (a writer turning the file to WAL, a snapshot gone stale), and the
        // transaction may simply start again.
        if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED) {
            // Example: a busy after the 5000 ms timeout finds a second gone and is a
            // StoreUnavailable. A busy returned at once is a SqlRetry, which Transact runs again.
            if (std::chrono::steady_clock::now() - started_ < std::chrono::seconds(1))
                throw SqlRetry("the database is busy: " + why);
            throw StoreUnavailable("the database stayed busy: " + why);
        }
        // A file that went away or cannot be written: start afresh next time.
        if (primary == SQLITE_IOERR || primary == SQLITE_CORRUPT || primary == SQLITE_CANTOPEN ||
            primary == SQLITE_NOTADB || primary == SQLITE_FULL || primary == SQLITE_READONLY)
            broken_ = true;
        throw StoreUnavailable("SQLite: " + why);
    }

    sqlite3* db_ = nullptr;
    std::map<std::string, sqlite3_stmt*> statements_;
    bool broken_ = false;
    std::chrono::steady_clock::time_point started_;
};

// A single schema version. Its indexes follow the queries: games_by_rating serves the all-time
// top, games_by_day_player a player's next best that day, day_best_by_rating a day's top, and
// sessions_by_expiry the expiry sweep. session_id UNIQUE allows one game per session.
const std::vector<std::vector<std::string>> kMigrations = {
    {
        "CREATE TABLE sessions (id TEXT PRIMARY KEY, daily INTEGER NOT NULL, day TEXT, "
        "start_tick INTEGER NOT NULL, issued_at_ms INTEGER NOT NULL, expires_at_ms INTEGER NOT NULL)",
        "CREATE INDEX sessions_by_expiry ON sessions (expires_at_ms)",
        "CREATE TABLE days (day TEXT PRIMARY KEY, start_tick INTEGER NOT NULL)",
        "CREATE TABLE games (id INTEGER PRIMARY KEY AUTOINCREMENT, session_id TEXT NOT NULL UNIQUE, "
        "day TEXT, player TEXT, nickname TEXT, rating INTEGER NOT NULL, start_tick INTEGER NOT NULL, "
        "game_ms INTEGER NOT NULL, at_ms INTEGER NOT NULL, token_sha256 TEXT NOT NULL, record TEXT NOT NULL)",
        "CREATE INDEX games_by_rating ON games (rating DESC, id)",
        "CREATE INDEX games_by_day_player ON games (day, player, rating DESC, id)",
        "CREATE TABLE day_best (day TEXT NOT NULL, player_key TEXT NOT NULL, game_id INTEGER NOT NULL, "
        "rating INTEGER NOT NULL, PRIMARY KEY (day, player_key))",
        "CREATE INDEX day_best_by_rating ON day_best (day, rating DESC, game_id)",
        "CREATE TABLE rating_counts (scope TEXT NOT NULL, rating INTEGER NOT NULL, n INTEGER NOT NULL, "
        "PRIMARY KEY (scope, rating))",
    },
};

class SqliteStore : public SqlStore {
public:
    SqliteStore(std::string path, unsigned connections) : SqlStore(connections), path_(std::move(path)) {}

protected:
    const Dialect& dialect() const override
    {
        // BEGIN IMMEDIATE takes the write lock as a write begins. forUpdate is empty because
        // SQLite has no FOR UPDATE and that lock already covers every row. migrationLock is empty
        // because BEGIN IMMEDIATE already serialises migrations.
        static const Dialect d{"BEGIN IMMEDIATE", "", kMigrations, ""};
        return d;
    }

    // Each new connection reopens the file and repeats the WAL and synchronous settings.
    std::unique_ptr<SqlConnection> Connect() override { return std::make_unique<SqliteConnection>(path_); }

private:
    std::string path_;
};

}  // namespace

// Opens nothing yet; the first connection is made on the store's first transaction.
std::unique_ptr<Store> OpenSqliteStore(const std::string& path, unsigned connections)
{
    return std::make_unique<SqliteStore>(path, connections);
}

}  // namespace discfire
