/*
 * Turns the text of query parameters (select, filters, order and counts) into the structs that SQL
 * is built from, and refuses what does not fit with a QueryError. splitTopLevel cuts a list at its
 * outer commas and the item parsers take one part each; select items and logic groups call it
 * again for their nested lists. Column, alias, hint and path names pass through requireName, while
 * filter values stay plain text, so whoever builds the SQL has to bind them. No state is kept
 * between calls.
 */
#include "Query.h"

#include <algorithm>
#include <cctype>

namespace gateway {

namespace {

std::string trim(const std::string& s)
{
    // The casts to unsigned char matter because isspace is undefined for negative values, which
    // the bytes of UTF-8 text can be.
    size_t a = 0, b = s.size();
    while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
    while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
    return s.substr(a, b - a);
}

// Splits at commas outside parentheses and double quotes (backslash escapes inside quotes).
std::vector<std::string> splitTopLevel(const std::string& s, const std::string& context)
{
    // Parts keep their spaces and quotes, and there is one more part than outer commas: a,b(c,d)
    // gives a and b(c,d), and empty text gives one empty part, not none.
    std::vector<std::string> parts;
    std::string cur;
    int depth = 0;
    bool quoted = false;
    for (size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (quoted) {
            cur += c;
            // The escaped character is copied along with its backslash, so an escaped quote does
            // not end the quoted stretch.
            if (c == '\\' && i + 1 < s.size()) cur += s[++i];
            else if (c == '"') quoted = false;
            continue;
        }
        if (c == '"') quoted = true;
        else if (c == '(') ++depth;
        else if (c == ')') {
            // Checked on the way, since a)(b would balance again by the end.
            if (--depth < 0) throw QueryError("PGRST100", "failed to parse " + context, "unexpected \")\"");
        } else if (c == ',' && depth == 0) {
            parts.push_back(cur);
            cur.clear();
            continue;
        }
        cur += c;
    }
    if (quoted || depth != 0)
        throw QueryError("PGRST100", "failed to parse " + context, "unbalanced quotes or parentheses");
    parts.push_back(cur);
    return parts;
}

// A value in double quotes loses them and its backslash escapes; others stay as written.
std::string unquote(const std::string& s)
{
    if (s.size() < 2 || s.front() != '"' || s.back() != '"')
        return s;
    std::string out;
    // Stops before the closing quote; a backslash right in front of it has nothing to escape and
    // is kept.
    for (size_t i = 1; i + 1 < s.size(); ++i) {
        if (s[i] == '\\' && i + 2 < s.size()) out += s[++i];
        else out += s[i];
    }
    return out;
}

// A name has 1 to 63 bytes, PostgreSQL's usual limit for identifiers, and none of the characters
// that the query syntax uses as marks.
bool validName(const std::string& s)
{
    if (s.empty() || s.size() > 63) return false;
    return std::none_of(s.begin(), s.end(), [](unsigned char c) {
        return c < 0x20 || c == '"' || c == '(' || c == ')' || c == ',' || c == '.' || c == ':' || c == '!'
               || c == '*' || std::isspace(c);
    });
}

std::string requireName(const std::string& s, const std::string& context)
{
    if (!validName(s))
        throw QueryError("PGRST100", "failed to parse " + context, "\"" + s.substr(0, 80) + "\" is not a name");
    return s;
}

// The first parenthesis divides the head from the nested list; alias and hint are then taken off
// the head. For w:people!inner(id,name) the alias is w, the name people, the hint inner, and the
// children are id and name.
SelectItem parseSelectItem(const std::string& raw)
{
    std::string text = trim(raw);
    if (text.empty())
        throw QueryError("PGRST100", "failed to parse select parameter", "empty item");
    SelectItem item;
    if (text == "*") {
        item.kind = SelectItem::Kind::Star;
        return item;
    }
    auto paren = text.find('(');
    std::string head = paren == std::string::npos ? text : text.substr(0, paren);
    // Searched in the head only, so that an alias inside the parentheses stays with its own item.
    auto colon = head.find(':');
    if (colon != std::string::npos) {
        item.alias = requireName(trim(head.substr(0, colon)), "select parameter");
        head = head.substr(colon + 1);
    }
    head = trim(head);
    if (paren == std::string::npos) {
        item.kind = SelectItem::Kind::Column;
        item.name = requireName(head, "select parameter");
        return item;
    }
    // Refuses text after the list, as in a(b)c. a(b)(c) passes here but fails in splitTopLevel,
    // where the depth falls below zero.
    if (text.back() != ')')
        throw QueryError("PGRST100", "failed to parse select parameter", "\"" + text.substr(0, 80) + "\"");
    item.kind = SelectItem::Kind::Embed;
    auto bang = head.find('!');
    item.name = requireName(trim(head.substr(0, bang)), "select parameter");
    if (bang != std::string::npos) {
        item.hint = requireName(trim(head.substr(bang + 1)), "select parameter");
        if (head.find('!', bang + 1) != std::string::npos)
            throw QueryError("PGRST100", "failed to parse select parameter", "more than one hint");
    }
    std::string inner = text.substr(paren + 1, text.size() - paren - 2);
    if (trim(inner).empty()) {
        item.children.push_back(SelectItem{SelectItem::Kind::Star});
    } else {
        for (const auto& part : splitTopLevel(inner, "select parameter"))
            item.children.push_back(parseSelectItem(part));
    }
    return item;
}

const std::vector<std::string> kOperators = {"eq", "neq", "gt", "gte", "lt", "lte", "like", "ilike", "is", "in"};

// "[not.]op.value" for column; inGroup values may be double-quoted.
void parseOperation(Condition& c, const std::string& text, bool inGroup)
{
    std::string rest = text;
    // Cuts the next word off at a dot and tells whether there was one. Only operator words are
    // taken this way, so eq.1.5 leaves 1.5 whole as the value.
    auto take = [&](std::string& word) {
        auto dot = rest.find('.');
        if (dot == std::string::npos) {
            word = rest;
            rest.clear();
            return false;
        }
        word = rest.substr(0, dot);
        rest = rest.substr(dot + 1);
        return true;
    };
    std::string op;
    bool more = take(op);
    if (op == "not") {
        c.negate = true;
        more = take(op);
    }
    // No dot after the operator means no value, which is an error; "eq." with nothing behind the
    // dot compares with an empty string.
    if (std::find(kOperators.begin(), kOperators.end(), op) == kOperators.end() || !more)
        throw QueryError("PGRST100", "failed to parse filter (" + text.substr(0, 80) + ")",
                         "unknown operator or missing value");
    c.op = op;
    if (op == "in") {
        if (rest.size() < 2 || rest.front() != '(' || rest.back() != ')')
            throw QueryError("PGRST100", "failed to parse filter (" + text.substr(0, 80) + ")",
                             "in needs a list in parentheses");
        std::string inner = rest.substr(1, rest.size() - 2);
        // in.() has to leave the list empty, while splitting empty text would give one empty
        // value.
        if (!inner.empty())
            for (const auto& v : splitTopLevel(inner, "filter"))
                c.list.push_back(unquote(v));
        return;
    }
    // Inside a group, quotes let a value hold commas or parentheses; at top level they are part of
    // the value.
    c.value = inGroup ? unquote(rest) : rest;
    if (op == "is") {
        std::string v = c.value;
        std::transform(v.begin(), v.end(), v.begin(), [](unsigned char ch) { return char(std::tolower(ch)); });
        if (v != "null" && v != "true" && v != "false" && v != "unknown")
            throw QueryError("PGRST100", "failed to parse filter (" + text.substr(0, 80) + ")",
                             "is accepts null, true, false or unknown");
        c.value = v;
    }
}

// Declared ahead because groups and their items call each other.
Condition parseGroup(bool isOr, bool negate, const std::string& body);

// t, without its "not.", serves only to recognise a nested group. A single condition is read from
// the full text and carries its negation after the column, as in age.not.gt.5.
Condition parseGroupItem(const std::string& raw)
{
    std::string text = trim(raw);
    bool negate = false;
    std::string t = text;
    if (t.rfind("not.", 0) == 0) {
        negate = true;
        t = t.substr(4);
    }
    for (const char* word : {"and", "or"}) {
        std::string w = word;
        if (t.rfind(w + "(", 0) == 0)
            return parseGroup(w == "or", negate, t.substr(w.size()));
    }
    Condition c;
    auto dot = text.find('.');
    if (dot == std::string::npos)
        throw QueryError("PGRST100", "failed to parse logic tree (" + text.substr(0, 80) + ")");
    c.column = requireName(text.substr(0, dot), "logic tree");
    parseOperation(c, text.substr(dot + 1), true);
    return c;
}

Condition parseGroup(bool isOr, bool negate, const std::string& body)
{
    if (body.size() < 2 || body.front() != '(' || body.back() != ')')
        throw QueryError("PGRST100", "failed to parse logic tree (" + body.substr(0, 80) + ")",
                         "a group is written (cond,cond,...)");
    Condition g;
    g.isGroup = true;
    g.isOr = isOr;
    g.negate = negate;
    std::string inner = body.substr(1, body.size() - 2);
    // An empty body gives one empty part, which parseGroupItem refuses, so a parsed group has at
    // least one child.
    for (const auto& part : splitTopLevel(inner, "logic tree"))
        g.children.push_back(parseGroupItem(part));
    return g;
}

} // namespace

std::vector<SelectItem> parseSelect(const std::string& text)
{
    std::vector<SelectItem> items;
    if (trim(text).empty()) {
        items.push_back(SelectItem{SelectItem::Kind::Star});
        return items;
    }
    for (const auto& part : splitTopLevel(text, "select parameter"))
        items.push_back(parseSelectItem(part));
    return items;
}

Condition parseFilter(const std::string& name, const std::string& value)
{
    if (name == "or" || name == "and")
        return parseGroup(name == "or", false, value);
    if (name == "not.or" || name == "not.and")
        return parseGroup(name == "not.or", true, value);
    Condition c;
    std::string rest = name;
    size_t dot;
    // Words before the last dot are embed steps: orders.items.qty gives the path orders, items and
    // the column qty.
    while ((dot = rest.find('.')) != std::string::npos) {
        c.path.push_back(requireName(rest.substr(0, dot), "filter"));
        rest = rest.substr(dot + 1);
    }
    c.column = requireName(rest, "filter");
    parseOperation(c, value, false);
    return c;
}

std::vector<OrderTerm> parseOrder(const std::string& text)
{
    std::vector<OrderTerm> terms;
    for (const auto& raw : splitTopLevel(text, "order parameter")) {
        std::string part = trim(raw);
        OrderTerm t;
        std::vector<std::string> words;
        size_t start = 0, dot;
        // name.desc.nullslast becomes three words, the column first. When modifiers contradict
        // each other the last one holds, and without a nulls word nullsFirst stays unset.
        while ((dot = part.find('.', start)) != std::string::npos) {
            words.push_back(part.substr(start, dot - start));
            start = dot + 1;
        }
        words.push_back(part.substr(start));
        t.column = requireName(words[0], "order parameter");
        for (size_t i = 1; i < words.size(); ++i) {
            const auto& w = words[i];
            if (w == "asc") t.descending = false;
            else if (w == "desc") t.descending = true;
            else if (w == "nullsfirst") t.nullsFirst = true;
            else if (w == "nullslast") t.nullsFirst = false;
            else
                throw QueryError("PGRST100", "failed to parse order (" + part.substr(0, 80) + ")",
                                 "use column.asc|desc[.nullsfirst|.nullslast]");
        }
        terms.push_back(t);
    }
    return terms;
}

// Digits only, so a sign or a space is refused, and 12 at most, which a 64-bit long can hold.
long parseCount(const std::string& what, const std::string& text)
{
    if (text.empty() || text.size() > 12
        || !std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); }))
        throw QueryError("PGRST100", "failed to parse " + what + " parameter", "\"" + text.substr(0, 20) + "\"");
    return std::stol(text);
}

} // namespace gateway
