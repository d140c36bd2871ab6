/*
 * Runs SQL the way a signed-in or anonymous request would, and builds test data on top of it.
 * execAs and execAsAnon both go through execWithClaims, which puts the claims and the role in
 * front of the caller's statements so that all of it goes to the backend as one text. Values are
 * therefore written into the SQL by literal() rather than passed as parameters, since PostgreSQL
 * takes no parameters with several statements at once. createOwner comes first: accessToken,
 * markSent, accounts and vatProfiles all work from the Owner it returns.
 */
#include "BackendSql.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>
#include <QUrl>

#include <stdexcept>

namespace BackendSql {

// Doubles each single quote, so O'Brien becomes 'O''Brien'. Backslashes stay as they are, which is
// right only while standard_conforming_strings is on, PostgreSQL's default.
QString literal(const QString& text)
{
    QString quoted = text;
    quoted.replace(QLatin1Char('\''), QLatin1String("''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

// The true in set_config and the word local both limit the setting to the current transaction, so
// the caller's SQL must run in that same one. The three-argument arg() fills all places in one
// pass: a %1 inside the claims or the SQL is left alone. The role goes in unquoted, so pass only a
// plain role name.
static QList<QStringList> execWithClaims(const TestBackend& backend, const QString& role,
                                         const QString& claims, const QString& sql)
{
    return backend.exec(QStringLiteral("select set_config('request.jwt.claims', %1, true); "
                                       "set local role %2; %3")
                            .arg(literal(claims), role, sql));
}

QList<QStringList> execAs(const TestBackend& backend, const QString& userID, const QString& sql)
{
    const QString claims = QString::fromUtf8(
        QJsonDocument(QJsonObject{{"sub", userID}, {"role", "authenticated"}}).toJson(QJsonDocument::Compact));
    return execWithClaims(backend, QStringLiteral("authenticated"), claims, sql);
}

QList<QStringList> execAsAnon(const TestBackend& backend, const QString& sql)
{
    return execWithClaims(backend, QStringLiteral("anon"), QStringLiteral("{\"role\":\"anon\"}"), sql);
}

// Objects and arrays travel as their JSON text cast to jsonb; a number gets the fewest digits that
// read back as the same double, so 0.1 stays 0.1.
static QString sqlValue(const JSONValue& value)
{
    switch (value.kind()) {
    case JSONValue::Kind::string:
        return literal(value.toString());
    case JSONValue::Kind::number:
        return QString::number(value.toNumber(), 'g', QLocale::FloatingPointShortest); // as JSON writes it
    case JSONValue::Kind::integer:
        return QString::number(value.toInteger());
    case JSONValue::Kind::boolean:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case JSONValue::Kind::null:
        return QStringLiteral("null");
    case JSONValue::Kind::object:
    case JSONValue::Kind::array:
        return literal(QString::fromUtf8(value.encoded())) + QStringLiteral("::jsonb");
    }
    return QStringLiteral("null");
}

// With a = 1 and b = "x", function f gives select public.f(a => 1, b => 'x'). Naming the arguments
// makes their order irrelevant and lets left-out ones take the function's defaults.
QString functionCall(const QString& function, const JSONValue::Object& arguments)
{
    QStringList named;
    for (auto it = arguments.cbegin(); it != arguments.cend(); ++it)
        named << it.key() + QStringLiteral(" => ") + sqlValue(it.value());
    return QStringLiteral("select public.%1(%2)").arg(function, named.join(QStringLiteral(", ")));
}

// Shared by createOwner and accessToken: signing in works only with the password the user was made
// with.
static const QString ownerPassword = QStringLiteral("test-password-1");

Owner createOwner(const TestBackend& backend, const QString& tag)
{
    Owner owner;
    owner.email = TestBackend::uniqueEmail(tag);
    owner.userID = backend.createUser(owner.email, ownerPassword);
    // Inserted as the new user, so the policies on businesses must let users add their own.
    // value(0) of a missing row or column is empty, which the check below turns into an exception.
    owner.businessID = execAs(backend, owner.userID,
                              QStringLiteral("insert into businesses (owner_id, company_name) values (%1, %2) "
                                             "returning id")
                                  .arg(literal(owner.userID), literal(QStringLiteral("Firma ") + tag)))
                           .value(0)
                           .value(0);
    if (owner.businessID.isEmpty())
        throw std::runtime_error("the business was not created");
    return owner;
}

QString accessToken(const TestBackend& backend, const Owner& owner)
{
    return backend.accessToken(owner.email, ownerPassword);
}

QString markSent(const TestBackend& backend, const Owner& owner, const QString& invoiceID)
{
    const QString path = owner.userID + QStringLiteral("/invoices/") + invoiceID + QStringLiteral(".pdf");
    // The file's row is added through plain exec, without the owner's claims or role, and before
    // the update that refers to its path.
    backend.exec(QStringLiteral("insert into storage.objects (bucket_id, name, owner) "
                                "values ('bookkeeping-documents', $1, $2)"),
                 {path, owner.userID});
    // Lines of 100 and 50 net with 19 and 9.5 VAT give subtotal 150, vat_total 28.5 and total
    // 178.5; coalesce makes an invoice without lines come to 0 instead of null.
    execAs(backend, owner.userID,
           QStringLiteral("update invoices i set status = 'sent', pdf_storage_path = %1, subtotal = s.net, "
                          "vat_total = s.vat, total = s.net + s.vat from (select coalesce(sum(net_amount), 0) as net, "
                          "coalesce(sum(vat_amount), 0) as vat from invoice_lines where invoice_id = %2) s "
                          "where i.id = %2")
               .arg(literal(path), literal(invoiceID)));
    return path;
}

// Names are encoded as well as values, so an & or = inside either cannot split an item: name with
// eq.A&B becomes name=eq.A%26B. The path is taken as given.
QString restTarget(const QString& path, const QList<QPair<QString, QString>>& items)
{
    QStringList query;
    for (const auto& [name, value] : items)
        query << QString::fromUtf8(QUrl::toPercentEncoding(name) + '=' + QUrl::toPercentEncoding(value));
    return query.isEmpty() ? path : path + QLatin1Char('?') + query.join(QLatin1Char('&'));
}

// Reads whole rows as one JSON array in a single field, so the decoders get column names and
// types. json_agg over no rows is null, hence the '[]'. The table name goes in unquoted.
static QJsonArray rows(const TestBackend& backend, const Owner& owner, const QString& table)
{
    const QString json = execAs(backend, owner.userID,
                                QStringLiteral("select coalesce(json_agg(t), '[]') from %1 t where business_id = %2")
                                    .arg(table, literal(owner.businessID)))
                             .value(0)
                             .value(0);
    return QJsonDocument::fromJson(json.toUtf8()).array();
}

QList<Account> accounts(const TestBackend& backend, const Owner& owner)
{
    QList<Account> result;
    for (const QJsonValue& row : rows(backend, owner, QStringLiteral("accounts")))
        result << Account::fromJson(row);
    return result;
}

QList<VatProfile> vatProfiles(const TestBackend& backend, const Owner& owner)
{
    QList<VatProfile> result;
    for (const QJsonValue& row : rows(backend, owner, QStringLiteral("vat_profiles")))
        result << VatProfile::fromJson(row);
    return result;
}

} // namespace BackendSql
