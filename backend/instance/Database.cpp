/*
 * Talks to PostgreSQL through libpq and brings a database's schema up to date. A Connection opens
 * in its constructor, closes in its destructor, and turns a failed call into false or nullopt with
 * the message kept for error(). On top of it, applySchema makes the table of applied files, reads
 * it, repairs an order an earlier start left, then runs what schemaFiles lists and the table
 * lacks. It stops at the first failure; files committed before that stay recorded, so the next
 * call goes on from there.
 */
#include "Database.h"

#include "Conf.h"
#include "EarlierBuilds.h"
#include "System.h"

#include <libpq-fe.h>

#include <algorithm>
#include <dirent.h>
#include <map>

namespace instance {

namespace {
void quiet(void*, const char*) {}
std::string oneLine(const char* message)
{
    std::string s = message ? message : "";
    while (!s.empty() && (s.back() == '\n' || s.back() == ' '))
        s.pop_back();
    for (char& c : s)
        if (c == '\n')
            c = ' ';
    return s;
}
// Paired by position with the values arrays below. The timeout stands before dbname because libpq
// lets later settings win, so a connect_timeout in the connection string overrides it.
const char* const connectKeys[] = {"connect_timeout", "dbname", nullptr};
} // namespace

Connection::Connection(const std::string& conninfo)
{
    const char* values[] = {connectTimeoutSeconds, conninfo.c_str(), nullptr};
    // The 1 has libpq expand dbname as a whole connection string.
    conn_ = PQconnectdbParams(connectKeys, values, 1);
    if (PQstatus(conn_) != CONNECTION_OK)
        error_ = oneLine(PQerrorMessage(conn_));
    else
        PQsetNoticeProcessor(conn_, quiet, nullptr); // notices are PostgreSQL's, not the owner's
}
Connection::~Connection() { PQfinish(conn_); }
bool Connection::ok() const { return PQstatus(conn_) == CONNECTION_OK; }
std::string Connection::error() const { return error_; }

void Connection::failed(const pg_result* r)
{
    // Runs before PQclear, as the message lies in the result. A null result leaves only the
    // connection's own message.
    error_ = oneLine(r ? PQresultErrorMessage(r) : PQerrorMessage(conn_));
    const char* state = r ? PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr;
    // Emptied where there is no state, so diskFull() never answers for an earlier failure.
    sqlState_ = state ? state : "";
}

bool Connection::exec(const std::string& sql)
{
    // Without a begin of their own, several statements in one string run as one transaction.
    PGresult* r = PQexec(conn_, sql.c_str());
    const ExecStatusType status = PQresultStatus(r);
    const bool good = status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK || status == PGRES_EMPTY_QUERY;
    if (!good)
        failed(r);
    PQclear(r);
    return good;
}

std::optional<std::vector<std::vector<std::string>>> Connection::query(const std::string& sql,
                                                                      const std::vector<std::string>& params)
{
    std::vector<const char*> values;
    for (const std::string& p : params)
        values.push_back(p.c_str());
    PGresult* r = PQexecParams(conn_, sql.c_str(), int(values.size()), nullptr, values.data(), nullptr, nullptr, 0);
    if (PQresultStatus(r) != PGRES_TUPLES_OK && PQresultStatus(r) != PGRES_COMMAND_OK) {
        failed(r);
        PQclear(r);
        return std::nullopt;
    }
    // Stays empty for a statement that returns no rows, such as an insert: that is success, not
    // nullopt.
    std::vector<std::vector<std::string>> rows;
    for (int i = 0; i < PQntuples(r); ++i) {
        std::vector<std::string> row;
        // A SQL null arrives as an empty string, so callers cannot tell the two apart.
        for (int j = 0; j < PQnfields(r); ++j)
            row.emplace_back(PQgetvalue(r, i, j));
        rows.push_back(std::move(row));
    }
    PQclear(r);
    return rows;
}

bool serverAnswers(const std::string& conninfo)
{
    const char* values[] = {connectTimeoutSeconds, conninfo.c_str(), nullptr};
    // A server that answers but refuses, as while it starts up, counts as answering.
    return PQpingParams(connectKeys, values, 1) != PQPING_NO_RESPONSE;
}

std::vector<SchemaFile> schemaFiles(const std::string& root)
{
    std::vector<SchemaFile> files;
    for (const std::string folder : {"platform", "migrations"}) {
        std::vector<std::string> names;
        const std::string dir = root + "/backend/" + folder;
        if (DIR* d = ::opendir(dir.c_str())) {
            while (const dirent* e = ::readdir(d)) {
                const std::string name = e->d_name;
                if (name.size() > 4 && name.compare(name.size() - 4, 4, ".sql") == 0 && isFile(dir + "/" + name))
                    names.push_back(name);
            }
            ::closedir(d);
        }
        // readdir gives no order. Digits compare as characters: 10_b.sql would come before
        // 2_a.sql, hence numbers padded with zeros.
        std::sort(names.begin(), names.end()); // bytes, whatever the locale
        for (const std::string& name : names)
            files.push_back({folder + "/" + name, dir + "/" + name});
    }
    return files;
}

namespace {
// Runs the statements and records the file, all in one transaction.
bool applyInOne(Connection& db, const std::vector<std::string>& statements, const std::string& rel, const std::string& sum)
{
    if (!db.exec("begin"))
        return false;
    for (const std::string& sql : statements)
        if (!db.exec(sql)) {
            // A rollback that succeeds leaves error_ alone, so the caller still reads why the
            // statement failed.
            db.exec("rollback");
            return false;
        }
    if (!db.query("insert into backend_meta.applied_files (file, checksum) values ($1, $2)", {rel, sum})
        || !db.exec("commit")) {
        db.exec("rollback");
        return false;
    }
    return true;
}
} // namespace

std::string applySchema(Connection& db, const std::string& root, const std::function<void(const std::string&)>& note)
{
    if (!db.exec("create schema if not exists backend_meta; "
                 "create table if not exists backend_meta.applied_files ("
                 "  file text primary key, checksum text not null, applied_at timestamptz not null default now())"))
        return "the schema's record could not be made: " + db.error();
    auto recorded = [&]() -> std::optional<std::map<std::string, std::string>> {
        // A failed read must not look like an empty record, or every file would be applied again.
        const auto rows = db.query("select file, checksum from backend_meta.applied_files");
        if (!rows)
            return std::nullopt;
        std::map<std::string, std::string> out;
        for (const auto& row : *rows)
            out[row[0]] = row[1];
        return out;
    };
    auto applied = recorded();
    if (!applied)
        return "the schema's record could not be read: " + db.error();

    if (const std::optional<SchemaRepair> repair = earlierStartsSchemaRepair(*applied)) {
        const std::string &base = repair->base, &inlined = repair->inlined;
        note("repairing " + inlined + ", applied before " + base + " by a start under a locale's sort order");
        const auto baseSql = readFile(root + "/backend/" + base), inlinedSql = readFile(root + "/backend/" + inlined);
        std::vector<std::string> statements = repair->undo;
        if (baseSql && inlinedSql)
            statements.insert(statements.end(), {*baseSql, *inlinedSql});
        // The undo statements, the base file and the inlined one run in one transaction, which
        // records the base file alone. Both files must be read before anything runs.
        if (!baseSql || !inlinedSql || !applyInOne(db, statements, base, sha256Hex(*baseSql)))
            return "the repair of " + inlined + " failed; nothing of it was applied (" + db.error() + ")";
        // Read again so that the loop below finds the base file recorded and skips it.
        applied = recorded();
        if (!applied)
            return "the schema's record could not be read: " + db.error();
    }
    for (const SchemaFile& file : schemaFiles(root)) {
        const auto sql = readFile(file.path);
        if (!sql)
            return file.rel + " could not be read; nothing of it was applied";
        const std::string sum = sha256Hex(*sql);
        const auto at = applied->find(file.rel);
        if (at != applied->end()) {
            // An edit to an applied file therefore reaches only databases that have not yet run
            // it; the others need the change in a new file.
            if (at->second != sum)
                note("warning: " + file.rel + " changed after it was applied; not applied again");
            continue;
        }
        note("applying " + file.rel);
        if (!applyInOne(db, {*sql}, file.rel, sum))
            return file.rel + " failed; nothing of it was applied (" + db.error() + ")";
    }
    return {};
}

} // namespace instance
