#pragma once
// SQL against the throwaway backend as the gateway runs a request: the user's claims and
// the role authenticated inside one transaction, so row-level security decides.
#include "TestBackend.h"

#include "TelmoraCore/Backend/JSONValue.h"
#include "TelmoraCore/Domain/Account.h"
#include "TelmoraCore/Domain/VatProfile.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

namespace BackendSql {

// A text as an SQL string literal.
QString literal(const QString& text);

// The statements run as the user (or as anon with an empty id) in one transaction; the
// rows of the last statement. Throws std::runtime_error with PostgreSQL's message.
QList<QStringList> execAs(const TestBackend& backend, const QString& userID, const QString& sql);
QList<QStringList> execAsAnon(const TestBackend& backend, const QString& sql);

// A select of the server function with the arguments named as in an RPC body.
QString functionCall(const QString& function, const JSONValue::Object& arguments);

// A new confirmed user who owns a new business (created the way the application creates
// it: only owner_id and company_name).
struct Owner {
    QString userID;
    QString businessID;
    QString email;
};
Owner createOwner(const TestBackend& backend, const QString& tag);
// The owner's access token, signed in through the gateway.
QString accessToken(const TestBackend& backend, const Owner& owner);

// Sends the owner's draft as the client does: a file stored at <user>/invoices/<id>.pdf,
// then, as the owner, the status with that path and the sums of its lines. The path.
QString markSent(const TestBackend& backend, const Owner& owner, const QString& invoiceID);

// A REST target: the path and the query items, each value percent-encoded.
QString restTarget(const QString& path, const QList<QPair<QString, QString>>& items);

// The business's chart and VAT profiles as the user reads them, decoded as the client does.
QList<Account> accounts(const TestBackend& backend, const Owner& owner);
QList<VatProfile> vatProfiles(const TestBackend& backend, const Owner& owner);

} // namespace BackendSql
