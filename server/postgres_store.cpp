// The shared store: PostgreSQL through libpq, a pool of connections. When the database goes
// away, requests fail at once instead of each waiting out a connection attempt, and the
// first request after a short pause tries again.
#include <libpq-fe.h>

#include <atomic>
#include <chrono>

#include "log.h"
#include "sql_store.h"

namespace discfire {

namespace {

// libpq messages may span several lines and end with a newline; only the first line is kept. A
// null or empty message gives "no reason given".
std::string FirstLine(const char* message)
{
    std::string s = message ? message : "";
    const size_t end = s.find('\n');
    if (end != std::string::npos)
        s.resize(end);
    return s.empty() ? "no reason given" : s;
}

// Owns the PGconn and finishes it on destruction, even if the connection is already broken.
class PgConnection : public SqlConnection {
public:
    explicit PgConnection(PGconn* conn) : conn_(conn) {}
    ~PgConnection() override { PQfinish(conn_); }

    // PQexec accepts several statements separated by semicolons, which Connect uses to set three
    // session settings in one call.
    void Execute(const std::string& sql) override { Check(PQexec(conn_, sql.c_str())); }

    // All parameters are sent as text. Integers become decimal strings, strings pass their own
    // pointers, and any other alternative stays null, which libpq sends as SQL NULL. text is sized
    // before the loop, so no c_str pointer moves as later entries are filled.
    std::vector<SqlRow> Query(const std::string& sql, const std::vector<SqlValue>& params) override
    {
        std::vector<std::string> text(params.size());
        std::vector<const char*> values(params.size(), nullptr);
        for (size_t i = 0; i < params.size(); ++i) {
            if (const auto* n = std::get_if<int64_t>(&params[i])) {
                text[i] = std::to_string(*n);
                values[i] = text[i].c_str();
            } else if (const auto* s = std::get_if<std::string>(&params[i])) {
                values[i] = s->c_str();
            }
        }
        PGresult* res = PQexecParams(conn_, sql.c_str(), static_cast<int>(params.size()), nullptr,
                                     values.data(), nullptr, nullptr, 0);
        // clear is false, so a successful result stays alive to be read and is freed below; on
        // failure Check frees it before throwing.
        Check(res, false);
        std::vector<SqlRow> rows;
        const int n = PQntuples(res);
        const int columns = PQnfields(res);
        for (int r = 0; r < n; ++r) {
            SqlRow row;
            for (int k = 0; k < columns; ++k) {
                // A SQL NULL becomes a default-constructed value, while an empty string comes back
                // as a string.
                if (PQgetisnull(res, r, k))
                    row.emplace_back();
                else
                    row.emplace_back(std::string(PQgetvalue(res, r, k), static_cast<size_t>(PQgetlength(res, r, k))));
            }
            rows.push_back(std::move(row));
        }
        PQclear(res);
        return rows;
    }

    bool Broken() const override { return PQstatus(conn_) != CONNECTION_OK; }

private:
    // A null result counts as a fatal error, and its message then comes from the connection.
    // SQLSTATE 40001 (serialization failure) and 40P01 (deadlock) throw SqlRetry. Everything else
    // throws StoreUnavailable, worded as a lost connection when PQstatus is no longer OK.
    void Check(PGresult* res, bool clear = true)
    {
        const ExecStatusType status = res ? PQresultStatus(res) : PGRES_FATAL_ERROR;
        if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) {
            if (clear)
                PQclear(res);
            return;
        }
        const char* state = res ? PQresultErrorField(res, PG_DIAG_SQLSTATE) : nullptr;
        const std::string code = state ? state : "";
        const std::string why = FirstLine(res ? PQresultErrorMessage(res) : PQerrorMessage(conn_));
        PQclear(res);
        if (code == "40001" || code == "40P01")
            throw SqlRetry("PostgreSQL: " + why);
        if (Broken())
            throw StoreUnavailable("PostgreSQL: the connection was lost: " + why);
        throw StoreUnavailable("PostgreSQL: " + why);
    }

    PGconn* conn_;
};

// Each inner list is one step of statements; this single step creates the tables and indexes, and
// it reaches SqlStore through the Dialect.
const std::vector<std::vector<std::string>> kMigrations = {
    {
        "CREATE TABLE sessions (id TEXT PRIMARY KEY, daily SMALLINT NOT NULL, day TEXT, "
        "start_tick BIGINT NOT NULL, issued_at_ms BIGINT NOT NULL, expires_at_ms BIGINT NOT NULL)",
        "CREATE INDEX sessions_by_expiry ON sessions (expires_at_ms)",
        "CREATE TABLE days (day TEXT PRIMARY KEY, start_tick BIGINT NOT NULL)",
        "CREATE TABLE games (id BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY, "
        "session_id TEXT NOT NULL UNIQUE, day TEXT, player TEXT, nickname TEXT, rating INTEGER NOT NULL, "
        "start_tick BIGINT NOT NULL, game_ms BIGINT NOT NULL, at_ms BIGINT NOT NULL, "
        "token_sha256 TEXT NOT NULL, record TEXT NOT NULL)",
        "CREATE INDEX games_by_rating ON games (rating DESC, id)",
        "CREATE INDEX games_by_day_player ON games (day, player, rating DESC, id)",
        "CREATE TABLE day_best (day TEXT NOT NULL, player_key TEXT NOT NULL, game_id BIGINT NOT NULL, "
        "rating INTEGER NOT NULL, PRIMARY KEY (day, player_key))",
        "CREATE INDEX day_best_by_rating ON day_best (day, rating DESC, game_id)",
        "CREATE TABLE rating_counts (scope TEXT NOT NULL, rating INTEGER NOT NULL, n BIGINT NOT NULL, "
        "PRIMARY KEY (scope, rating))",
    },
};

class PostgresStore : public SqlStore {
public:
    PostgresStore(std::string conninfo, unsigned connections)
        : SqlStore(connections), conninfo_(std::move(conninfo))
    {
    }

protected:
    const Dialect& dialect() const override
    {
        // Any 64-bit key, the same for every server sharing the database.
        static const Dialect d{"BEGIN", " FOR UPDATE", kMigrations,
                               "SELECT pg_advisory_xact_lock(7311056441718731617)"};
        return d;
    }

    std::unique_ptr<SqlConnection> Connect() override
    {
        using Clock = std::chrono::steady_clock;
        // While down_ is set, requests before retryAt_ fail at once. After that time, connecting_
        // lets exactly one caller try, and the others keep failing until that attempt ends.
        bool mine = false;
        if (down_.load()) {
            if (Clock::now().time_since_epoch().count() < retryAt_.load())
                throw StoreUnavailable("PostgreSQL is unreachable: " + Reason());
            // While the database is down, one request at a time finds out whether it is back.
            if (connecting_.exchange(true))
                throw StoreUnavailable("PostgreSQL is unreachable: " + Reason());
            mine = true;
        }
        // Done clears connecting_ on every way out of Connect, the throws included, but only for
        // the caller that set it.
        struct Done {
            std::atomic<bool>& flag;
            bool mine;
            ~Done()
            {
                if (mine)
                    flag = false;
            }
        } done{connecting_, mine};

        // Ours first: the address's own settings override them.
        const char* keys[] = {"connect_timeout", "keepalives", "keepalives_idle", "keepalives_interval",
                              "keepalives_count", "tcp_user_timeout", "application_name", "dbname", nullptr};
        const char* values[] = {"3", "1", "10", "3", "3", "5000", "discfire-server", conninfo_.c_str(), nullptr};
        PGconn* conn = PQconnectdbParams(keys, values, 1);
        if (!conn || PQstatus(conn) != CONNECTION_OK) {
            const std::string why = FirstLine(conn ? PQerrorMessage(conn) : "out of memory");
            PQfinish(conn);
            Down(why);
            throw StoreUnavailable("PostgreSQL is unreachable: " + why);
        }
        auto c = std::make_unique<PgConnection>(conn);
        // A statement that waits on a lock or a busy server answers within seconds.
        try {
            // Timeouts are 5 s for a statement or a lock wait and 60 s for an idle open
            // transaction. If setting them fails, the database counts as down like a failed
            // connect.
            c->Execute("SET statement_timeout = 5000; SET lock_timeout = 5000; "
                       "SET idle_in_transaction_session_timeout = 60000");
        } catch (const StoreUnavailable& e) {
            Down(e.what());
            throw;
        }
        // everUp_ stays false until the first success, so a failure at start-up is left to main to
        // report and a first success logs nothing.
        if (down_.exchange(false) && everUp_)
            Log("PostgreSQL is reachable again");
        everUp_ = true;
        return c;
    }

private:
    // The reason is guarded by its own mutex because several store threads may fail at once.
    // retryAt_ is stored as steady_clock ticks, the same units Connect compares against, 500 ms
    // from now. Only the change from up to down is logged.
    void Down(const std::string& why)
    {
        {
            std::lock_guard lock(reasonMutex_);
            reason_ = why;
        }
        retryAt_ = (std::chrono::steady_clock::now() + std::chrono::milliseconds(500)).time_since_epoch().count();
        if (!down_.exchange(true) && everUp_)
            Log("PostgreSQL is unreachable: " + why);
    }

    std::string Reason()
    {
        std::lock_guard lock(reasonMutex_);
        return reason_;
    }

    std::string conninfo_;
    std::atomic<bool> down_{false};
    std::atomic<bool> connecting_{false};
    std::atomic<bool> everUp_{false};  // the first failure is start-up's to report
    std::atomic<int64_t> retryAt_{0};
    std::mutex reasonMutex_;
    std::string reason_;
};

}  // namespace

std::unique_ptr<Store> OpenPostgresStore(const std::string& conninfo, unsigned connections)
{
    return std::make_unique<PostgresStore>(conninfo, connections);
}

}  // namespace discfire
