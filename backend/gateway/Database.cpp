#include "Database.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace gateway {

namespace {

thread_local int watchedClient = -1;

// Waits until the pipeline's next result can be read without blocking; a client that hangs
// up meanwhile gets its statement cancelled. False when the connection broke.
bool awaitResult(PGconn* conn)
{
    int client = watchedClient;
    while (PQisBusy(conn)) {
        pollfd fds[2] = {{PQsocket(conn), POLLIN, 0}, {client, POLLRDHUP, 0}};
        int n = ::poll(fds, client >= 0 ? 2 : 1, -1);
        if (n < 0 && errno != EINTR)
            return false;
        if (client >= 0 && (fds[1].revents & (POLLRDHUP | POLLHUP | POLLERR))) {
            if (PGcancel* cancel = PQgetCancel(conn)) {
                char error[256];
                PQcancel(cancel, error, sizeof error);
                PQfreeCancel(cancel);
            }
            client = -1; // the statement now ends with its cancellation
        }
        if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) && PQconsumeInput(conn) == 0)
            return false;
    }
    return true;
}

DbError errorOf(PGresult* r, PGconn* conn)
{
    auto field = [r](int code) {
        const char* v = r ? PQresultErrorField(r, code) : nullptr;
        return std::string(v ? v : "");
    };
    std::string state = field(PG_DIAG_SQLSTATE);
    std::string message = field(PG_DIAG_MESSAGE_PRIMARY);
    if (message.empty())
        message = PQerrorMessage(conn);
    if (state.empty())
        state = "08006"; // connection failure
    return DbError(state, message, field(PG_DIAG_MESSAGE_DETAIL), field(PG_DIAG_MESSAGE_HINT));
}

// Whether nothing listens at the Unix socket the settings name (no socket file, or one no server
// accepts on). False when they name a TCP host or none, or the socket cannot be told.
bool nothingListens(const std::string& conninfo)
{
    char* error = nullptr;
    PQconninfoOption* options = PQconninfoParse(conninfo.c_str(), &error);
    if (!options) {
        PQfreemem(error);
        return false;
    }
    std::string host, port;
    for (const PQconninfoOption* o = options; o->keyword; ++o) {
        if (o->val && std::strcmp(o->keyword, "host") == 0) host = o->val;
        if (o->val && std::strcmp(o->keyword, "port") == 0) port = o->val;
    }
    PQconninfoFree(options);
    if (host.empty() || host[0] != '/' || host.find(',') != std::string::npos)
        return false;
    const std::string path = host + "/.s.PGSQL." + (port.empty() ? std::string("5432") : port);
    sockaddr_un address{};
    if (path.size() >= sizeof address.sun_path)
        return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const bool refused = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0
        && (errno == ENOENT || errno == ECONNREFUSED);
    ::close(fd);
    return refused;
}

} // namespace

Connection::Connection(const std::string& conninfo)
{
    // Opening a connection is bounded too, unless the settings bound it themselves.
    const char* keys[] = {"connect_timeout", "dbname", nullptr};
    const char* values[] = {"5", conninfo.c_str(), nullptr};
    conn_ = PQconnectdbParams(keys, values, 1);
    if (PQstatus(conn_) != CONNECTION_OK) {
        std::string message = PQerrorMessage(conn_);
        PQfinish(conn_);
        conn_ = nullptr;
        DbError failure("08001", "database connection failed: " + message);
        failure.unreachable = nothingListens(conninfo);
        throw failure;
    }
}

Connection::~Connection()
{
    if (conn_)
        PQfinish(conn_);
}

void Connection::run(const std::string& sql)
{
    PGresult* r = PQexec(conn_, sql.c_str());
    auto status = PQresultStatus(r);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
        DbError e = errorOf(r, conn_);
        PQclear(r);
        throw e;
    }
    PQclear(r);
}

Result Connection::query(const std::string& sql, const std::vector<Param>& params)
{
    std::vector<const char*> values;
    values.reserve(params.size());
    for (const auto& p : params)
        values.push_back(p ? p->c_str() : nullptr);
    PGresult* r = PQexecParams(conn_, sql.c_str(), int(values.size()), nullptr, values.data(), nullptr,
                               nullptr, 0);
    auto status = PQresultStatus(r);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
        DbError e = errorOf(r, conn_);
        PQclear(r);
        throw e;
    }
    return Result(r);
}

std::string Connection::literal(const std::string& text) const
{
    char* escaped = PQescapeLiteral(conn_, text.c_str(), text.size());
    if (!escaped)
        throw DbError("22021", "cannot quote a value");
    std::string out = escaped;
    PQfreemem(escaped);
    return out;
}

Result Connection::pipeline(const std::vector<Statement>& statements, size_t wanted)
{
    if (PQenterPipelineMode(conn_) != 1)
        throw DbError("08006", "cannot start a pipeline");
    std::vector<std::vector<const char*>> values(statements.size());
    bool sent = true;
    for (size_t i = 0; i < statements.size() && sent; ++i) {
        for (const auto& p : statements[i].params)
            values[i].push_back(p ? p->c_str() : nullptr);
        sent = PQsendQueryParams(conn_, statements[i].sql.c_str(), int(values[i].size()), nullptr, values[i].data(),
                                 nullptr, nullptr, 0) == 1;
    }
    sent = sent && PQpipelineSync(conn_) == 1;
    std::optional<DbError> failure;
    std::optional<Result> answer;
    if (!sent)
        failure = DbError("08006", std::string("cannot send: ") + PQerrorMessage(conn_));
    // Collect every result up to the sync point; each statement ends with a null result.
    size_t index = 0;
    while (sent) {
        if (!awaitResult(conn_)) {
            if (!failure) failure = DbError("08006", PQerrorMessage(conn_));
            break;
        }
        PGresult* r = PQgetResult(conn_);
        if (!r) {
            if (PQstatus(conn_) != CONNECTION_OK || ++index > statements.size() + 1) {
                if (!failure) failure = DbError("08006", PQerrorMessage(conn_));
                break;
            }
            continue;
        }
        ExecStatusType st = PQresultStatus(r);
        if (st == PGRES_PIPELINE_SYNC) {
            PQclear(r);
            break;
        }
        if (st == PGRES_FATAL_ERROR || st == PGRES_NONFATAL_ERROR) {
            if (!failure) failure = errorOf(r, conn_);
            PQclear(r);
        } else if (st == PGRES_PIPELINE_ABORTED) {
            PQclear(r);
        } else if (index == wanted && !answer) {
            answer.emplace(r);
        } else {
            PQclear(r);
        }
        if (PQstatus(conn_) != CONNECTION_OK) {
            if (!failure) failure = DbError("08006", PQerrorMessage(conn_));
            break;
        }
    }
    PQexitPipelineMode(conn_);
    if (failure) {
        if (PQtransactionStatus(conn_) != PQTRANS_IDLE)
            rollbackQuietly();
        throw *failure;
    }
    if (!answer)
        throw DbError("XX000", "no result from the database");
    return *answer;
}

bool Connection::healthy() const
{
    return conn_ && PQstatus(conn_) == CONNECTION_OK && PQtransactionStatus(conn_) == PQTRANS_IDLE;
}

bool Connection::stillOpen()
{
    if (!healthy())
        return false;
    // An idle connection is sent nothing; anything readable is the server ending it.
    pollfd p{PQsocket(conn_), POLLIN, 0};
    return ::poll(&p, 1, 0) == 0;
}

void watchClientSocket(int fd) { watchedClient = fd; }

void Connection::rollbackQuietly()
{
    if (!conn_ || PQstatus(conn_) != CONNECTION_OK)
        return;
    PGresult* r = PQexec(conn_, "ROLLBACK");
    PQclear(r);
}

Pool::Holder& Pool::holder(const std::string& name)
{
    auto [it, fresh] = holders_.try_emplace(name);
    if (fresh) {
        it->second.name = &it->first;
        it->second.shared = !name.empty();
    }
    return it->second;
}

// Puts the holder in its place among the turns after its count or its waiters changed, and
// forgets it once it neither holds nor waits. `h` may be gone afterwards.
void Pool::settle(Holder& h)
{
    if (h.turn) {
        turns_.erase(*h.turn);
        h.turn.reset();
    }
    if (!h.waiting.empty()) {
        if (!h.shared || h.held < share_)
            h.turn = turns_.insert(Turn{h.shared ? h.held : 0, h.waiting.front()->arrival, &h}).first;
    } else if (h.held == 0) {
        holders_.erase(holders_.find(*h.name));
    }
}

bool Pool::room() const { return !idle_.empty() || open_ < max_; }

// Counts a connection to the holder: an idle one, or none when a new one is to be opened.
std::unique_ptr<Connection> Pool::handOut(Holder& h)
{
    if (h.shared)
        ++h.held;
    if (idle_.empty()) {
        ++open_;
        return nullptr;
    }
    auto c = std::move(idle_.back());
    idle_.pop_back();
    return c;
}

// Hands free connections to waiters: each to the holder that holds the fewest (the earliest
// among equals); a holder at its share waits for one of its own to come back. The caller
// wakes those granted, and only those, once the pool's lock is released.
void Pool::dispatch(Granted& granted)
{
    while (!turns_.empty() && room()) {
        Holder& h = *turns_.begin()->holder;
        Waiter* w = h.waiting.front();
        h.waiting.pop_front();
        --waiters_;
        w->idle = handOut(h);
        w->granted = true;
        granted.push_back(w);
        settle(h);
    }
}

// Without the pool's lock. A granted waiter stays until it has seen `woken` under its own
// lock, so it is not touched after it has gone.
void Pool::wake(const Granted& granted)
{
    for (Waiter* w : granted) {
        std::lock_guard lock(w->m);
        w->woken = true;
        w->wake.notify_one();
    }
}

size_t Pool::waiting()
{
    std::lock_guard lock(m_);
    return waiters_;
}

Pool::Lease Pool::take(const std::string& name)
{
    Waiter me;
    const auto deadline = std::chrono::steady_clock::now() + wait_;
    bool queued = false;
    Granted granted;
    {
        std::lock_guard lock(m_);
        Holder& h = holder(name);
        if (turns_.empty() && room() && (!h.shared || h.held < share_)) {
            // Nobody who could take a free connection waits (else it would have been handed
            // over): within its share the request takes one at once.
            me.idle = handOut(h);
            settle(h);
        } else {
            me.arrival = ++arrivals_;
            me.place = h.waiting.insert(h.waiting.end(), &me);
            ++waiters_;
            if (h.waiting.size() == 1)
                settle(h);
            dispatch(granted);
            queued = true;
        }
    }
    wake(granted);
    if (queued) {
        std::unique_lock own(me.m);
        if (!me.wake.wait_until(own, deadline, [&me] { return me.woken; })) {
            own.unlock();
            {
                std::lock_guard lock(m_);
                if (!me.granted) {
                    Holder& h = holders_.find(name)->second; // a holder with a waiter stays
                    h.waiting.erase(me.place);
                    --waiters_;
                    settle(h);
                    throw PoolBusy();
                }
            }
            // Granted as the wait ended: the connection is taken, not lost, once its grant is complete.
            own.lock();
            me.wake.wait(own, [&me] { return me.woken; });
        }
    }
    if (me.idle && me.idle->stillOpen())
        return Lease(*this, std::move(me.idle), name);
    me.idle.reset(); // ended by the server: its place takes a fresh one
    try {
        return Lease(*this, std::make_unique<Connection>(conninfo_), name);
    } catch (...) {
        Granted next;
        {
            std::lock_guard again(m_);
            --open_;
            if (auto it = holders_.find(name); it != holders_.end() && it->second.shared) {
                --it->second.held;
                settle(it->second);
            }
            dispatch(next);
        }
        wake(next);
        throw;
    }
}

void Pool::give(std::unique_ptr<Connection> c, const std::string& name)
{
    Granted next;
    {
        std::lock_guard lock(m_);
        if (auto it = holders_.find(name); it != holders_.end() && it->second.shared) {
            --it->second.held;
            settle(it->second);
        }
        if (c->healthy())
            idle_.push_back(std::move(c));
        else
            --open_;
        dispatch(next);
    }
    wake(next);
}

} // namespace gateway
