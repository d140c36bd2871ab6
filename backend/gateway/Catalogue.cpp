/*
 * Keeps an in-memory picture of the public schema's tables, foreign keys and functions, read from
 * the Postgres system catalogues. reload builds a fresh snapshot off to the side and swaps it in
 * under the mutex, which guards the snapshot pointer and its fingerprint. Readers take a shared
 * pointer from current and can go on using it while a newer one replaces it. reloadIfChanged
 * compares a cheap fingerprint first, so the full queries run only when that differs.
 */
#include "Catalogue.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace gateway {

bool TableInfo::hasColumn(const std::string& c) const
{
    return std::find(columns.begin(), columns.end(), c) != columns.end();
}

// Returns null for an unknown name. The pointer refers into this snapshot, so the caller must keep
// the snapshot's shared pointer for as long as it uses the table.
const TableInfo* CatalogueSnapshot::table(const std::string& name) const
{
    auto it = tables.find(name);
    return it == tables.end() ? nullptr : &it->second;
}

// Doubles embedded quotes as SQL requires, so the name a"b becomes "a""b" with its outer quotes.
// Quoting also keeps upper-case letters from being folded.
std::string quoteIdent(const std::string& name)
{
    std::string out = "\"";
    for (char c : name) {
        if (c == '"')
            out += '"';
        out += c;
    }
    return out + "\"";
}

std::shared_ptr<const CatalogueSnapshot> Catalogue::current() const
{
    std::lock_guard lock(m_);
    return snapshot_;
}

// Joins counts and highest oids into one string that is only ever compared for equality. Columns
// have no oid of their own, so they are represented by their count alone.
std::string Catalogue::fingerprint(Connection& c)
{
    // New objects get new oids; dropped ones change the counts.
    Result r = c.query(R"SQL(
        select concat_ws(':',
          (select count(*) || '/' || coalesce(max(oid::text::bigint), 0) from pg_class
            where relnamespace = 'public'::regnamespace),
          (select count(*) from pg_attribute a join pg_class c on c.oid = a.attrelid
            where c.relnamespace = 'public'::regnamespace and a.attnum > 0 and not a.attisdropped),
          (select count(*) || '/' || coalesce(max(oid::text::bigint), 0) from pg_proc
            where pronamespace = 'public'::regnamespace),
          (select count(*) || '/' || coalesce(max(oid::text::bigint), 0) from pg_constraint
            where connamespace = 'public'::regnamespace)))SQL");
    return r.get(0, 0);
}

bool Catalogue::reloadIfChanged(Connection& c)
{
    std::string now = fingerprint(c);
    {
        // The lock covers just the comparison; the queries run outside it, so readers in current
        // do not wait for the database.
        std::lock_guard lock(m_);
        if (now == fingerprint_)
            return false;
    }
    reload(c);
    return true;
}

void Catalogue::reload(Connection& c)
{
    // Taken before the catalogue queries: if the schema changes while they run, the older
    // fingerprint is stored with the snapshot, and the next reloadIfChanged sees a difference and
    // reloads.
    std::string print = fingerprint(c);
    auto snap = std::make_shared<CatalogueSnapshot>();

    Result cols = c.query(R"SQL(
        select cl.relname, a.attname
        from pg_class cl
        join pg_namespace n on n.oid = cl.relnamespace
        join pg_attribute a on a.attrelid = cl.oid
        where n.nspname = 'public' and cl.relkind in ('r', 'v', 'm', 'p', 'f')
          and a.attnum > 0 and not a.attisdropped
        order by cl.relname, a.attnum)SQL");
    for (int i = 0; i < cols.rows(); ++i) {
        // One row arrives per column, so operator[] creates the table at its first column and
        // finds it again for the rest; attnum order keeps the columns in table order.
        auto& t = snap->tables[cols.get(i, 0)];
        t.name = cols.get(i, 0);
        t.columns.push_back(cols.get(i, 1));
    }

    // Both column lists are ordered by position in the key, so columns[i] refers to refColumns[i]
    // in a composite key too.
    Result fks = c.query(R"SQL(
        select con.conname, c1.relname, c2.relname,
          (select json_agg(a.attname order by k.i) from unnest(con.conkey) with ordinality k(n, i)
             join pg_attribute a on a.attrelid = con.conrelid and a.attnum = k.n)::text,
          (select json_agg(a.attname order by k.i) from unnest(con.confkey) with ordinality k(n, i)
             join pg_attribute a on a.attrelid = con.confrelid and a.attnum = k.n)::text
        from pg_constraint con
        join pg_class c1 on c1.oid = con.conrelid
        join pg_class c2 on c2.oid = con.confrelid
        join pg_namespace n1 on n1.oid = c1.relnamespace
        join pg_namespace n2 on n2.oid = c2.relnamespace
        where con.contype = 'f' and n1.nspname = 'public' and n2.nspname = 'public'
        order by con.conname)SQL");
    for (int i = 0; i < fks.rows(); ++i) {
        ForeignKey fk;
        fk.name = fks.get(i, 0);
        fk.table = fks.get(i, 1);
        fk.refTable = fks.get(i, 2);
        fk.columns = nlohmann::json::parse(fks.get(i, 3)).get<std::vector<std::string>>();
        fk.refColumns = nlohmann::json::parse(fks.get(i, 4)).get<std::vector<std::string>>();
        snap->foreignKeys.push_back(std::move(fk));
    }

    // proallargtypes is null when a function has only input arguments, hence the fallback to
    // proargtypes. The mode filter keeps in, inout and variadic arguments and leaves out the
    // output ones.
    Result fns = c.query(R"SQL(
        select p.proname, p.proretset, p.prorettype = 'void'::regtype, p.pronargdefaults,
          coalesce((select json_agg(json_build_object(
                      'name', coalesce(p.proargnames[u.i], ''),
                      'type', format_type(u.t, null),
                      'array', (select ty.typcategory = 'A' from pg_type ty where ty.oid = u.t))
                    order by u.i)
             from unnest(coalesce(p.proallargtypes, p.proargtypes::oid[])) with ordinality u(t, i)
             where p.proargmodes is null or p.proargmodes[u.i] in ('i', 'b', 'v')), '[]')::text
        from pg_proc p
        join pg_namespace n on n.oid = p.pronamespace
        where n.nspname = 'public' and p.prokind = 'f')SQL");
    for (int i = 0; i < fns.rows(); ++i) {
        FunctionInfo f;
        f.name = fns.get(i, 0);
        f.returnsSet = fns.get(i, 1) == "t";
        f.returnsVoid = fns.get(i, 2) == "t";
        int defaults = std::stoi(fns.get(i, 3));
        for (const auto& a : nlohmann::json::parse(fns.get(i, 4)))
            f.args.push_back({a.at("name").get<std::string>(), a.at("type").get<std::string>(),
                              a.at("array").is_boolean() && a.at("array").get<bool>(), false});
        // Postgres allows defaults only on the trailing input arguments, so they are marked from
        // the end: with three arguments and two defaults, indexes 2 and 1 are marked and 0 stays
        // required.
        for (int k = int(f.args.size()) - 1; k >= 0 && defaults > 0; --k, --defaults)
            f.args[size_t(k)].hasDefault = true;
        snap->functions.emplace(f.name, std::move(f));
    }

    // Snapshot and fingerprint change under one lock, so reloadIfChanged cannot see the new
    // fingerprint while current still returns the old snapshot.
    std::lock_guard lock(m_);
    snapshot_ = std::move(snap);
    fingerprint_ = print;
}

} // namespace gateway
