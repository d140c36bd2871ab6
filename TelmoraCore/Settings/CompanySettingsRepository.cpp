/*
 * Reads payment accounts and a business's fiscal years, and stores changed business settings,
 * through a Supabase REST client. Each repository method hands a copy of its client to a coroutine
 * in the unnamed namespace, which awaits the request and returns the rows. The row types convert
 * themselves from and to JSON, so the column lists in the queries have to cover the keys that
 * their fromJson requires. An update that changes no row ends in an error instead of an empty
 * result.
 */
#include "TelmoraCore/Settings/CompanySettingsRepository.h"

#include "TelmoraCore/Domain/RowReader.h"
#include "TelmoraCore/Domain/TelmoraError.h"
#include "TelmoraCore/Shell/BusinessRepository.h"

CompanyPaymentAccount CompanyPaymentAccount::fromJson(const QJsonValue& json) {
    const RowReader row(json);
    CompanyPaymentAccount account;
    account.id = row.required<QString>(QStringLiteral("id"));
    account.accountNumber = row.required<QString>(QStringLiteral("account_number"));
    account.name = row.required<QString>(QStringLiteral("name"));
    return account;
}

QJsonObject CompanyPaymentAccount::toJson() const {
    return QJsonObject{{QStringLiteral("id"), id},
                       {QStringLiteral("account_number"), accountNumber},
                       {QStringLiteral("name"), name}};
}

CompanyFiscalYear CompanyFiscalYear::fromJson(const QJsonValue& json) {
    const RowReader row(json);
    CompanyFiscalYear year;
    year.id = row.required<QString>(QStringLiteral("id"));
    year.yearStart = row.required<QString>(QStringLiteral("year_start"));
    year.yearEnd = row.required<QString>(QStringLiteral("year_end"));
    year.closedAt = row.optional<QString>(QStringLiteral("closed_at"));
    return year;
}

QJsonObject CompanyFiscalYear::toJson() const {
    QJsonObject object{{QStringLiteral("id"), id},
                       {QStringLiteral("year_start"), yearStart},
                       {QStringLiteral("year_end"), yearEnd}};
    // Without closedAt the key is left out instead of written as null; fromJson reads it as
    // optional, unlike the other three.
    if (closedAt)
        object.insert(QStringLiteral("closed_at"), *closedAt);
    return object;
}

namespace {

// The coroutines run on copies of the client, so the repository may go away meanwhile.
QCoro::Task<QList<CompanyPaymentAccount>> loadPaymentAccounts(SupabaseRESTClient rest) {
    const QString table = QStringLiteral("accounts");
    const QString columns = QStringLiteral("id,account_number,name");
    // Together the filters keep active accounts from 1900 up to but not including 2000, so 1930 is
    // in and 2000 is out. The constructor takes the operator last, after the value.
    const QList<PostgRESTFilter> filters{
        PostgRESTFilter::eq(QStringLiteral("active"), QStringLiteral("true")),
        PostgRESTFilter::gte(QStringLiteral("account_number"), QStringLiteral("1900")),
        PostgRESTFilter(QStringLiteral("account_number"), QStringLiteral("2000"), QStringLiteral("lt")),
    };
    const std::optional<QString> byNumber = QStringLiteral("account_number");
    const auto result = co_await rest.select<CompanyPaymentAccount>(table, columns, filters, byNumber);
    co_return result.rows;
}

QCoro::Task<QList<CompanyFiscalYear>> loadFiscalYears(SupabaseRESTClient rest, QString businessID) {
    const QString table = QStringLiteral("fiscal_years");
    const QString columns = QStringLiteral("id,year_start,year_end,closed_at");
    const QList<PostgRESTFilter> filters{PostgRESTFilter::eq(QStringLiteral("business_id"), businessID)};
    const std::optional<QString> newestFirst = QStringLiteral("year_start.desc");
    const auto result = co_await rest.select<CompanyFiscalYear>(table, columns, filters, newestFirst);
    co_return result.rows;
}

QCoro::Task<Business> storeBusiness(SupabaseRESTClient rest, QString businessID, JSONValue::Object values) {
    QList<Business> rows = co_await LiveBusinessRepository::updatedRows(rest, businessID, values);
    // No row changed: the row is not the signed-in owner's (or is gone).
    if (rows.isEmpty())
        throw TelmoraError::accessDenied();
    // takeFirst may not be called on an empty list, so the check above has to come first.
    co_return rows.takeFirst();
}

} // namespace

// This is a plain function, not a coroutine: rest is copied into the task's parameters before it
// returns. With a co_await in here, the body could read rest through a repository that is gone.
QCoro::Task<QList<CompanyPaymentAccount>> LiveCompanySettingsRepository::paymentAccounts() {
    return loadPaymentAccounts(rest);
}

QCoro::Task<QList<CompanyFiscalYear>> LiveCompanySettingsRepository::fiscalYears(QString businessID) {
    return loadFiscalYears(rest, std::move(businessID));
}

QCoro::Task<Business> LiveCompanySettingsRepository::updateBusiness(QString businessID, JSONValue::Object values) {
    return storeBusiness(rest, std::move(businessID), std::move(values));
}
