#include "Database.h"

namespace gateway {

namespace {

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

} // namespace

Connection::Connection(const std::string& conninfo)
{
    conn_ = PQconnectdb(conninfo.c_str());
    if (PQstatus(conn_) != CONNECTION_OK) {
        std::string message = PQerrorMessage(conn_);
        PQfinish(conn_);
        conn_ = nullptr;
        throw DbError("08001", "database connection failed: " + message);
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

bool Connection::healthy() const
{
    return conn_ && PQstatus(conn_) == CONNECTION_OK && PQtransactionStatus(conn_) == PQTRANS_IDLE;
}

void Connection::rollbackQuietly()
{
    if (!conn_ || PQstatus(conn_) != CONNECTION_OK)
        return;
    PGresult* r = PQexec(conn_, "ROLLBACK");
    PQclear(r);
}

Pool::Lease Pool::take()
{
    std::unique_lock lock(m_);
    cv_.wait(lock, [this] { return !idle_.empty() || open_ < max_; });
    if (!idle_.empty()) {
        auto c = std::move(idle_.back());
        idle_.pop_back();
        return Lease(*this, std::move(c));
    }
    ++open_;
    lock.unlock();
    try {
        return Lease(*this, std::make_unique<Connection>(conninfo_));
    } catch (...) {
        std::lock_guard again(m_);
        --open_;
        cv_.notify_one();
        throw;
    }
}

void Pool::give(std::unique_ptr<Connection> c)
{
    std::lock_guard lock(m_);
    if (c->healthy())
        idle_.push_back(std::move(c));
    else
        --open_;
    cv_.notify_one();
}

} // namespace gateway
