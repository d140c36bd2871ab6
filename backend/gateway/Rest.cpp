/*
 * Answers table and function requests by turning each into one SQL statement with numbered
 * parameters. A table request is parsed into a Parsed and a Prefer, built into a Statement against
 * a catalogue snapshot, then run by execute and written out by respond; a function call builds and
 * runs its Statement in handleRpc. Table and column names are looked up in the catalogue before
 * they enter the SQL, and values go in through Sql::bind. Statements that return a row share one
 * layout, read by position: the body as text, the number of rows, and the total or NULL.
 */
#include "Rest.h"

#include "Query.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <set>

namespace gateway {

namespace {

// An identifier the catalogue does not know (yet): the catalogue is reloaded once and the
// request built again before this becomes the reply.
struct CatalogueMiss {
    // The reply for when a newer catalogue does not help. It is wrapped so that buildWithCatalogue
    // can tell a miss from errors that no reload would change.
    HttpError error;
};

// Shared by all the parts of one statement, so that parameter numbers and aliases stay unique
// across nested joins. bind returns the placeholder of the value just added, $1 for the first, and
// the text may use a placeholder anywhere and more than once.
struct Sql {
    std::vector<Param> params;
    int aliases = 0;
    std::string bind(Param v)
    {
        params.push_back(std::move(v));
        return "$" + std::to_string(params.size());
    }
    std::string alias() { return std::to_string(aliases++); }
};

// The reference points into the snapshot, so the snapshot has to outlive whatever is built from
// it.
const TableInfo& requireTable(const CatalogueSnapshot& snap, const std::string& name)
{
    if (const TableInfo* t = snap.table(name))
        return *t;
    throw CatalogueMiss{restError(404, "PGRST205", "Could not find the table 'public." + name + "' in the schema cache")};
}

void requireColumn(const TableInfo& t, const std::string& column)
{
    if (!t.hasColumn(column))
        throw CatalogueMiss{restError(400, "42703", "column " + t.name + "." + column + " does not exist")};
}

// Only the column is quoted: the alias comes from this code (t0, t1, ...), not from the request.
std::string col(const std::string& alias, const std::string& column) { return alias + "." + quoteIdent(column); }

// fk points into the snapshot's list of foreign keys and does not own the key.
struct Relation {
    const ForeignKey* fk = nullptr;
    bool toOne = false; // the parent holds the foreign key
};

// Looks for foreign keys between the two tables in either direction. The direction decides the
// shape: a key held by the parent gives a single object, a key held by the other table gives an
// array.
Relation resolveRelation(const CatalogueSnapshot& snap, const TableInfo& parent, const SelectItem& item)
{
    const std::string& hint = item.hint;
    // These two words choose the kind of join, so they do not narrow the search; another hint has
    // to be the key's name or one of its columns.
    bool joinHint = hint.empty() || hint == "inner" || hint == "left";
    std::vector<Relation> found;
    for (const auto& fk : snap.foreignKeys) {
        bool matchesHint = joinHint || fk.name == hint
                           || std::find(fk.columns.begin(), fk.columns.end(), hint) != fk.columns.end();
        if (!matchesHint)
            continue;
        // A key from a table to itself meets both tests; this one comes first, so it embeds as
        // to-one.
        if (fk.table == parent.name && fk.refTable == item.name)
            found.push_back({&fk, true});
        else if (fk.refTable == parent.name && fk.table == item.name)
            found.push_back({&fk, false});
    }
    if (found.empty())
        throw CatalogueMiss{restError(400, "PGRST200",
                                      "Could not find a relationship between '" + parent.name + "' and '" + item.name
                                          + "' in the schema cache")};
    // Two keys from orders to people, say, leave the choice open. A newer catalogue is not tried
    // for this, so it is thrown as the reply itself and not as a miss.
    if (found.size() > 1)
        throw HttpError{restError(300, "PGRST201",
                                  "Could not embed because more than one relationship was found for '" + parent.name
                                      + "' and '" + item.name + "'",
                                  {}, "Name the foreign key after '!' to choose one")};
    return found.front();
}

struct Node;
// An embedded resource below a node: the select item it came from, the key that ties it to the
// parent, and the node with its own items and conditions.
struct Child {
    SelectItem item;
    Relation rel;
    bool inner = false;
    std::unique_ptr<Node> node;
};
// One table in the query tree. buildNode fills everything but the conditions, which buildRead adds
// afterwards through nodeForPath. alias names the table itself, joinAlias the subquery that hands
// its rows to the parent.
struct Node {
    const TableInfo* table = nullptr;
    std::string alias; // "t<n>"
    std::string joinAlias; // "j<n>" for embeds
    std::vector<SelectItem> items;
    std::vector<Condition> conditions;
    std::vector<Child> children;
};

// Embeds within embeds: the application needs two levels; each further one multiplies the work.
constexpr int kMaxEmbedDepth = 3;

// Checks the plain columns against the catalogue and builds a child node for each embed, going
// down recursively. The root has depth 0, so embeds can be three levels deep and a fourth is
// refused.
std::unique_ptr<Node> buildNode(const CatalogueSnapshot& snap, const TableInfo& table,
                                const std::vector<SelectItem>& items, Sql& sql, int depth = 0)
{
    auto node = std::make_unique<Node>();
    node->table = &table;
    // Taken before the children are built, so the root is t0 and its first embed t1 with the join
    // alias j1.
    std::string n = sql.alias();
    node->alias = "t" + n;
    node->joinAlias = "j" + n;
    node->items = items;
    for (const auto& item : items) {
        if (item.kind == SelectItem::Kind::Column)
            requireColumn(table, item.name);
        if (item.kind != SelectItem::Kind::Embed)
            continue;
        if (depth >= kMaxEmbedDepth)
            throw HttpError{restError(400, "PGRST100", "Embedded resources nest deeper than "
                                                           + std::to_string(kMaxEmbedDepth) + " levels")};
        const TableInfo& target = requireTable(snap, item.name);
        Child child;
        child.item = item;
        child.rel = resolveRelation(snap, table, item);
        child.inner = item.hint == "inner";
        child.node = buildNode(snap, target, item.children, sql, depth + 1);
        node->children.push_back(std::move(child));
    }
    return node;
}

// Follows the path one embed at a time from the root; an empty path gives the root. An embed
// written w:people is found as w or as people, and if several match a step the last one is taken.
Node& nodeForPath(Node& root, const std::vector<std::string>& path)
{
    Node* cur = &root;
    for (const auto& step : path) {
        Node* next = nullptr;
        for (auto& c : cur->children)
            if (c.item.key() == step || c.item.name == step)
                next = c.node.get();
        if (!next)
            throw HttpError{restError(400, "PGRST108",
                                      "'" + step + "' is not an embedded resource in this request",
                                      {}, "Add it to the select parameter to filter on it")};
        cur = next;
    }
    return *cur;
}

// A * stands for any run of characters, since a % would have to be escaped in a URL: an* becomes
// an%. A % or _ already in the value keeps its LIKE meaning.
std::string likePattern(const std::string& v)
{
    std::string out = v;
    std::replace(out.begin(), out.end(), '*', '%');
    return out;
}

// Renders a condition tree for one table; groups recurse with the same alias. Values are bound as
// they are met, so the caller's Sql grows with each leaf. Apart from quoting, age=not.gt.5 becomes
// NOT (t0.age > $1).
std::string conditionSql(const Condition& c, const std::string& alias, const TableInfo& table, Sql& sql)
{
    std::string expr;
    if (c.isGroup) {
        std::vector<std::string> parts;
        for (const auto& child : c.children)
            parts.push_back(conditionSql(child, alias, table, sql));
        std::string joiner = c.isOr ? " OR " : " AND ";
        for (size_t i = 0; i < parts.size(); ++i)
            expr += (i ? joiner : "") + parts[i];
        // The parentheses keep an OR group together once whereOf joins it to other conditions with
        // AND. Without children, an OR is false and an AND true.
        expr = "(" + (expr.empty() ? std::string(c.isOr ? "false" : "true") : expr) + ")";
    } else {
        requireColumn(table, c.column);
        std::string lhs = col(alias, c.column);
        if (c.op == "in") {
            // SQL has no empty IN list. Nothing is in an empty list, so the test is false, and its
            // negation is true for every row.
            if (c.list.empty()) {
                expr = "false";
            } else {
                expr = lhs + " IN (";
                for (size_t i = 0; i < c.list.size(); ++i)
                    expr += (i ? ", " : "") + sql.bind(c.list[i]);
                expr += ")";
            }
        } else if (c.op == "is") {
            // Written into the SQL directly, which works because parseOperation has lowered the
            // value and let through only these four words.
            std::string word = c.value == "null" ? "NULL" : c.value == "true" ? "TRUE" : c.value == "false" ? "FALSE" : "UNKNOWN";
            expr = lhs + " IS " + word;
        } else if (c.op == "like" || c.op == "ilike") {
            expr = lhs + (c.op == "like" ? " LIKE " : " ILIKE ") + sql.bind(likePattern(c.value));
        } else {
            // at() throws for an operator not listed, so one added to kOperators also needs an
            // entry here or a branch above.
            static const std::map<std::string, std::string> ops = {
                {"eq", "="}, {"neq", "<>"}, {"gt", ">"}, {"gte", ">="}, {"lt", "<"}, {"lte", "<="}};
            expr = lhs + " " + ops.at(c.op) + " " + sql.bind(c.value);
        }
    }
    // Negation keeps SQL's handling of NULL: a row whose column is null matches neither eq.5 nor
    // not.eq.5.
    return c.negate ? "NOT (" + expr + ")" : expr;
}

// Joins with AND the conditions handed in (the key columns of an embed), the node's own filters
// and the tests for inner to-many embeds. Gives an empty string when there are none, so the result
// can be appended as it is.
std::string whereOf(const Node& node, Sql& sql, std::vector<std::string> extra = {})
{
    for (const auto& c : node.conditions)
        extra.push_back(conditionSql(c, node.alias, *node.table, sql));
    // A to-many subquery yields a row even when it found nothing, so its join cannot drop the
    // parent; the count n does that here. Inner to-one embeds are left to INNER JOIN in joinsOf.
    for (const auto& child : node.children)
        if (child.inner && !child.rel.toOne)
            extra.push_back(child.node->joinAlias + ".n > 0");
    std::string out;
    for (size_t i = 0; i < extra.size(); ++i)
        out += (i ? " AND " : "") + extra[i];
    return out.empty() ? "" : " WHERE " + out;
}

std::string joinsOf(const Node& node, Sql& sql);

// The jsonb object of one embedded row.
std::string objectOf(const Node& node)
{
    // The object is put together from pieces joined with ||, where for a repeated key the
    // right-hand piece wins.
    std::vector<std::string> parts;
    std::vector<std::string> pairs;
    // Turns the collected pairs into one jsonb_build_object piece and starts afresh; does nothing
    // when none are waiting.
    auto flush = [&] {
        if (pairs.empty()) return;
        std::string o = "jsonb_build_object(";
        for (size_t i = 0; i < pairs.size(); ++i) o += (i ? ", " : "") + pairs[i];
        parts.push_back(o + ")");
        pairs.clear();
    };
    // Makes a key an SQL string literal by doubling its single quotes: it's becomes 'it''s'.
    auto key = [](const std::string& k) {
        std::string out = "'";
        for (char c : k) { if (c == '\'') out += '\''; out += c; }
        return out + "'";
    };
    for (const auto& item : node.items) {
        if (item.kind == SelectItem::Kind::Star) {
            // Pairs collected so far go out before the whole row, which keeps the pieces in the
            // order of the select list.
            flush();
            parts.push_back("to_jsonb(" + node.alias + ")");
        } else if (item.kind == SelectItem::Kind::Column) {
            pairs.push_back(key(item.key()) + ", " + col(node.alias, item.name));
        } else {
            for (const auto& c : node.children)
                if (c.item.key() == item.key())
                    pairs.push_back(key(item.key()) + ", " + c.node->joinAlias + ".j");
        }
        // A pair takes two arguments, and PostgreSQL allows 100 per function call by default. 48
        // pairs make 96, so 60 columns become one piece of 48 and one of 12.
        if (pairs.size() >= 48) flush();
    }
    flush();
    if (parts.empty()) return "'{}'::jsonb";
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) out += (i ? " || " : "") + parts[i];
    return out;
}

// Writes one lateral join per embed, each a subquery that has the joins of its own embeds inside
// it. LATERAL is what lets the subquery's WHERE refer to the parent's alias.
std::string joinsOf(const Node& node, Sql& sql)
{
    std::string out;
    for (const auto& child : node.children) {
        const Node& c = *child.node;
        const ForeignKey& fk = *child.rel.fk;
        // Pairs the key's columns by position, so keys of several columns work. With
        // orders.customer_id referring to customers.id, embedding customers in orders gives t1.id
        // = t0.customer_id, and embedding orders in customers gives t1.customer_id = t0.id.
        std::vector<std::string> on;
        for (size_t i = 0; i < fk.columns.size(); ++i) {
            if (child.rel.toOne)
                on.push_back(col(c.alias, fk.refColumns[i]) + " = " + col(node.alias, fk.columns[i]));
            else
                on.push_back(col(c.alias, fk.columns[i]) + " = " + col(node.alias, fk.refColumns[i]));
        }
        std::string inner = joinsOf(c, sql);
        std::string where = whereOf(c, sql, on);
        std::string from = " FROM public." + quoteIdent(c.table->name) + " " + c.alias + inner + where;
        // A foreign key refers to unique columns, so there is at most one row and no aggregate is
        // needed. INNER drops a parent without a match; LEFT keeps it with j null.
        if (child.rel.toOne) {
            out += std::string(child.inner ? " INNER" : " LEFT") + " JOIN LATERAL (SELECT " + objectOf(c) + " AS j"
                   + from + ") " + c.joinAlias + " ON true";
        } else {
            // An aggregate without GROUP BY gives exactly one row, so a parent without matches
            // gets [] and n = 0 and not NULL.
            out += " LEFT JOIN LATERAL (SELECT coalesce(jsonb_agg(" + objectOf(c) + "), '[]'::jsonb) AS j, count(*) AS n"
                   + from + ") " + c.joinAlias + " ON true";
        }
    }
    return out;
}

// The top level returns plain columns, not one object: buildRead's json_agg takes the keys from
// the column names, so an alias has to be set with AS.
std::string selectListOf(const Node& node)
{
    std::string out;
    auto add = [&](const std::string& s) { out += (out.empty() ? "" : ", ") + s; };
    for (const auto& item : node.items) {
        if (item.kind == SelectItem::Kind::Star)
            add(node.alias + ".*");
        else if (item.kind == SelectItem::Kind::Column)
            add(col(node.alias, item.name) + " AS " + quoteIdent(item.key()));
        else
            for (const auto& c : node.children)
                if (c.item.key() == item.key())
                    add(c.node->joinAlias + ".j AS " + quoteIdent(item.key()));
    }
    return out.empty() ? "NULL AS _" : out;
}

struct Prefer {
    bool representation = false;
    bool count = false;
};

// Searches for substrings, so several preferences are found whether they share one header or come
// in several. planned and estimated are answered with an exact count, as buildRead knows no other
// kind.
Prefer preferOf(const httplib::Request& req)
{
    Prefer p;
    size_t n = req.get_header_value_count("Prefer");
    for (size_t i = 0; i < n; ++i) {
        std::string v = req.get_header_value("Prefer", i);
        if (v.find("return=representation") != std::string::npos) p.representation = true;
        if (v.find("count=exact") != std::string::npos || v.find("count=planned") != std::string::npos
            || v.find("count=estimated") != std::string::npos)
            p.count = true;
    }
    return p;
}

struct Parsed {
    std::vector<SelectItem> select;
    std::vector<Condition> filters;
    std::vector<OrderTerm> order;
    // Unset differs from zero: limit=0 is a real limit that returns no rows.
    std::optional<long> limit, offset;
    bool writeOnlyItems = false; // limit/offset/order given
};

// The query items exactly as sent in the target, decoded once. (req.params would also hold
// the fields of a form-encoded body.)
std::vector<std::pair<std::string, std::string>> queryItems(const httplib::Request& req)
{
    std::vector<std::pair<std::string, std::string>> items;
    auto q = req.target.find('?');
    if (q == std::string::npos)
        return items;
    std::string query = req.target.substr(q + 1);
    size_t start = 0;
    // The last item sets start to one past the end, which ends the loop. Items are split before
    // decoding, so an encoded & or = inside a value does not cut it.
    while (start <= query.size()) {
        size_t end = query.find('&', start);
        if (end == std::string::npos) end = query.size();
        std::string item = query.substr(start, end - start);
        if (!item.empty()) {
            // Only the first = divides, so a value may contain more of them; an item without one
            // becomes a name with an empty value.
            auto eq = item.find('=');
            std::string name = item.substr(0, eq);
            std::string value = eq == std::string::npos ? std::string() : item.substr(eq + 1);
            items.emplace_back(httplib::detail::decode_url(name, true), httplib::detail::decode_url(value, true));
        }
        start = end + 1;
    }
    return items;
}

// Names that are not listed here are read as filters, and these add up, so two on one column give
// a range. For select, order, limit and offset the last one sent holds. A column with a reserved
// name can still be filtered inside a group, as in and=(order.eq.1).
Parsed parseQuery(const httplib::Request& req)
{
    Parsed p;
    bool hasSelect = false;
    for (const auto& [name, value] : queryItems(req)) {
        if (name == "select") {
            p.select = parseSelect(value);
            hasSelect = true;
        } else if (name == "order") {
            p.order = parseOrder(value);
        } else if (name == "limit") {
            p.limit = parseCount("limit", value);
        } else if (name == "offset") {
            p.offset = parseCount("offset", value);
        } else if (name == "columns" || name == "on_conflict") {
            // Refused by name, or they would be read as filters on columns called columns and
            // on_conflict.
            throw QueryError("PGRST100", "the query parameter '" + name + "' is not supported here");
        } else {
            p.filters.push_back(parseFilter(name, value));
        }
    }
    if (!hasSelect)
        p.select = parseSelect("*");
    return p;
}

// What remains of the build: text, parameters and how to answer. It holds no pointers into the
// catalogue, so it can be run after the snapshot is gone.
struct Statement {
    std::string sql;
    std::vector<Param> params;
    int successStatus = 200;
    bool representation = true;
    bool count = false;
    long offset = 0;
    bool readOnly = true;
};

// Builds the tree, hangs the filters on it, and only then renders joins and conditions; a filter
// added after joinsOf would be missing from the embed's subquery.
Statement buildRead(const CatalogueSnapshot& snap, const std::string& tableName, const Parsed& q, const Prefer& prefer)
{
    Sql sql;
    const TableInfo& table = requireTable(snap, tableName);
    auto root = buildNode(snap, table, q.select, sql);
    for (const auto& f : q.filters) {
        // Groups carry no path and apply to the top-level table.
        Node& target = f.isGroup ? *root : nodeForPath(*root, f.path);
        target.conditions.push_back(f);
    }
    // Embedded rows first (their parameters), then the top-level conditions.
    std::string joins = joinsOf(*root, sql);
    std::string where = whereOf(*root, sql);
    std::string from = " FROM public." + quoteIdent(table.name) + " " + root->alias + joins + where;
    std::string order;
    for (const auto& t : q.order) {
        // Only columns of the top-level table can order the result; embedded rows get no ORDER BY.
        requireColumn(table, t.column);
        order += (order.empty() ? " ORDER BY " : ", ") + col(root->alias, t.column) + (t.descending ? " DESC" : " ASC");
        if (t.nullsFirst) order += *t.nullsFirst ? " NULLS FIRST" : " NULLS LAST";
    }
    // Written as text without binding: parseCount lets through digits only.
    std::string page;
    if (q.limit) page += " LIMIT " + std::to_string(*q.limit);
    if (q.offset) page += " OFFSET " + std::to_string(*q.offset);

    Statement st;
    // The total reuses the same FROM and WHERE, with the same placeholders, but without the page.
    // With 25 matching rows, limit 10 and offset 20, the second column is 5 and the third 25. The
    // page is cut in the inner SELECT, so json_agg sees only its rows.
    st.sql = "SELECT coalesce(json_agg(_r), '[]')::text, count(*), "
             + (prefer.count ? "(SELECT count(*)" + from + ")" : std::string("NULL"))
             + " FROM (SELECT " + selectListOf(*root) + from + order + page + ") _r";
    st.params = std::move(sql.params);
    st.count = prefer.count;
    st.offset = q.offset.value_or(0);
    return st;
}

// The representation of written rows: plain columns of the written table only.
std::string writtenRows(const TableInfo& table, const std::vector<SelectItem>& select)
{
    // Reads from _w, the WITH query that buildWrite puts in front, under the alias t0.
    std::string list;
    for (const auto& item : select) {
        if (item.kind == SelectItem::Kind::Embed)
            throw QueryError("PGRST100", "embedded resources are not supported in the select of a write");
        std::string s = item.kind == SelectItem::Kind::Star ? std::string("t0.*")
                                                            : col("t0", item.name) + " AS " + quoteIdent(item.key());
        if (item.kind == SelectItem::Kind::Column) requireColumn(table, item.name);
        list += (list.empty() ? "" : ", ") + s;
    }
    return "SELECT coalesce(json_agg(_r), '[]')::text, count(*), NULL FROM (SELECT " + list + " FROM _w t0) _r";
}

json parseBody(const httplib::Request& req)
{
    if (req.body.empty())
        throw QueryError("PGRST102", "Empty or invalid json");
    // Has to come before the parse, so that a body nested too deeply does not reach the parser.
    if (!nestingWithin(req.body))
        throw QueryError("PGRST102", "Empty or invalid json",
                         "the body nests deeper than " + std::to_string(kMaxJsonDepth) + " levels");
    // The last argument turns exceptions off; a syntax error gives a discarded value, tested next.
    json body = json::parse(req.body, nullptr, false);
    if (body.is_discarded())
        throw QueryError("PGRST102", "Empty or invalid json");
    return body;
}

// Collects the keys of all rows, each once and in the order first met. Rows need not have the same
// keys: for [{"a":1},{"b":2}] the columns are a and b, and the insert writes NULL for the missing
// ones, not the column's default.
std::vector<std::string> bodyColumns(const TableInfo& table, const json& rows)
{
    std::vector<std::string> cols;
    std::set<std::string> seen;
    for (const auto& row : rows) {
        if (!row.is_object())
            throw QueryError("PGRST102", "All object keys must match", "every row must be a JSON object");
        for (const auto& [k, v] : row.items()) {
            if (!table.hasColumn(k))
                throw CatalogueMiss{restError(400, "PGRST204",
                                              "Could not find the '" + k + "' column of '" + table.name
                                                  + "' in the schema cache")};
            if (seen.insert(k).second) cols.push_back(k);
        }
    }
    return cols;
}

std::string columnList(const std::vector<std::string>& cols, const std::string& prefix = {})
{
    std::string out;
    for (const auto& c : cols) out += (out.empty() ? "" : ", ") + prefix + quoteIdent(c);
    return out;
}

// Builds an INSERT, UPDATE or DELETE on one table under the alias t0, which the conditions and
// writtenRows rely on. A method other than POST and PATCH builds a DELETE, so a new method needs
// its own branch.
Statement buildWrite(const CatalogueSnapshot& snap, const std::string& method, const std::string& tableName,
                     const Parsed& q, const Prefer& prefer, const httplib::Request& req)
{
    Sql sql;
    const TableInfo& table = requireTable(snap, tableName);
    // Refused and not ignored, since without them the write could reach more rows than the request
    // meant.
    if (q.limit || q.offset)
        throw QueryError("PGRST100", "limit and offset are not supported on writes");
    Statement st;
    st.readOnly = false;
    st.representation = prefer.representation;
    std::string target = "public." + quoteIdent(table.name) + " AS t0";
    std::string returning = prefer.representation ? " RETURNING t0.*" : "";
    std::string write;

    if (method == "POST") {
        json body = parseBody(req);
        // A single object is wrapped, so that one row and many take the same path.
        if (body.is_object()) body = json::array({body});
        if (!body.is_array())
            throw QueryError("PGRST102", "Empty or invalid json", "the body must be an object or an array of objects");
        auto cols = bodyColumns(table, body);
        st.successStatus = 201;
        // An empty array is a valid request that writes nothing, and gets a fixed result in the
        // usual three columns. An array of empty objects is an error, since there are no columns
        // to insert.
        if (body.empty() || cols.empty()) {
            if (!body.empty())
                throw QueryError("PGRST102", "Empty or invalid json", "a row needs at least one column");
            st.sql = "SELECT '[]', 0, NULL";
            return st;
        }
        // The whole body is a single parameter, however many rows it has. json_populate_recordset
        // converts the fields to the column types of the table's row type, and columns named in no
        // row are left out of the INSERT and take their defaults.
        std::string p = sql.bind(body.dump());
        write = "INSERT INTO " + target + " (" + columnList(cols) + ") SELECT " + columnList(cols)
                + " FROM json_populate_recordset(NULL::public." + quoteIdent(table.name) + ", " + p + "::json)"
                + returning;
    } else {
        // Only conditions on the table's own columns count as a filter for a write.
        std::vector<std::string> conds;
        std::string bodyParam;
        std::vector<std::string> cols;
        if (method == "PATCH") {
            json body = parseBody(req);
            if (!body.is_object())
                throw QueryError("PGRST102", "Empty or invalid json", "the body must be a JSON object");
            // Wrapped in an array to share the row check of the insert.
            cols = bodyColumns(table, json::array({body}));
            bodyParam = sql.bind(body.dump());
        }
        for (const auto& f : q.filters) {
            if (!f.path.empty())
                throw QueryError("PGRST100", "filters on embedded resources are not supported on writes");
            conds.push_back(conditionSql(f, "t0", table, sql));
        }
        // A write without any filter would change the whole table, so it is refused. This comes
        // before the test for an empty PATCH, which therefore needs a filter too.
        if (conds.empty())
            throw HttpError{restError(400, "21000", std::string(method == "PATCH" ? "UPDATE" : "DELETE")
                                                         + " requires a WHERE clause")};
        std::string where;
        for (size_t i = 0; i < conds.size(); ++i) where += (i ? " AND " : "") + conds[i];
        if (method == "PATCH") {
            if (cols.empty()) {
                st.sql = "SELECT '[]', 0, NULL";
                return st;
            }
            std::string set;
            // The column being set stands without an alias, as PostgreSQL requires; _v is the
            // one-row table made from the body, with its values already in the column types.
            for (const auto& c : cols) set += (set.empty() ? "" : ", ") + quoteIdent(c) + " = _v." + quoteIdent(c);
            write = "UPDATE " + target + " SET " + set + " FROM (SELECT * FROM json_populate_record(NULL::public."
                    + quoteIdent(table.name) + ", " + bodyParam + "::json)) _v WHERE " + where + returning;
        } else {
            write = "DELETE FROM " + target + " WHERE " + where + returning;
        }
    }
    // To return rows as JSON, the write becomes a WITH query whose RETURNING rows are selected
    // from. Otherwise it runs bare and returns no rows, which respond allows for.
    if (prefer.representation)
        st.sql = "WITH _w AS (" + write + ") " + writtenRows(table, q.select);
    else
        st.sql = write;
    st.params = std::move(sql.params);
    return st;
}

void reloadCatalogue(App& app, const Caller& caller)
{
    auto conn = restConnection(app, caller);
    app.catalogue.reloadIfChanged(*conn);
}

// Runs build on the current catalogue and, after a miss, at most once more on a newer one. build
// can thus run twice and must start from scratch each time, as the callers do with a new Sql.
// Errors other than a miss pass straight through.
template <typename Build>
Statement buildWithCatalogue(App& app, const Caller& caller, Build&& build)
{
    for (int attempt = 0;; ++attempt) {
        auto snap = app.catalogue.current();
        try {
            return build(*snap);
        } catch (const CatalogueMiss& miss) {
            // Built once more on a newer catalogue: the one this request reloads, or the one
            // another request reloaded meanwhile.
            if (attempt > 0)
                throw miss.error;
            // Skipped when another request has replaced the catalogue since this build began.
            if (app.catalogue.current() == snap)
                reloadCatalogue(app, caller);
            // Still the same catalogue, so a second build would miss the same name.
            if (app.catalogue.current() == snap)
                throw miss.error;
        }
    }
}

// Reads the result by position. A bare write has no rows, so the defaults stand in for its body
// and count.
void respond(httplib::Response& res, const Statement& st, const Result& r)
{
    std::string body = r.rows() ? r.get(0, 0) : "[]";
    long n = r.rows() ? std::stol(r.get(0, 1)) : 0;
    if (st.readOnly) {
        // The range is inclusive: offset 20 with 5 rows gives 20-24. An empty page has no first
        // row and is written *, as is a total that was not asked for.
        std::string range = n > 0 ? std::to_string(st.offset) + "-" + std::to_string(st.offset + n - 1) : "*";
        range += "/" + (st.count && r.rows() && !r.isNull(0, 2) ? r.get(0, 2) : std::string("*"));
        res.set_header("Content-Range", range);
    }
    // Without a body, 200 becomes 204, while the 201 of an insert is kept.
    if (st.representation)
        sendRaw(res, st.successStatus, body);
    else
        res.status = st.successStatus == 200 ? 204 : st.successStatus;
}

// A database error is translated into an HTTP reply, and the translation is told whether the
// caller is unauthenticated.
void execute(App& app, const Caller& caller, httplib::Response& res, const Statement& st)
{
    auto conn = restConnection(app, caller);
    try {
        respond(res, st, runAs(*conn, caller, st.readOnly, st.sql, st.params));
    } catch (const DbError& e) {
        throw fromDbError(e, !caller.authenticated);
    }
}

} // namespace

// The key is checked and the caller resolved before the query is looked at. Parsing comes once,
// ahead of the build, so a rebuild after a catalogue miss does not repeat it.
void handleTable(App& app, const httplib::Request& req, httplib::Response& res, const std::string& table)
{
    requireApiKey(req, app.settings);
    Caller caller = resolveCaller(req, app);
    try {
        Parsed q = parseQuery(req);
        Prefer prefer = preferOf(req);
        Statement st = buildWithCatalogue(app, caller, [&](const CatalogueSnapshot& snap) {
            if (req.method == "GET" || req.method == "HEAD")
                return buildRead(snap, table, q, prefer);
            return buildWrite(snap, req.method, table, q, prefer, req);
        });
        // A write's SQL starts with SELECT only for the fixed empty result, because real writes
        // without representation start with INSERT, UPDATE or DELETE. The reply is then known and
        // the database is not asked.
        if (req.method != "GET" && req.method != "HEAD" && !st.representation && st.sql.rfind("SELECT", 0) == 0) {
            res.status = st.successStatus == 200 ? 204 : st.successStatus; // nothing to write
            return;
        }
        execute(app, caller, res, st);
    } catch (const QueryError& e) {
        // Catches errors from parsing and from building alike; both use QueryError for requests
        // that cannot be carried out.
        throw restError(400, e.code, e.what(), e.details);
    }
}

void handleRpc(App& app, const httplib::Request& req, httplib::Response& res, const std::string& function)
{
    requireApiKey(req, app.settings);
    Caller caller = resolveCaller(req, app);
    // An empty body is a call without arguments.
    json args = json::object();
    if (!req.body.empty()) {
        if (!nestingWithin(req.body))
            throw restError(400, "PGRST102", "Empty or invalid json",
                            "the body nests deeper than " + std::to_string(kMaxJsonDepth) + " levels");
        args = json::parse(req.body, nullptr, false);
        if (args.is_discarded() || !args.is_object())
            throw restError(400, "PGRST102", "Empty or invalid json", "the body must be a JSON object of named arguments");
    }
    std::vector<std::string> names;
    for (const auto& [k, v] : args.items()) names.push_back(k);

    Statement st = buildWithCatalogue(app, caller, [&](const CatalogueSnapshot& snap) {
        const FunctionInfo* chosen = nullptr;
        // Functions may share a name. The first that fits is taken: every name sent must be one of
        // its arguments, and every argument without a default must be sent. For f(a, b with a
        // default), {"a":1} fits, but {"b":1} and {"a":1,"c":2} do not.
        auto range = snap.functions.equal_range(function);
        for (auto it = range.first; it != range.second && !chosen; ++it) {
            const FunctionInfo& f = it->second;
            bool ok = std::all_of(names.begin(), names.end(), [&](const std::string& n) {
                return std::any_of(f.args.begin(), f.args.end(), [&](const FunctionArg& a) { return a.name == n; });
            });
            ok = ok && std::all_of(f.args.begin(), f.args.end(), [&](const FunctionArg& a) {
                return a.hasDefault || args.contains(a.name);
            });
            if (ok) chosen = &f;
        }
        if (!chosen) {
            std::string list;
            for (const auto& n : names) list += (list.empty() ? "" : ", ") + n;
            throw CatalogueMiss{restError(404, "PGRST202",
                                          "Could not find the function public." + function + "(" + list
                                              + ") in the schema cache")};
        }
        Sql sql;
        std::string call;
        // Arguments are passed by name, so one that was not sent can be left out anywhere in the
        // list and takes its default.
        for (const auto& a : chosen->args) {
            if (!args.contains(a.name)) continue;
            const json& v = args[a.name];
            // A string is bound without its JSON quotes and null as SQL NULL; anything else goes
            // as JSON text, so 5 is bound as 5 and an object as its JSON.
            Param value;
            if (v.is_null()) value = std::nullopt;
            else if (v.is_string()) value = v.get<std::string>();
            else value = v.dump();
            std::string p = sql.bind(value);
            // PostgreSQL writes arrays as {1,2} and cannot cast the JSON text [1,2] to one, so the
            // elements are unpacked first. Other values are cast from their text to the declared
            // type.
            std::string expr = (a.isArray && v.is_array())
                                   ? "ARRAY(SELECT json_array_elements_text(" + p + "::json))::" + a.type
                                   : p + "::" + a.type;
            call += (call.empty() ? "" : ", ") + quoteIdent(a.name) + " => " + expr;
        }
        std::string fn = "public." + quoteIdent(chosen->name) + "(" + call + ")";
        Statement s;
        // The function may write, whatever it returns, so the call is not marked as read-only.
        s.readOnly = false;
        s.representation = !chosen->returnsVoid;
        // In FROM, so that the function runs (and its EXECUTE right is checked) even though
        // its result is not used.
        if (chosen->returnsVoid)
            s.sql = "SELECT NULL, 1, NULL FROM " + fn + " _f";
        else if (chosen->returnsSet)
            s.sql = "SELECT coalesce(json_agg(_f), '[]')::text, count(*), NULL FROM " + fn + " _f";
        else
            s.sql = "SELECT coalesce(to_json(_f)::text, 'null'), 1, NULL FROM " + fn + " _f";
        s.params = std::move(sql.params);
        return s;
    });
    // A function answers without a Content-Range.
    auto conn = restConnection(app, caller);
    try {
        // The statement's first column is the whole reply. A void function gives NULL there, which
        // is not read: it is answered with 204.
        Result r = runAs(*conn, caller, false, st.sql, st.params);
        if (!st.representation)
            res.status = 204;
        else
            sendRaw(res, 200, r.rows() ? r.get(0, 0) : "null");
    } catch (const DbError& e) {
        throw fromDbError(e, !caller.authenticated);
    }
}

} // namespace gateway
