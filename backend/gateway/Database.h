#pragma once
#include <libpq-fe.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace gateway {

// A failed statement, with PostgreSQL's own diagnostics.
struct DbError : std::runtime_error {
    std::string sqlstate, detail, hint;
    // No connection could be opened because nothing listens at the socket the settings name:
    // PostgreSQL stopped, or its socket is gone (a logout removes the runtime folder it may be
    // in, while PostgreSQL runs on). Starting the backend again brings it back.
    bool unreachable = false;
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

// No connection came free within the pool's wait: the caller answers 503 with Retry-After.
struct PoolBusy : std::runtime_error {
    PoolBusy() : std::runtime_error("no database connection came free in time") {}
};

// Connections are opened on demand and reused; a broken one is dropped. A holder (a user)
// holds at most `share` of them at once, and a free connection goes to the waiting holder that
// holds the fewest (the earliest waiting among equals); nobody waits longer than `wait`. A
// freed connection wakes only the request it is handed to.
class Pool {
public:
    Pool(std::string conninfo, size_t max, size_t share, std::chrono::milliseconds wait)
        : conninfo_(std::move(conninfo)), max_(max), share_(std::max<size_t>(share, 1)), wait_(wait) {}

    class Lease {
    public:
        Lease(Pool& pool, std::unique_ptr<Connection> c, std::string holder)
            : pool_(&pool), c_(std::move(c)), holder_(std::move(holder)) {}
        Lease(Lease&& o) noexcept : pool_(o.pool_), c_(std::move(o.c_)), holder_(std::move(o.holder_)) {}
        ~Lease() { if (c_) pool_->give(std::move(c_), holder_); }
        Connection* operator->() { return c_.get(); }
        Connection& operator*() { return *c_; }
    private:
        Pool* pool_;
        std::unique_ptr<Connection> c_;
        std::string holder_;
    };

    // A connection for this holder (empty: the gateway's own work, held without a share).
    // Throws PoolBusy when none comes free within the wait.
    Lease take(const std::string& holder = {});
    // Takes waiting at this moment.
    size_t waiting();

private:
    // A waiting request is woken on a lock of its own, after the pool's is released, so that
    // it does not wake only to wait for the pool's lock.
    struct Waiter {
        std::mutex m;
        std::condition_variable wake;
        bool woken = false;   // under m: its grant is complete
        bool granted = false; // under the pool's lock
        std::unique_ptr<Connection> idle; // handed over; none: a new one is opened
        unsigned long long arrival = 0;
        std::list<Waiter*>::iterator place;
    };
    struct Holder;
    // A holder whose earliest waiter may be granted: ordered by connections held, then arrival.
    struct Turn {
        size_t held;
        unsigned long long arrival;
        Holder* holder;
        bool operator<(const Turn& o) const { return held != o.held ? held < o.held : arrival < o.arrival; }
    };
    struct Holder {
        const std::string* name = nullptr; // its key in holders_
        bool shared = true;
        size_t held = 0;
        std::list<Waiter*> waiting; // in order of arrival
        std::optional<std::set<Turn>::iterator> turn; // in turns_ while it waits within its share
    };
    Holder& holder(const std::string& name);
    bool room() const;
    std::unique_ptr<Connection> handOut(Holder& h);
    void settle(Holder& h);
    using Granted = std::vector<Waiter*>;
    void dispatch(Granted& granted);
    static void wake(const Granted& granted);
    void give(std::unique_ptr<Connection> c, const std::string& holder);
    std::string conninfo_;
    size_t max_, share_;
    std::chrono::milliseconds wait_;
    size_t open_ = 0; // idle, leased, and granted to a waiter that is still opening it
    size_t waiters_ = 0;
    unsigned long long arrivals_ = 0;
    std::vector<std::unique_ptr<Connection>> idle_;
    std::map<std::string, Holder> holders_; // those holding or waiting
    std::set<Turn> turns_;
    std::mutex m_;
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
