// Throughput and latency of the gateway for a 50-row select with one embed, against the same
// SQL (same transaction, role and claims) sent through libpq directly; then the gateway's
// connection shares: one user at its share of 12 connections and past it (48 clients), several
// users together, and another user beside one that is past its share.
//
//   bench_gateway [--clients 16] [--users 1] [--seconds 5] [--rounds 1] [--env FILE]
//                 [--gateway [NAME=]PATH]...
//
// --users spreads the clients of the first measurement over that many users (and is the
// number of users of "several users", 4 when it is 1). Without --env it starts a throwaway
// backend (scripts/backend start --ephemeral) in a temporary folder and removes it afterwards.
// Each --gateway is one gateway program (a file named telmora-backend, as scripts/backend
// knows a gateway by its name) measured on that backend; with several, every
// measurement runs on each in turn, round after round, and each is compared with the first.
// The figures are the medians of the rounds.
#include "bench/backend/ThrowawayBackend.h"

#include <httplib.h>
#include <libpq-fe.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>
#include <QUuid>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The settings of a running backend, as text ready for httplib and libpq: the address and key its
// HTTP clients send, and the connection string for direct connections.
struct Env {
    std::string url, key, conninfo;
    std::string certificate; // the gateway's, which its clients trust alone
};

Env readEnv(const QString& path)
{
    // A setting that is absent becomes an empty string here, with no error, so a wrong FILE shows
    // up first when main connects with conninfo.
    const QJsonObject o = ThrowawayBackend::settings(path);
    return {o.value("url").toString().toStdString(), o.value("publishableKey").toString().toStdString(),
            o.value("pgConnInfo").toString().toStdString(), o.value("certificate").toString().toStdString()};
}

// A client of the gateway over TLS, trusting its certificate alone.
std::shared_ptr<httplib::SSLClient> gatewayClient(const QUrl& base, const Env& env)
{
    // QUrl::port() gives -1 when the address names no port, so the backend's url must spell one
    // out.
    auto client = std::make_shared<httplib::SSLClient>(base.host().toStdString(), base.port());
    client->set_ca_cert_path(env.certificate);
    client->enable_server_certificate_verification(true);
    return client;
}

// Blocks until the connection is made or has failed. The connection returned is the caller's to
// end with PQfinish: main does so for admin, directWorker through a shared_ptr.
PGconn* connect(const std::string& conninfo)
{
    PGconn* c = PQconnectdb(conninfo.c_str());
    if (PQstatus(c) != CONNECTION_OK)
        throw std::runtime_error(std::string("connection failed: ") + PQerrorMessage(c));
    return c;
}

// Runs one statement and returns the first column of its first row as text. No rows and an SQL
// NULL both come back as an empty string, so a caller cannot tell them apart. The parameters stand
// for $1, $2 and so on in order, and an error from the server is thrown with its message.
std::string scalar(PGconn* c, const std::string& sql, const std::vector<std::string>& params = {})
{
    // Holds pointers into params, not copies, so the strings must stay unchanged until
    // PQexecParams has returned.
    std::vector<const char*> v;
    for (const auto& p : params) v.push_back(p.c_str());
    // No parameter types are given, so the server infers each from its place in the SQL, or from a
    // cast where the place does not settle it. The last 0 asks for the result as text, which
    // PQgetvalue then returns as a plain string.
    PGresult* r = PQexecParams(c, sql.c_str(), int(v.size()), nullptr, v.data(), nullptr, nullptr, 0);
    auto st = PQresultStatus(r);
    if (st != PGRES_TUPLES_OK && st != PGRES_COMMAND_OK) {
        // The message belongs to the result, so it is copied before PQclear frees it.
        std::string e = PQresultErrorMessage(r);
        PQclear(r);
        throw std::runtime_error(e);
    }
    std::string out = PQntuples(r) ? PQgetvalue(r, 0, 0) : "";
    PQclear(r);
    return out;
}

// For SQL without parameters whose rows nobody needs. Unlike scalar it may hold several
// statements, as the schema and the opening of directWorker's transaction do: PQexec sends them in
// one go and stops at the first that fails.
void run(PGconn* c, const std::string& sql)
{
    PGresult* r = PQexec(c, sql.c_str());
    auto st = PQresultStatus(r);
    // Copied even on success, since the text is gone after PQclear; it is then an empty string.
    std::string e = PQresultErrorMessage(r);
    PQclear(r);
    if (st != PGRES_TUPLES_OK && st != PGRES_COMMAND_OK)
        throw std::runtime_error(e);
}

// The result of one group in one run, or the medians of several runs. Times are in milliseconds
// and come from successful requests alone; with none of those, rps, median and p99 stay 0.
struct Figures {
    double rps = 0, median = 0, p99 = 0;
    long errors = 0;
};

// One request of one client; false when it failed (a 503 included).
using Once = std::function<bool()>;

// Clients measured together; each takes its worker from makeWorker(its index).
struct Group {
    std::string label;
    int clients = 0;
    // Called on the client's own thread, once per call of measure, so a connection opened by the
    // worker belongs to one client and lasts for that one run.
    std::function<Once(int)> makeWorker;
};

// Runs every group's clients at once for the time; the figures of each group.
std::vector<Figures> measure(const std::vector<Group>& groups, double seconds)
{
    // The group of each client, in one flat list: groups of 6 and 48 clients give 54 entries, 0 to
    // 5 holding group 0 and 6 to 53 holding group 1.
    std::vector<int> groupOf;
    for (size_t g = 0; g < groups.size(); ++g)
        groupOf.insert(groupOf.end(), size_t(groups[g].clients), int(g));
    const size_t clients = groupOf.size();
    std::atomic<bool> go{false}, stop{false};
    // Sized before any thread starts and not resized after. Each client writes only to its own
    // entry here and in errors, which is why neither needs a lock.
    std::vector<std::vector<double>> latencies(clients);
    std::vector<long> errors(clients, 0);
    std::vector<std::thread> threads;
    std::vector<int> indexInGroup(groups.size(), 0);
    for (size_t i = 0; i < clients; ++i) {
        // Numbers the clients from 0 within their group, as makeWorker expects: in groups of 6 and
        // 48, client 6 of the whole is client 0 of the second.
        const int index = indexInGroup[size_t(groupOf[i])]++;
        // i and index are copied because they change or end with this loop; everything else is
        // shared by reference and outlives the threads, which are joined below.
        threads.emplace_back([&, i, index] {
            // The worker is made before the wait for go, so what makeWorker does itself, such as
            // directWorker's connecting, is in no request's time.
            Once once = groups[size_t(groupOf[i])].makeWorker(index);
            while (!go) std::this_thread::yield();
            // stop is looked at between requests, so one under way when time runs out is finished
            // and still counted.
            while (!stop) {
                auto t0 = Clock::now();
                bool ok = once();
                auto t1 = Clock::now();
                // A failed request is counted but leaves no time behind, so quick refusals cannot
                // make the latencies look better.
                if (ok) latencies[i].push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
                else ++errors[i];
            }
        });
    }
    go = true;
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stop = true;
    // The entries of latencies and errors may be read only after the join, as the threads write to
    // them until then.
    for (auto& t : threads) t.join();
    std::vector<Figures> out(groups.size());
    for (size_t g = 0; g < groups.size(); ++g) {
        std::vector<double> all;
        // The times of all the group's clients are pooled, so a client that got more answers
        // weighs more in the median and p99.
        for (size_t i = 0; i < clients; ++i) {
            if (groupOf[i] != int(g)) continue;
            all.insert(all.end(), latencies[i].begin(), latencies[i].end());
            out[g].errors += errors[i];
        }
        std::sort(all.begin(), all.end());
        if (!all.empty()) {
            // Divides by the time asked for, not the time that passed until the last thread was
            // joined.
            out[g].rps = double(all.size()) / seconds;
            // With an even number of times this is the upper of the middle two, not their mean:
            // index 2 of 4.
            out[g].median = all[all.size() / 2];
            // With 150 times the index is 148, the last but one; the min keeps it within the list
            // whatever the rounding.
            out[g].p99 = all[std::min(all.size() - 1, size_t(double(all.size()) * 0.99))];
        }
    }
    return out;
}

// Takes its list by value, so that sorting leaves the caller's in its order. An even count gives
// the mean of the middle two, {3, 5} giving 4, and an empty list gives 0.
double medianOf(std::vector<double> v)
{
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Each figure the median of its rounds.
Figures medianOf(const std::vector<Figures>& rounds)
{
    // The median is taken of each figure by itself, so the four figures of a row may come from
    // different rounds.
    std::vector<double> rps, median, p99, errors;
    for (const auto& f : rounds) {
        rps.push_back(f.rps);
        median.push_back(f.median);
        p99.push_back(f.p99);
        errors.push_back(double(f.errors));
    }
    // The cast drops a half: two rounds with 0 and 1 errors have the median 0.5, shown as 0.
    return {medianOf(rps), medianOf(median), medianOf(p99), long(medianOf(errors))};
}

// A signed-in user with all its workers need: the gateway's take token and target, the direct ones
// claims and business. Workers keep references to these, so the list holding them must not change
// once measuring has begun.
struct BenchUser {
    std::string email, id, business, token, claims, target;
};

// A gateway program the bench measures, started on its backend in turn.
struct Gateway {
    std::string name, path; // path empty: the one scripts/backend starts by default
};

// What one measurement runs: its groups, over the gateway, or libpq directly.
struct Scenario {
    std::string title;
    // A direct scenario does not depend on the gateway, so it is run once a round and has a single
    // place in figures however many gateways there are.
    bool direct = false;
    std::vector<Group> groups;
};

// A connection share of a user, as the gateway gives it.
constexpr int kShare = 12;

} // namespace

// Goes through options, starting a backend, seeding tables, signing in, measuring, then printing.
// Returns 2 for options it cannot accept and 1 when a later step throws; nothing is started before
// the options have been checked.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int clients = 16, users = 1, rounds = 1;
    double seconds = 5;
    QString envFile;
    std::vector<Gateway> gateways;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string a = argv[i];
        // atoi gives 0 for text that is no number, which the max turns into 1 here and for the
        // other counts.
        if (a == "--clients") clients = std::max(1, std::atoi(argv[i + 1]));
        else if (a == "--users") users = std::max(1, std::atoi(argv[i + 1]));
        else if (a == "--seconds") seconds = std::atof(argv[i + 1]);
        else if (a == "--rounds") rounds = std::max(1, std::atoi(argv[i + 1]));
        else if (a == "--env") envFile = argv[i + 1];
        else if (a == "--gateway") {
            std::string v = argv[i + 1];
            auto eq = v.find('=');
            // An = counts as the end of a name only when it comes before the first slash.
            // "old=/tmp/telmora-backend" is named old, while "/tmp/a=b/telmora-backend" is a path
            // as it stands and gets a numbered name.
            if (eq != std::string::npos && v.find('/') > eq)
                gateways.push_back({v.substr(0, eq), v.substr(eq + 1)});
            else
                gateways.push_back({"gateway " + std::to_string(gateways.size() + 1), v});
        } else {
            std::fprintf(stderr, "bench_gateway: unknown option %s\n", a.c_str());
            return 2;
        }
    }
    // There is always at least one gateway after this; the empty path leaves the choice to the
    // script.
    if (gateways.empty())
        gateways.push_back({"gateway", {}});
    // A backend given with --env is already running and is not restarted by the bench, so its
    // gateway cannot be exchanged for another.
    if (!envFile.isEmpty() && (gateways.size() > 1 || !gateways[0].path.empty())) {
        std::fprintf(stderr, "bench_gateway: --gateway needs the bench's own backend (no --env)\n");
        return 2;
    }
    for (const auto& gw : gateways)
        if (!gw.path.empty() && QFileInfo(QString::fromStdString(gw.path)).fileName() != "telmora-backend") {
            std::fprintf(stderr, "bench_gateway: %s is not named telmora-backend\n", gw.path.c_str());
            return 2;
        }
    // Never less than users, which lets the list of people be sized for both measurements.
    const int several = users > 1 ? users : 4;

    const ThrowawayBackend backend;
    const bool own = envFile.isEmpty();
    if (own)
        envFile = backend.envFile();
    // Starts the backend the first time, then switches it to another gateway on the same port.
    size_t running = gateways.size();
    // Does nothing for a backend given with --env or for the gateway already running. running
    // starts as an index no gateway has, so the first call does start one, and it is set only
    // after a start that succeeded.
    auto startGateway = [&](size_t g) {
        if (!own || running == g) return;
        QStringList more;
        if (!gateways[g].path.empty())
            more << "--gateway" << QString::fromStdString(gateways[g].path);
        if (!backend.start(more))
            throw std::runtime_error("could not start " + gateways[g].name + " (" + ThrowawayBackend::script().toStdString() + ")");
        running = g;
    };
    int status = 0;
    try {
        startGateway(0);
        Env env = readEnv(envFile);
        PGconn* admin = connect(env.conninfo);
        // Any earlier bench tables in this database are dropped, so each run begins with the same
        // rows. The three are dropped in one statement because they refer to each other. The
        // policies make each select filter by owner, and auth.uid() sits in a subselect so that it
        // can be worked out once for the statement rather than for each row.
        run(admin, R"SQL(
            set client_min_messages = warning;
            drop table if exists bench_invoices, bench_customers, bench_businesses;
            create table bench_businesses (id uuid primary key default gen_random_uuid(), owner_id uuid not null);
            create index on bench_businesses (owner_id);
            create table bench_customers (id uuid primary key default gen_random_uuid(),
              business_id uuid not null references bench_businesses (id), name text not null, email text);
            create index on bench_customers (business_id);
            create table bench_invoices (id uuid primary key default gen_random_uuid(),
              business_id uuid not null references bench_businesses (id), customer_id uuid references bench_customers (id),
              invoice_number int not null, invoice_date date not null, total numeric(12,2) not null, status text not null,
              note text, created_at timestamptz default now());
            create index on bench_invoices (business_id, invoice_date);
            alter table bench_businesses enable row level security;
            alter table bench_customers enable row level security;
            alter table bench_invoices enable row level security;
            grant select on bench_businesses, bench_customers, bench_invoices to authenticated;
            create policy own on bench_businesses for select to authenticated using (owner_id = (select auth.uid()));
            create policy own on bench_customers for select to authenticated using (business_id in
              (select id from bench_businesses where owner_id = (select auth.uid())));
            create policy own on bench_invoices for select to authenticated using (business_id in
              (select id from bench_businesses where owner_id = (select auth.uid())));
        )SQL");
        // Makes the e-mail addresses differ between runs: the users are not removed at the end,
        // and a database given with --env may hold those of an earlier run.
        const std::string tag = QUuid::createUuid().toString(QUuid::Id128).toStdString();
        QUrl base(QString::fromStdString(env.url));
        // The users of the first measurement and of "several users", and one more beside them;
        // each owns a business of 50 invoices (each with a customer). Another business has 5 000.
        std::vector<BenchUser> people(size_t(std::max(users, several) + 1));
        // With --users 1 there are five people: 0 to 3 for "several users" and 4, the last, as the
        // other user beside the one past its share.
        for (size_t u = 0; u < people.size(); ++u) {
            BenchUser& p = people[u];
            p.email = "bench-" + std::to_string(u) + "-" + tag + "@bench.telmora";
            p.id = scalar(admin, "select auth.create_user($1, 'bench-lösen', true)", {p.email});
            p.business = scalar(admin, "insert into bench_businesses (owner_id) values ($1) returning id", {p.id});
        }
        // Owns the business of 5 000 invoices and is never signed in. Its rows are there for the
        // policies and the business filter to leave out.
        const std::string stranger = scalar(admin, "select auth.create_user($1, 'bench-lösen', true)", {"other-" + tag + "@bench.telmora"});
        const std::string otherBusiness =
            scalar(admin, "insert into bench_businesses (owner_id) values ($1) returning id", {stranger});
        std::vector<std::pair<std::string, int>> seeded{{otherBusiness, 5000}};
        for (const auto& p : people) seeded.push_back({p.business, 50});
        for (const auto& [b, n] : seeded) {
            scalar(admin, "insert into bench_customers (business_id, name, email) select $1, 'Kund ' || g, 'kund' || g || "
                          "'@example.se' from generate_series(1, 20) g", {b});
            // Invoice g takes customer g % 20 in name order, so 20 takes the first and 21 the
            // second, and each has a customer to embed. The date moves on a day with each g, 50
            // giving 20 February 2025. The cast on $2 tells the server the type of a number sent
            // as text.
            scalar(admin, "insert into bench_invoices (business_id, customer_id, invoice_number, invoice_date, total, status, note) "
                          "select $1, (select id from bench_customers where business_id = $1 order by name offset g % 20 limit 1), "
                          "g, date '2025-01-01' + (g % 365), g * 10.5, 'sent', 'Faktura ' || g "
                          "from generate_series(1, $2::int) g", {b, std::to_string(n)});
        }
        // Gives the planner statistics on the new rows before anything is timed, rather than
        // whenever autovacuum gets to them.
        run(admin, "analyze");
        PQfinish(admin);

        // Signed in once; every gateway shares the backend's signing key and sessions.
        for (auto& p : people) {
            auto signin = gatewayClient(base, env);
            auto res = signin->Post("/auth/v1/token?grant_type=password", {{"apikey", env.key}},
                                   "{\"email\":\"" + p.email + "\",\"password\":\"bench-lösen\"}", "application/json");
            if (!res || res->status != 200)
                throw std::runtime_error("sign-in failed");
            p.token = QJsonDocument::fromJson(QByteArray::fromStdString(res->body)).object().value("access_token")
                          .toString().toStdString();
            // The claims are the middle part of the token, between its first and last dot: in
            // "aaa.bbb.ccc" the dots are at 3 and 7, so 3 characters from 4 on. They are
            // base64url, hence the option, and directWorker hands the decoded JSON to the database
            // as it is.
            p.claims = QByteArray::fromBase64(QByteArray::fromStdString(p.token.substr(p.token.find('.') + 1,
                                                  p.token.rfind('.') - p.token.find('.') - 1)),
                                              QByteArray::Base64UrlEncoding).toStdString();
            p.target = "/rest/v1/bench_invoices?select=*,bench_customers(name,email)&business_id=eq." + p.business
                       + "&order=invoice_date.desc";
        }

        // What the gateway sends for that request.
        const std::string sql =
            "SELECT coalesce(json_agg(_r), '[]')::text, count(*), NULL FROM (SELECT t0.*, j1.j AS \"bench_customers\" "
            "FROM public.\"bench_invoices\" t0 LEFT JOIN LATERAL (SELECT jsonb_build_object('name', t1.\"name\", 'email', "
            "t1.\"email\") AS j FROM public.\"bench_customers\" t1 WHERE t1.\"id\" = t0.\"customer_id\") j1 ON true "
            "WHERE t0.\"business_id\" = $1 ORDER BY t0.\"invoice_date\" DESC) _r";

        // A client of the gateway running now, for one user.
        auto gatewayWorker = [&](const BenchUser& p) -> Once {
            // base is read when the worker is made, so workers made after a switch of gateway use
            // the address read then.
            auto client = gatewayClient(base, env);
            client->set_keep_alive(true);
            client->set_tcp_nodelay(true);
            // The target is written as it should go on the wire, so httplib is told not to encode
            // it again.
            client->set_url_encode(false);
            httplib::Headers headers{{"apikey", env.key}, {"Authorization", "Bearer " + p.token}};
            return [client, headers, &p] {
                auto r = client->Get(p.target.c_str(), headers);
                // The size tells an answer with the 50 rows from an empty list, which would also
                // be a 200.
                return r && r->status == 200 && r->body.size() > 1000;
            };
        };
        auto directWorker = [&](const BenchUser& p) -> Once {
            // A std::function must be copyable, so the connection is shared between its copies and
            // closed when the last of them goes.
            std::shared_ptr<PGconn> c(connect(env.conninfo), PQfinish);
            // The literal comes with its quotes and is escaped for this connection's encoding;
            // libpq allocates it, so it is freed with PQfreemem once copied into begin.
            char* lit = PQescapeLiteral(c.get(), p.claims.c_str(), p.claims.size());
            // Role and claims are set for the transaction only (LOCAL, and the final true of
            // set_config), so each request sets them anew and the policies see this user. The
            // string is built once, outside the timed part.
            std::string begin = std::string("BEGIN READ ONLY; SET LOCAL ROLE authenticated; "
                                            "SELECT set_config('request.jwt.claims', ") + lit + ", true)";
            PQfreemem(lit);
            return [c, begin, &sql, &p] {
                try {
                    run(c.get(), begin);
                    std::string body = scalar(c.get(), sql, {p.business});
                    run(c.get(), "COMMIT");
                    return body.size() > 1000;
                } catch (const std::exception&) {
                    // After an error the server refuses further statements in the transaction;
                    // rolling back makes the connection usable for the next request.
                    run(c.get(), "ROLLBACK");
                    return false;
                }
            };
        };
        // n clients spread over the users from `first` on.
        auto spread = [&](std::string label, int n, size_t first, size_t count, bool direct) {
            // Client i plays person first + i % count: 48 clients over 4 people from 0 give each
            // of them 12, with client 13 playing person 1.
            return Group{std::move(label), n, [&, first, count, direct](int i) {
                             const BenchUser& p = people[first + size_t(i) % count];
                             return direct ? directWorker(p) : gatewayWorker(p);
                         }};
        };
        const std::string over = users == 1 ? "1 user" : std::to_string(users) + " users";
        // The order matters: the summary below takes 0 as libpq, 1 as the same clients through the
        // gateway, 2 as one user at its share and 3 as one past it. A new scenario belongs at the
        // end, or those indexes must follow.
        const std::vector<Scenario> scenarios{
            {std::to_string(clients) + " clients of " + over + ", through libpq", true,
             {spread("libpq", clients, 0, size_t(users), true)}},
            {std::to_string(clients) + " clients of " + over, false, {spread("", clients, 0, size_t(users), false)}},
            {"one user at its share: " + std::to_string(kShare) + " clients", false, {spread("", kShare, 0, 1, false)}},
            {"one user past its share: " + std::to_string(4 * kShare) + " clients", false,
             {spread("", 4 * kShare, 0, 1, false)}},
            {"several users: " + std::to_string(4 * kShare) + " clients of " + std::to_string(several) + " users", false,
             {spread("", 4 * kShare, 0, size_t(several), false)}},
            {"another user's 6 clients beside one user's " + std::to_string(4 * kShare), false,
             {spread("the other", 6, people.size() - 1, 1, false), spread("the one", 4 * kShare, 0, 1, false)}},
        };

        // figures[scenario][gateway][group] over the rounds; libpq is measured once a round.
        std::vector<std::vector<std::vector<std::vector<Figures>>>> figures(scenarios.size());
        for (size_t s = 0; s < scenarios.size(); ++s)
            figures[s].assign(scenarios[s].direct ? 1 : gateways.size(),
                              std::vector<std::vector<Figures>>(scenarios[s].groups.size()));
        for (int r = 0; r < rounds; ++r) {
            for (size_t k = 0; k < gateways.size(); ++k) {
                // Each round begins with another gateway, so that none always runs first.
                const size_t g = (k + size_t(r)) % gateways.size();
                startGateway(g);
                // Workers read base when they are made, so it is renewed before any are. The key,
                // certificate and connection string stay those read after the first start.
                base = QUrl(QString::fromStdString(readEnv(envFile).url));
                for (size_t s = 0; s < scenarios.size(); ++s) {
                    // Taken with whichever gateway comes first in the round, as libpq's way does
                    // not pass through it.
                    if (scenarios[s].direct && k > 0) continue;
                    // At most a second, its figures thrown away. Its workers and their connections
                    // end with it, so it is the server side that is warmed up.
                    measure(scenarios[s].groups, std::min(seconds, 1.0)); // warm-up
                    auto got = measure(scenarios[s].groups, seconds);
                    for (size_t i = 0; i < got.size(); ++i)
                        figures[s][scenarios[s].direct ? 0 : g][i].push_back(got[i]);
                }
            }
        }

        std::printf("50-row select with one embed, %.0f s each, median of %d round%s\n", seconds, rounds,
                    rounds == 1 ? "" : "s");
        if (gateways.size() > 1 || !gateways[0].path.empty())
            for (const auto& gw : gateways)
                std::printf("  %-10s %s\n", gw.name.c_str(), gw.path.c_str());
        // Keeps what the ratios below need; of a scenario with two groups only the first is kept.
        std::map<std::pair<size_t, size_t>, Figures> shown; // (scenario, gateway) → first group
        for (size_t s = 0; s < scenarios.size(); ++s) {
            std::printf("\n%s\n%-22s %12s %12s %12s %8s\n", scenarios[s].title.c_str(), "", "requests/s", "median ms",
                        "p99 ms", "errors");
            for (size_t g = 0; g < figures[s].size(); ++g)
                for (size_t i = 0; i < scenarios[s].groups.size(); ++i) {
                    Figures f = medianOf(figures[s][g][i]);
                    if (i == 0) shown[{s, g}] = f;
                    std::string label = scenarios[s].direct ? "libpq" : gateways[g].name;
                    if (!scenarios[s].groups[i].label.empty() && !scenarios[s].direct)
                        label += ", " + scenarios[s].groups[i].label;
                    std::printf("%-22s %12.0f %12.3f %12.3f %8ld\n", label.c_str(), f.rps, f.median, f.p99, f.errors);
                }
        }
        // Scenario 0 has its figures under gateway 0 whichever gateway was running, so every
        // gateway is set against this same row.
        const Figures direct = shown[{0, 0}];
        std::printf("\nratio gateway/libpq (%d clients of %s): ", clients, over.c_str());
        for (size_t g = 0; g < gateways.size(); ++g) {
            const Figures f = shown[{1, g}];
            std::printf("%s%s throughput %.2f, median latency %.2f (gateway adds %.3f ms median)", g ? "; " : "",
                        gateways[g].name.c_str(), direct.rps > 0 ? f.rps / direct.rps : 0.0,
                        direct.median > 0 ? f.median / direct.median : 0.0, f.median - direct.median);
        }
        std::printf("\nwaiting past the share, throughput of %d clients / %d of one user:", 4 * kShare, kShare);
        for (size_t g = 0; g < gateways.size(); ++g) {
            // Near 1 means the clients past the share cost no throughput: 900 requests a second
            // against 1 000 at the share prints 0.90.
            const double at = shown[{2, g}].rps, past = shown[{3, g}].rps;
            std::printf(" %s %.2f", gateways[g].name.c_str(), at > 0 ? past / at : 0.0);
        }
        std::printf("\n");
        if (gateways.size() > 1) {
            std::printf("\nagainst %s (throughput ratio, median ratio)\n", gateways[0].name.c_str());
            // Starts at 1 because scenario 0, libpq, has figures for one place only, and index g
            // would run past them.
            for (size_t s = 1; s < scenarios.size(); ++s)
                for (size_t i = 0; i < scenarios[s].groups.size(); ++i) {
                    std::string what = scenarios[s].title;
                    if (!scenarios[s].groups[i].label.empty()) what += " — " + scenarios[s].groups[i].label;
                    std::printf("  %s\n", what.c_str());
                    // The first gateway is the reference. A throughput ratio above 1 means more
                    // requests a second than it, a median ratio below 1 shorter waits.
                    const Figures ref = medianOf(figures[s][0][i]);
                    for (size_t g = 1; g < gateways.size(); ++g) {
                        const Figures f = medianOf(figures[s][g][i]);
                        std::printf("    %-10s %6.2f %6.2f\n", gateways[g].name.c_str(), ref.rps > 0 ? f.rps / ref.rps : 0.0,
                                    ref.median > 0 ? f.median / ref.median : 0.0);
                    }
                }
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_gateway: %s\n", e.what());
        status = 1;
    }
    backend.reset();
    return status;
}
