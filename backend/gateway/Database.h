#pragma once
#include <libpq-fe.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace gateway {

// A failed statement, with PostgreSQL's own diagnostics.
struct DbError : std::runtime_error {
    std::string sqlstate, detail, hint;
    DbError(std::string state, const std::string& message, std::string detail = {}, std::string hint = {})
        : std::runtime_error(message), sqlstate(std::move(state)), detail(std::move(detail)), hint(std::move(hint)) {}
};

using Param = std::optional<std::string>; // nullopt is SQL NULL

// A statement running on this thread is cancelled when the peer of this socket hangs up, so
// that a query left by its client stops at once (-1: none).
void watchClientSocket(int fd);

class Result {
public:
    explicit Result(PGresult* r) : r_(r, PQclear) {}
    int rows() const { return PQntuples(r_.get()); }
    bool isNull(int row, int col) const { return PQgetisnull(r_.get(), row, col); }
    std::string get(int row, int col) const { return PQgetvalue(r_.get(), row, col); }
    std::optional<std::string> opt(int row, int col) const
    {
        if (isNull(row, col)) return std::nullopt;
        return get(row, col);
    }
private:
    std::shared_ptr<PGresult> r_;
};

class Connection {
public:
    explicit Connection(const std::string& conninfo);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Simple-protocol commands (no parameters), e.g. BEGIN; several statements allowed.
    void run(const std::string& sql);
    Result query(const std::string& sql, const std::vector<Param>& params = {});
    std::string literal(const std::string& text) const; // PQescapeLiteral
    // Sends the statements in one pipeline (one round trip) and answers the rows of the one at
    // index `wanted`. The first failure is thrown after the pipeline has ended; an open or
    // failed transaction is then rolled back.
    struct Statement {
        std::string sql;
        std::vector<Param> params;
    };
    Result pipeline(const std::vector<Statement>& statements, size_t wanted);
    bool healthy() const;
    // False when the server has closed or ended this idle connection (e.g. it restarted).
    bool stillOpen();
    void rollbackQuietly();

private:
    PGconn* conn_ = nullptr;
};

// Connections are opened on demand and reused; a broken one is dropped.
class Pool {
public:
    Pool(std::string conninfo, size_t max) : conninfo_(std::move(conninfo)), max_(max) {}

    class Lease {
    public:
        Lease(Pool& pool, std::unique_ptr<Connection> c) : pool_(&pool), c_(std::move(c)) {}
        Lease(Lease&& o) noexcept : pool_(o.pool_), c_(std::move(o.c_)) {}
        ~Lease() { if (c_) pool_->give(std::move(c_)); }
        Connection* operator->() { return c_.get(); }
        Connection& operator*() { return *c_; }
    private:
        Pool* pool_;
        std::unique_ptr<Connection> c_;
    };

    Lease take();

private:
    void give(std::unique_ptr<Connection> c);
    std::string conninfo_;
    size_t max_;
    size_t open_ = 0;
    std::vector<std::unique_ptr<Connection>> idle_;
    std::mutex m_;
    std::condition_variable cv_;
};

// Runs fn inside BEGIN … COMMIT; rolls back when it throws.
template <typename F>
auto inTransaction(Connection& c, const std::string& begin, F&& fn) -> decltype(fn())
{
    c.run(begin);
    try {
        if constexpr (std::is_void_v<decltype(fn())>) {
            fn();
            c.run("COMMIT");
        } else {
            auto r = fn();
            c.run("COMMIT");
            return r;
        }
    } catch (...) {
        c.rollbackQuietly();
        throw;
    }
}

} // namespace gateway
