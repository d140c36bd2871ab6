#include "TestBackend.h"

#include "GatewayClient.h"

#include <httplib.h>
#include <libpq-fe.h>

#include <QDir>
#include <QRegularExpression>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>
#include <QUuid>

#include <memory>
#include <stdexcept>
#include <vector>

static QString fixtureEnvFile()
{
    const QByteArray dir = qgetenv("TELMORA_TEST_BACKEND_DIR");
    if (dir.isEmpty())
        throw std::runtime_error("TELMORA_TEST_BACKEND_DIR is not set: mark the test with "
                                 "'// telmora-test: backend' and run it through ctest");
    return QString::fromLocal8Bit(dir) + "/env.json";
}

TestBackend::TestBackend() : TestBackend(fixtureEnvFile()) {}

TestBackend::TestBackend(const QString& envFile)
{
    QFile file(envFile);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error(("no " + file.fileName().toStdString()
                                  + ": the backend fixture (telmora_backend_start) did not run or failed"));
    const QJsonObject env = QJsonDocument::fromJson(file.readAll()).object();
    m_url = env.value("url").toString();
    m_certificate = env.value("certificate").toString();
    m_publishableKey = env.value("publishableKey").toString();
    m_pgConnInfo = env.value("pgConnInfo").toString();
    m_outbox = env.value("outbox").toString();
    QFile certificate(m_certificate);
    if (certificate.open(QIODevice::ReadOnly))
        m_trusted = certificate.readAll();
    if (m_url.isEmpty() || m_trusted.isEmpty() || m_publishableKey.isEmpty() || m_pgConnInfo.isEmpty())
        throw std::runtime_error(("incomplete " + file.fileName().toStdString()));
    // What the application of this test trusts, as a launch points it at its backend.
    qputenv("TELMORA_BACKEND_CERTIFICATE", QFile::encodeName(m_certificate));
}

QList<QStringList> TestBackend::exec(const QString& sql, const QStringList& params) const
{
    std::unique_ptr<PGconn, decltype(&PQfinish)> conn(PQconnectdb(m_pgConnInfo.toUtf8().constData()), PQfinish);
    if (PQstatus(conn.get()) != CONNECTION_OK)
        throw std::runtime_error(std::string("cannot connect to the test database: ") + PQerrorMessage(conn.get()));
    std::vector<QByteArray> bytes;
    std::vector<const char*> values;
    bytes.reserve(size_t(params.size()));
    for (const QString& p : params) {
        bytes.push_back(p.toUtf8());
        values.push_back(p.isNull() ? nullptr : bytes.back().constData());
    }
    // Without parameters several statements may be sent at once; the last one's rows come back.
    std::unique_ptr<PGresult, decltype(&PQclear)> r(
        params.isEmpty() ? PQexec(conn.get(), sql.toUtf8().constData())
                         : PQexecParams(conn.get(), sql.toUtf8().constData(), int(values.size()), nullptr,
                                        values.data(), nullptr, nullptr, 0),
        PQclear);
    auto status = PQresultStatus(r.get());
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
        throw std::runtime_error("SQL failed: " + errorText(r.get()));
    QList<QStringList> rows;
    for (int i = 0; i < PQntuples(r.get()); ++i) {
        QStringList row;
        for (int j = 0; j < PQnfields(r.get()); ++j)
            row << (PQgetisnull(r.get(), i, j) ? QString() : QString::fromUtf8(PQgetvalue(r.get(), i, j)));
        rows << row;
    }
    return rows;
}

std::string TestBackend::errorText(const pg_result* result)
{
    const char* primary = PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY);
    if (!primary)
        return PQresultErrorMessage(result);
    const char* severity = PQresultErrorField(result, PG_DIAG_SEVERITY_NONLOCALIZED);
    std::string text = std::string(severity ? severity : "ERROR") + ":  " + primary + "\n";
    for (const auto& [label, field] : {std::pair{"DETAIL", PG_DIAG_MESSAGE_DETAIL}, {"HINT", PG_DIAG_MESSAGE_HINT},
                                       {"CONTEXT", PG_DIAG_CONTEXT}})
        if (const char* value = PQresultErrorField(result, field))
            text += std::string(label) + ":  " + value + "\n";
    return text;
}

QString TestBackend::createUser(const QString& email, const QString& password) const
{
    return exec("select auth.create_user($1, $2, true)", {email, password}).value(0).value(0);
}

QString TestBackend::accessToken(const QString& email, const QString& password) const
{
    const auto client = GatewayClient::trusting(m_url, m_trusted);
    const QByteArray body = QJsonDocument(QJsonObject{{"email", email}, {"password", password}}).toJson(QJsonDocument::Compact);
    auto res = client->Post("/auth/v1/token?grant_type=password",
                           {{"apikey", m_publishableKey.toStdString()}}, body.toStdString(), "application/json");
    if (!res || res->status != 200)
        throw std::runtime_error("password sign-in failed for " + email.toStdString() + ": "
                                 + (res ? std::to_string(res->status) + " " + res->body : std::string("no answer")));
    return QJsonDocument::fromJson(QByteArray::fromStdString(res->body)).object().value("access_token").toString();
}

QString TestBackend::uniqueEmail(const QString& tag)
{
    return tag + "-" + QUuid::createUuid().toString(QUuid::Id128).left(12) + "@test.telmora";
}

TelmoraConfiguration TestBackend::configuration() const
{
    return TelmoraConfiguration(QUrl(m_url), m_publishableKey, TelmoraConfiguration::builtInServerOrigin(),
                                TelmoraConfiguration::defaultURLScheme, TelmoraConfiguration::defaultDeepLinkHost,
                                TelmoraConfiguration::defaultAuthTransactionLifetime, 33554432);
}

QString TestBackend::lastMailTo(const QString& email) const
{
    const QFileInfoList files = QDir(m_outbox).entryInfoList({"*.eml"}, QDir::Files, QDir::Time);
    const QByteArray to = "To: <" + email.toUtf8() + ">";
    for (const QFileInfo& info : files) {
        QFile f(info.filePath());
        if (f.open(QIODevice::ReadOnly)) {
            const QByteArray mail = f.readAll();
            if (mail.contains(to))
                return QString::fromUtf8(mail);
        }
    }
    return {};
}

QString TestBackend::verifyRequestOf(const QString& mail)
{
    static const QRegularExpression web(R"(https?://[^/\s]+(/auth/v1/verify\?\S+))");
    static const QRegularExpression application(R"([a-z][a-z0-9+.-]*://app/verify\?(\S+))");
    if (const auto m = web.match(mail); m.hasMatch())
        return m.captured(1);
    if (const auto m = application.match(mail); m.hasMatch())
        return "/auth/v1/verify?" + m.captured(1);
    return {};
}

QByteArray TestBackend::Reply::header(const QByteArray& name) const
{
    const QByteArray wanted = name.toLower();
    for (const auto& [k, v] : headers)
        if (k == wanted)
            return v;
    return {};
}

TestBackend::Reply TestBackend::request(const QByteArray& method, const QString& target, const Headers& headers,
                                        const QByteArray& body) const
{
    const auto client = GatewayClient::trusting(m_url, m_trusted);
    client->set_url_encode(false);
    client->set_read_timeout(60, 0);
    httplib::Request req;
    req.method = method.toStdString();
    req.path = target.toStdString();
    for (const auto& [k, v] : headers)
        req.headers.emplace(k.toStdString(), v.toStdString());
    req.body = body.toStdString();
    if (!body.isEmpty() && !req.has_header("Content-Type"))
        req.headers.emplace("Content-Type", "application/json");
    httplib::Response res;
    httplib::Error error = httplib::Error::Success;
    Reply reply;
    if (!client->send(req, res, error))
        return reply;
    reply.status = res.status;
    reply.body = QByteArray::fromStdString(res.body);
    for (const auto& [k, v] : res.headers)
        reply.headers.append({QByteArray::fromStdString(k).toLower(), QByteArray::fromStdString(v)});
    return reply;
}

TestBackend::Headers TestBackend::apiHeaders(const QString& token) const
{
    return {{"apikey", m_publishableKey.toUtf8()},
            {"Authorization", "Bearer " + (token.isEmpty() ? m_publishableKey : token).toUtf8()}};
}
