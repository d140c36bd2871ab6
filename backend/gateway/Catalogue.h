#pragma once
#include "Database.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace gateway {

// The tables, foreign keys and functions of the public schema, as PostgreSQL reports them.
// Every identifier a request names is looked up here before it reaches SQL.
struct TableInfo {
    std::string name;
    std::vector<std::string> columns; // in table order
    bool hasColumn(const std::string& c) const;
};

struct ForeignKey {
    std::string name;
    std::string table, refTable;
    std::vector<std::string> columns, refColumns;
};

struct FunctionArg {
    std::string name;
    std::string type;  // format_type, e.g. "uuid", "numeric", "text[]"
    bool isArray = false;
    bool hasDefault = false;
};

struct FunctionInfo {
    std::string name;
    std::vector<FunctionArg> args;
    bool returnsSet = false;
    bool returnsVoid = false;
};

struct CatalogueSnapshot {
    std::map<std::string, TableInfo> tables;
    std::vector<ForeignKey> foreignKeys;
    std::multimap<std::string, FunctionInfo> functions;

    const TableInfo* table(const std::string& name) const;
};

class Catalogue {
public:
    std::shared_ptr<const CatalogueSnapshot> current() const;
    void reload(Connection& c);
    // Reloads when the public schema changed since the last load (a cheap query first).
    bool reloadIfChanged(Connection& c);

private:
    static std::string fingerprint(Connection& c);
    mutable std::mutex m_;
    std::string fingerprint_;
    std::shared_ptr<const CatalogueSnapshot> snapshot_ = std::make_shared<CatalogueSnapshot>();
};

std::string quoteIdent(const std::string& name);

} // namespace gateway
