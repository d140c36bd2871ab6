#pragma once
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace gateway {

// A request that cannot be parsed; becomes a 400 with this text.
struct QueryError : std::runtime_error {
    std::string code;
    std::string details;
    QueryError(std::string c, const std::string& message, std::string d = {})
        : std::runtime_error(message), code(std::move(c)), details(std::move(d)) {}
};

// One item of "select": "*", a column (optionally "alias:column"), or an embedded
// resource "alias:name!hint(items)".
struct SelectItem {
    enum class Kind { Star, Column, Embed } kind = Kind::Column;
    std::string name{};
    std::string alias{}; // output key; empty means name
    std::string hint{};  // "inner", "left" or a foreign-key / column name
    std::vector<SelectItem> children{};
    const std::string& key() const { return alias.empty() ? name : alias; }
};

// column [not.]op.value, or a logical group and(...), or(...), not.and(...), not.or(...).
struct Condition {
    bool isGroup = false;
    bool negate = false;
    // leaf
    std::vector<std::string> path; // embed path before the column (top-level filters only)
    std::string column;
    std::string op;                // eq neq gt gte lt lte like ilike is in
    std::string value;
    std::vector<std::string> list; // for in
    // group
    bool isOr = false;
    std::vector<Condition> children;
};

struct OrderTerm {
    std::string column;
    bool descending = false;
    std::optional<bool> nullsFirst;
};

std::vector<SelectItem> parseSelect(const std::string& text);
// A top-level query item name=value that is not a reserved word.
Condition parseFilter(const std::string& name, const std::string& value);
std::vector<OrderTerm> parseOrder(const std::string& text);
long parseCount(const std::string& what, const std::string& text);

} // namespace gateway
