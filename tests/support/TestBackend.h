#pragma once
// The throwaway local backend that the ctest fixture starts for tests marked
// "// telmora-test: backend". Reads ${TELMORA_TEST_BACKEND_DIR}/env.json.
#include "TelmoraCore/Domain/TelmoraConfiguration.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

struct pg_result;

class TestBackend {
public:
    // Throws std::runtime_error (the test fails with its text) when the fixture did not run.
    // Points TELMORA_BACKEND_CERTIFICATE at its certificate, as a launch does for the application.
    TestBackend();
    // An instance of a test's own, from the file scripts/backend start --env-file wrote.
    explicit TestBackend(const QString& envFile);

    // https://127.0.0.1:PORT, served with the certificate at certificatePath() alone.
    QString url() const { return m_url; }
    QString certificatePath() const { return m_certificate; }
    // Its bytes (PEM), as they were when this was made: a client keeps trusting them wherever
    // the folder goes.
    QByteArray certificate() const { return m_trusted; }
    QString publishableKey() const { return m_publishableKey; }
    QString pgConnInfo() const { return m_pgConnInfo; }
    QString outbox() const { return m_outbox; }
    // The application's configuration pointed at this backend (built-in values otherwise).
    TelmoraConfiguration configuration() const;

    // A confirmed user with this password; returns its id.
    QString createUser(const QString& email, const QString& password) const;
    // Signs in through the gateway (password grant) and returns the access token.
    QString accessToken(const QString& email, const QString& password) const;
    // Runs SQL with owner rights; a null QString parameter is SQL NULL, and so is a null
    // value in the rows returned. Without parameters several statements may be given (one
    // session; the last statement's rows are returned). Throws std::runtime_error with PostgreSQL's message.
    QList<QStringList> exec(const QString& sql, const QStringList& params = {}) const;

    // A failed result's error as libpq writes it ("ERROR:  …", then "DETAIL:  …", "HINT:  …",
    // "CONTEXT:  …" lines), with these labels in English under every locale: libpq translates
    // its own, so under sv_SE.UTF-8 PQresultErrorMessage writes "TIPS:" for "HINT:".
    static std::string errorText(const pg_result* result);

    // One HTTPS exchange with the gateway, trusting its certificate alone. The target (path and query) is sent exactly as
    // given, so the caller percent-encodes it; no header is added (not even "apikey").
    struct Reply {
        int status = 0; // 0: no answer
        QByteArray body;
        QList<QPair<QByteArray, QByteArray>> headers; // names in lower case
        QByteArray header(const QByteArray& name) const;
        QJsonDocument json() const { return QJsonDocument::fromJson(body); }
    };
    using Headers = QList<QPair<QByteArray, QByteArray>>;
    Reply request(const QByteArray& method, const QString& target, const Headers& headers = {},
                  const QByteArray& body = {}) const;
    // "apikey" plus "Authorization: Bearer <token>" (the publishable key when token is empty).
    Headers apiHeaders(const QString& token = {}) const;

    // An address no other test uses, e.g. "tag-1a2b3c4d@test.telmora".
    static QString uniqueEmail(const QString& tag);
    // The newest e-mail in the outbox addressed to this address (empty when none).
    QString lastMailTo(const QString& email) const;
    // The request to the gateway that the link of an e-mail leads to, "/auth/v1/verify?…", as a
    // mail reader's browser sends it or as the application does for a link it is opened with.
    static QString verifyRequestOf(const QString& mail);

private:
    QString m_url, m_certificate, m_publishableKey, m_pgConnInfo, m_outbox;
    QByteArray m_trusted; // the certificate as the backend served it when this was made
};
