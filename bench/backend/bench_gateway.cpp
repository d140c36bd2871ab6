// Throughput and latency of the gateway for a 50-row select with one embed, against the same
// SQL (same transaction, role and claims) sent through libpq directly.
//
//   bench_gateway [--clients 16] [--seconds 5] [--env FILE]
//
// Without --env it starts a throwaway backend (scripts/backend start --ephemeral) in a
// temporary folder and removes it afterwards.
#include <httplib.h>
#include <libpq-fe.h>

#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QUrl>
#include <QUuid>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#ifndef TELMORA_SOURCE_DIR
#define TELMORA_SOURCE_DIR "."
#endif

namespace {

using Clock = std::chrono::steady_clock;

struct Env {
    std::string url, key, conninfo;
};

Env readEnv(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read " + path.toStdString());
    const QJsonObject o = QJsonDocument::fromJson(f.readAll()).object();
    return {o.value("url").toString().toStdString(), o.value("publishableKey").toString().toStdString(),
            o.value("pgConnInfo").toString().toStdString()};
}

PGconn* connect(const std::string& conninfo)
{
    PGconn* c = PQconnectdb(conninfo.c_str());
    if (PQstatus(c) != CONNECTION_OK)
        throw std::runtime_error(std::string("connection failed: ") + PQerrorMessage(c));
    return c;
}

std::string scalar(PGconn* c, const std::string& sql, const std::vector<std::string>& params = {})
{
    std::vector<const char*> v;
    for (const auto& p : params) v.push_back(p.c_str());
    PGresult* r = PQexecParams(c, sql.c_str(), int(v.size()), nullptr, v.data(), nullptr, nullptr, 0);
    auto st = PQresultStatus(r);
    if (st != PGRES_TUPLES_OK && st != PGRES_COMMAND_OK) {
        std::string e = PQresultErrorMessage(r);
        PQclear(r);
        throw std::runtime_error(e);
    }
    std::string out = PQntuples(r) ? PQgetvalue(r, 0, 0) : "";
    PQclear(r);
    return out;
}

void run(PGconn* c, const std::string& sql)
{
    PGresult* r = PQexec(c, sql.c_str());
    auto st = PQresultStatus(r);
    std::string e = PQresultErrorMessage(r);
    PQclear(r);
    if (st != PGRES_TUPLES_OK && st != PGRES_COMMAND_OK)
        throw std::runtime_error(e);
}

struct Figures {
    double rps = 0, median = 0, p99 = 0;
    long errors = 0;
};

template <typename Worker>
Figures measure(int clients, double seconds, Worker makeWorker)
{
    std::atomic<bool> go{false}, stop{false};
    std::vector<std::vector<double>> latencies(static_cast<size_t>(clients), std::vector<double>{});
    std::vector<long> errors(size_t(clients), 0);
    std::vector<std::thread> threads;
    for (int i = 0; i < clients; ++i) {
        threads.emplace_back([&, i] {
            auto once = makeWorker();
            while (!go) std::this_thread::yield();
            while (!stop) {
                auto t0 = Clock::now();
                bool ok = once();
                auto t1 = Clock::now();
                if (ok) latencies[size_t(i)].push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
                else ++errors[size_t(i)];
            }
        });
    }
    go = true;
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stop = true;
    for (auto& t : threads) t.join();
    std::vector<double> all;
    Figures f;
    for (int i = 0; i < clients; ++i) {
        all.insert(all.end(), latencies[size_t(i)].begin(), latencies[size_t(i)].end());
        f.errors += errors[size_t(i)];
    }
    std::sort(all.begin(), all.end());
    if (!all.empty()) {
        f.rps = double(all.size()) / seconds;
        f.median = all[all.size() / 2];
        f.p99 = all[std::min(all.size() - 1, size_t(double(all.size()) * 0.99))];
    }
    return f;
}

} // namespace

int main(int argc, char** argv)
{
    int clients = 16;
    double seconds = 5;
    QString envFile;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string a = argv[i];
        if (a == "--clients") clients = std::atoi(argv[i + 1]);
        else if (a == "--seconds") seconds = std::atof(argv[i + 1]);
        else if (a == "--env") envFile = argv[i + 1];
    }

    QTemporaryDir tmp("/tmp/telmora-bench-XXXXXX");
    const QString script = QString(TELMORA_SOURCE_DIR) + "/scripts/backend";
    const QString data = tmp.path() + "/data";
    if (envFile.isEmpty()) {
        envFile = tmp.path() + "/env.json";
        const QString cmd = "'" + script + "' start --data '" + data + "' --port auto --ephemeral --env-file '" + envFile
                            + "' >/dev/null";
        if (std::system(cmd.toLocal8Bit().constData()) != 0) {
            std::fprintf(stderr, "bench_gateway: could not start a backend (%s)\n", qPrintable(script));
            return 1;
        }
    }
    int status = 0;
    try {
        Env env = readEnv(envFile);
        PGconn* admin = connect(env.conninfo);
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
        const std::string email = "bench-" + QUuid::createUuid().toString(QUuid::Id128).toStdString() + "@bench.telmora";
        const std::string user = scalar(admin, "select auth.create_user($1, 'bench-lösen', true)", {email});
        const std::string other = scalar(admin, "select auth.create_user($1, 'bench-lösen', true)", {"other-" + email});
        const std::string business = scalar(admin, "insert into bench_businesses (owner_id) values ($1) returning id", {user});
        const std::string otherBusiness =
            scalar(admin, "insert into bench_businesses (owner_id) values ($1) returning id", {other});
        // 50 invoices of the user (each with a customer) among 5 000 of another business.
        for (const auto& [b, n] : std::vector<std::pair<std::string, int>>{{business, 50}, {otherBusiness, 5000}}) {
            scalar(admin, "insert into bench_customers (business_id, name, email) select $1, 'Kund ' || g, 'kund' || g || "
                          "'@example.se' from generate_series(1, 20) g", {b});
            scalar(admin, "insert into bench_invoices (business_id, customer_id, invoice_number, invoice_date, total, status, note) "
                          "select $1, (select id from bench_customers where business_id = $1 order by name offset g % 20 limit 1), "
                          "g, date '2025-01-01' + (g % 365), g * 10.5, 'sent', 'Faktura ' || g "
                          "from generate_series(1, $2::int) g", {b, std::to_string(n)});
        }
        run(admin, "analyze");
        PQfinish(admin);

        QUrl base(QString::fromStdString(env.url));
        httplib::Client signin(base.host().toStdString(), base.port());
        auto res = signin.Post("/auth/v1/token?grant_type=password", {{"apikey", env.key}},
                               "{\"email\":\"" + email + "\",\"password\":\"bench-lösen\"}", "application/json");
        if (!res || res->status != 200)
            throw std::runtime_error("sign-in failed");
        const std::string token =
            QJsonDocument::fromJson(QByteArray::fromStdString(res->body)).object().value("access_token").toString().toStdString();
        const std::string claims = QByteArray::fromBase64(QByteArray::fromStdString(token.substr(token.find('.') + 1,
                                                              token.rfind('.') - token.find('.') - 1)),
                                                          QByteArray::Base64UrlEncoding).toStdString();

        const std::string target = "/rest/v1/bench_invoices?select=*,bench_customers(name,email)&business_id=eq." + business
                                   + "&order=invoice_date.desc";
        // What the gateway sends for that request.
        const std::string sql =
            "SELECT coalesce(json_agg(_r), '[]')::text, count(*), NULL FROM (SELECT t0.*, j1.j AS \"bench_customers\" "
            "FROM public.\"bench_invoices\" t0 LEFT JOIN LATERAL (SELECT jsonb_build_object('name', t1.\"name\", 'email', "
            "t1.\"email\") AS j FROM public.\"bench_customers\" t1 WHERE t1.\"id\" = t0.\"customer_id\") j1 ON true "
            "WHERE t0.\"business_id\" = $1 ORDER BY t0.\"invoice_date\" DESC) _r";

        auto gatewayWorker = [&] {
            auto client = std::make_shared<httplib::Client>(base.host().toStdString(), base.port());
            client->set_keep_alive(true);
            client->set_tcp_nodelay(true);
            client->set_url_encode(false);
            httplib::Headers headers{{"apikey", env.key}, {"Authorization", "Bearer " + token}};
            return [client, headers, &target] {
                auto r = client->Get(target.c_str(), headers);
                return r && r->status == 200 && r->body.size() > 1000;
            };
        };
        auto directWorker = [&] {
            std::shared_ptr<PGconn> c(connect(env.conninfo), PQfinish);
            char* lit = PQescapeLiteral(c.get(), claims.c_str(), claims.size());
            std::string begin = std::string("BEGIN READ ONLY; SET LOCAL ROLE authenticated; "
                                            "SELECT set_config('request.jwt.claims', ") + lit + ", true)";
            PQfreemem(lit);
            return [c, begin, &sql, &business] {
                try {
                    run(c.get(), begin);
                    std::string body = scalar(c.get(), sql, {business});
                    run(c.get(), "COMMIT");
                    return body.size() > 1000;
                } catch (const std::exception&) {
                    run(c.get(), "ROLLBACK");
                    return false;
                }
            };
        };

        measure(clients, 1.0, gatewayWorker); // warm-up
        measure(clients, 1.0, directWorker);
        Figures g = measure(clients, seconds, gatewayWorker);
        Figures d = measure(clients, seconds, directWorker);

        std::printf("50-row select with one embed, %d concurrent clients, %.0f s each\n", clients, seconds);
        std::printf("%-10s %12s %12s %12s %8s\n", "", "requests/s", "median ms", "p99 ms", "errors");
        std::printf("%-10s %12.0f %12.3f %12.3f %8ld\n", "gateway", g.rps, g.median, g.p99, g.errors);
        std::printf("%-10s %12.0f %12.3f %12.3f %8ld\n", "libpq", d.rps, d.median, d.p99, d.errors);
        std::printf("ratio gateway/libpq: throughput %.2f, median latency %.2f (gateway adds %.3f ms median)\n",
                    d.rps > 0 ? g.rps / d.rps : 0.0, d.median > 0 ? g.median / d.median : 0.0, g.median - d.median);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_gateway: %s\n", e.what());
        status = 1;
    }
    if (!QFile::exists(data)) return status;
    const QString stop = "'" + script + "' reset --yes --data '" + data + "' >/dev/null";
    std::system(stop.toLocal8Bit().constData());
    return status;
}
