/*
 * Holds one libpq connection with an open transaction that acts as a given signed-in user. The
 * constructor opens the transaction; send() starts statements without waiting and wait() collects
 * their outcome, while run() does both in turn. Results must be collected before the next send(),
 * as libpq refuses a new query until the last one is drained.
 */
#include "HeldSession.h"

#include "BackendSql.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <libpq-fe.h>

#include <stdexcept>
#include <string>
#include <thread>

HeldSession::HeldSession(const TestBackend& backend, const QString& userID)
    : m_conn(PQconnectdb(backend.pgConnInfo().toUtf8().constData()), PQfinish) {
    if (PQstatus(m_conn.get()) != CONNECTION_OK)
        throw std::runtime_error(PQerrorMessage(m_conn.get()));
    const QString claims = QString::fromUtf8(
        QJsonDocument(QJsonObject{{"sub", userID}, {"role", "authenticated"}}).toJson(QJsonDocument::Compact));
    // Both settings are local to the transaction: a commit or rollback ends the user's role and
    // claims.
    run(QStringLiteral("begin; select set_config('request.jwt.claims', %1, true); set local role authenticated")
            .arg(BackendSql::literal(claims)));
}

QString HeldSession::run(const QString& sql) {
    send(sql);
    return wait(std::chrono::seconds(30)).value_or(QString());
}

void HeldSession::send(const QString& sql) {
    if (!PQsendQuery(m_conn.get(), sql.toUtf8().constData()))
        throw std::runtime_error(PQerrorMessage(m_conn.get()));
}

std::optional<QString> HeldSession::wait(std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (true) {
        PQconsumeInput(m_conn.get());
        if (!PQisBusy(m_conn.get()))
            break;
        // Giving up leaves the statements running, so wait() can be called again for them.
        if (std::chrono::steady_clock::now() >= end)
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    QString value;
    std::string failure;
    // Reads to the null result even after a failure, which leaves the connection ready for another
    // query.
    while (PGresult* result = PQgetResult(m_conn.get())) {
        const auto status = PQresultStatus(result);
        if (status == PGRES_FATAL_ERROR)
            failure = TestBackend::errorText(result);
        else if (status == PGRES_TUPLES_OK && PQntuples(result) > 0)
            value = QString::fromUtf8(PQgetvalue(result, 0, 0));
        PQclear(result);
    }
    if (!failure.empty())
        throw std::runtime_error(failure);
    return value;
}
