// The store's logic once, in SQL both databases speak, over a small connection interface
// each database implements. Statements number their parameters $1, $2, ...
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "store.h"

namespace discfire {

using SqlValue = std::variant<std::nullptr_t, int64_t, std::string>;
using SqlRow = std::vector<std::optional<std::string>>;

// A transaction to run again from the start: a deadlock or serialisation failure.
class SqlRetry : public StoreUnavailable {
public:
    using StoreUnavailable::StoreUnavailable;
};

class SqlConnection {
public:
    virtual ~SqlConnection() = default;
    // Statements without parameters or results (BEGIN, schema changes).
    virtual void Execute(const std::string& sql) = 0;
    virtual std::vector<SqlRow> Query(const std::string& sql, const std::vector<SqlValue>& params) = 0;
    // Lost: never to be used again.
    virtual bool Broken() const = 0;
};

class SqlStore : public Store {
public:
    explicit SqlStore(unsigned connections) : maxIdle_(connections) {}

    void Migrate() override;
    void Ping() override;
    Session IssueSession(bool daily, int64_t nowMs, int64_t ttlMs) override;
    SessionLookup LookUpSession(const std::string& id, int64_t nowMs) override;
    StoredGame StoreGame(const NewGame& game, int64_t nowMs) override;
    Ranking GetRanking(const std::optional<std::string>& day, int limit) override;
    TokenResult DeleteGame(int64_t id, const Digest& tokenHash) override;
    TokenResult NameGame(int64_t id, const Digest& tokenHash, const std::optional<std::string>& nickname) override;
    int64_t ForgetExpiredSessions(int64_t beforeMs) override;

protected:
    struct Dialect {
        const char* beginWrite;  // a transaction that will write: its locks taken up front
        const char* forUpdate;   // appended to a SELECT whose rows the transaction will change
        // The schema, one entry per version: each its statements, applied in order.
        std::vector<std::vector<std::string>> migrations;
        // Taken before the schema is read, held until the migration's transaction ends.
        std::string migrationLock;
    };
    virtual const Dialect& dialect() const = 0;
    // A new connection; throws StoreUnavailable.
    virtual std::unique_ptr<SqlConnection> Connect() = 0;

private:
    template <typename F>
    auto Transact(bool write, F&& body);
    std::unique_ptr<SqlConnection> Lease(bool& reused);
    void Return(std::unique_ptr<SqlConnection> connection);

    Standing StandingOf(SqlConnection& c, const std::string& scope, int rating);
    void Count(SqlConnection& c, const std::string& scope, int rating, int64_t delta);

    std::mutex mutex_;
    std::vector<std::unique_ptr<SqlConnection>> idle_;
    size_t maxIdle_;
};

std::unique_ptr<Store> OpenSqliteStore(const std::string& path, unsigned connections);
std::unique_ptr<Store> OpenPostgresStore(const std::string& conninfo, unsigned connections);

}  // namespace discfire
