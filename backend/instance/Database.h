#pragma once
// The cluster's database through libpq: the telmora database made once, the schema files
// applied each once in the byte order of their names (each file and its record in one
// transaction), users created with their password as a parameter, never on a command line.
#include <functional>
#include <optional>
#include <string>
#include <vector>

struct pg_conn;
struct pg_result;

namespace instance {

class Connection {
public:
    explicit Connection(const std::string& conninfo);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool ok() const;
    std::string error() const; // the last failure's message, one line
    // The last failure was PostgreSQL's for want of disk space (SQLSTATE 53100, in any language).
    bool diskFull() const { return sqlState_ == "53100"; }
    // Runs the SQL (one or more statements); false on failure (see error()).
    bool exec(const std::string& sql);
    // The rows of a query with text parameters, each row's columns; nullopt on failure.
    std::optional<std::vector<std::vector<std::string>>> query(const std::string& sql,
                                                              const std::vector<std::string>& params = {});

private:
    void failed(const pg_result* result);

    pg_conn* conn_ = nullptr;
    std::string error_, sqlState_;
};

// How long a connection waits for a server that takes it but never answers (suspended, stuck),
// where the connection string sets no time of its own.
inline constexpr const char* connectTimeoutSeconds = "10";

// Whether a server answers at the connection string (pg_isready's "no response": false). Both
// this and a Connection give up on a server that does not answer within seconds.
bool serverAnswers(const std::string& conninfo);

struct SchemaFile {
    std::string rel;  // as recorded, e.g. migrations/0001_schema.sql
    std::string path; // where it is read
};
// backend/platform/*.sql, then backend/migrations/*.sql, in the byte order of their names.
std::vector<SchemaFile> schemaFiles(const std::string& root);

// Applies what is not yet recorded; note() gets the lines an owner reads ("applying ...").
// Empty on success, else the sentence of the failure.
std::string applySchema(Connection& db, const std::string& root, const std::function<void(const std::string&)>& note);

} // namespace instance
