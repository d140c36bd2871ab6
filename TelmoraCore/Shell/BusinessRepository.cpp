/*
 * Reads and updates the signed-in owner's business and lists the active accounts and VAT profiles,
 * each as requests to the backend's tables. Loading the business selects the oldest one; when
 * there is none, it reads the profile's name, inserts a business under that name, and selects
 * again if the insert meets a conflict. The coroutines that do this hold their own copy of the
 * client, so a call may outlive the repository.
 */
#include "TelmoraCore/Shell/BusinessRepository.h"

#include "TelmoraCore/Domain/TelmoraError.h"

#include <QJsonObject>

#include <exception>

// A missing or null name reads as none, but a value of another type, such as the number 5, is a
// decoding error, as is JSON that is not an object.
Profile Profile::fromJson(const QJsonValue& json) {
    if (!json.isObject())
        throw TelmoraError::decoding();
    const QJsonValue name = json.toObject().value(QStringLiteral("company_name"));
    Profile profile;
    if (name.isString())
        profile.companyName = name.toString();
    else if (!name.isUndefined() && !name.isNull())
        throw TelmoraError::decoding();
    return profile;
}

// A missing name is written as an explicit null rather than left out; fromJson reads both the same
// way.
QJsonObject Profile::toJson() const {
    QJsonObject object;
    object.insert(QStringLiteral("company_name"), companyName ? QJsonValue(*companyName) : QJsonValue());
    return object;
}

LiveBusinessRepository::LiveBusinessRepository(SupabaseRESTClient rest, UserID userID)
    : m_rest(std::move(rest)), m_userID(std::move(userID)) {}

// A name of nothing but white space counts as none: "  Bageriet " gives "Bageriet", while "   "
// gives the default.
QString LiveBusinessRepository::companyName(const std::optional<Profile>& profile) {
    if (profile && profile->companyName) {
        const QString trimmed = profile->companyName->trimmed();
        if (!trimmed.isEmpty())
            return trimmed;
    }
    return defaultCompanyName;
}

namespace {

// The coroutines take copies, so the repository value may go away while they run.
QCoro::Task<Business> loadOrCreateBusiness(SupabaseRESTClient rest, QString userID) {
    // Arguments are named locals: GCC 12 miscompiles temporaries inside co_await expressions.
    const QString businessTable = QStringLiteral("businesses");
    const QList<PostgRESTFilter> owner{PostgRESTFilter::eq(QStringLiteral("owner_id"), userID)};
    const std::optional<QString> oldestFirst = QStringLiteral("created_at.asc");
    const std::optional<qint64> one = 1;
    const QString all = QStringLiteral("*");
    // Ascending creation time with a limit of one makes the answer the earliest business, so
    // repeated loads agree on the same row.
    const auto businesses = co_await rest.select<Business>(businessTable, all, owner, oldestFirst, one);
    if (!businesses.rows.isEmpty())
        co_return businesses.rows.constFirst();

    const QString profileTable = QStringLiteral("profiles");
    const QString nameColumn = QStringLiteral("company_name");
    const QList<PostgRESTFilter> ownProfile{PostgRESTFilter::eq(QStringLiteral("id"), userID)};
    const std::optional<QString> noOrder;
    const auto profiles = co_await rest.select<Profile>(profileTable, nameColumn, ownProfile, noOrder, one);
    const std::optional<Profile> profile =
        profiles.rows.isEmpty() ? std::nullopt : std::optional<Profile>(profiles.rows.constFirst());

    JSONValue::Object values;
    values.insert(QStringLiteral("owner_id"), JSONValue::string(userID));
    values.insert(QStringLiteral("company_name"), JSONValue::string(LiveBusinessRepository::companyName(profile)));
    // C++ does not allow co_await inside a catch block, so the conflict is kept here and the
    // second select runs after the block.
    std::exception_ptr refused;
    try {
        Business created = co_await rest.insert<Business>(businessTable, values);
        co_return created;
    } catch (const TelmoraError& error) {
        // Another load of the same owner (a refresh, a second window) created it first: the
        // database keeps one business per owner, and that one is this load's answer too.
        if (error.kind() != TelmoraError::Kind::server || error.status() != 409)
            throw;
        refused = std::current_exception();
    }
    const auto created = co_await rest.select<Business>(businessTable, all, owner, oldestFirst, one);
    // A conflict without a row to show for it: the caller gets the insert's own error instead of
    // an empty answer.
    if (created.rows.isEmpty())
        std::rethrow_exception(refused);
    co_return created.rows.constFirst();
}

QCoro::Task<QList<Account>> loadAccounts(SupabaseRESTClient rest) {
    const QString table = QStringLiteral("accounts");
    const QString columns = LiveBusinessRepository::accountColumns;
    const QList<PostgRESTFilter> active{PostgRESTFilter::eq(QStringLiteral("active"), QStringLiteral("true"))};
    const std::optional<QString> byNumber = QStringLiteral("account_number");
    const auto result = co_await rest.select<Account>(table, columns, active, byNumber);
    co_return result.rows;
}

// Unlike the accounts, these are requested without an order, so callers should not rely on one.
QCoro::Task<QList<VatProfile>> loadVatProfiles(SupabaseRESTClient rest) {
    const QString table = QStringLiteral("vat_profiles");
    const QString all = QStringLiteral("*");
    const QList<PostgRESTFilter> active{PostgRESTFilter::eq(QStringLiteral("active"), QStringLiteral("true"))};
    const auto result = co_await rest.select<VatProfile>(table, all, active);
    co_return result.rows;
}

// An update that matched no row yields an empty list, which becomes a decoding error here; direct
// callers of updatedRows see the empty list and decide for themselves.
QCoro::Task<Business> updateRow(SupabaseRESTClient rest, QString id, JSONValue::Object values) {
    QList<Business> rows = co_await LiveBusinessRepository::updatedRows(rest, id, values);
    if (rows.isEmpty())
        throw TelmoraError::decoding();
    co_return rows.takeFirst();
}

} // namespace

QCoro::Task<Business> LiveBusinessRepository::currentBusiness() {
    // Read once: all three requests are for the same owner. Copied before the first
    // suspension, so nothing below touches the repository itself.
    const std::optional<QString> userID = m_userID ? m_userID() : std::nullopt;
    SupabaseRESTClient rest = m_rest;
    // An unset callback and one that returns nothing both end here, before a request is sent.
    if (!userID)
        throw TelmoraError::notAuthenticated();
    const QString owner = *userID;
    Business business = co_await loadOrCreateBusiness(rest, owner);
    co_return business;
}

// Not a coroutine itself: it copies m_rest into the parameter of loadAccounts, so the running task
// does not refer back to this object.
QCoro::Task<QList<Account>> LiveBusinessRepository::accounts() { return loadAccounts(m_rest); }


QCoro::Task<QList<VatProfile>> LiveBusinessRepository::vatProfiles() { return loadVatProfiles(m_rest); }

// Being static and taking its arguments by value, the coroutine owns the client, id and values for
// as long as it runs.
QCoro::Task<QList<Business>> LiveBusinessRepository::updatedRows(SupabaseRESTClient rest, QString id,
                                                                  JSONValue::Object values) {
    const QString table = QStringLiteral("businesses");
    const QList<PostgRESTFilter> byID{PostgRESTFilter::eq(QStringLiteral("id"), id)};
    QList<Business> rows = co_await rest.update<Business>(table, values, byID);
    co_return rows;
}

QCoro::Task<Business> LiveBusinessRepository::updateBusiness(QString id, JSONValue::Object values) {
    return updateRow(m_rest, std::move(id), std::move(values));
}
