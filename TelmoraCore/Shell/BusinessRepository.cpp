#include "TelmoraCore/Shell/BusinessRepository.h"

#include "TelmoraCore/Domain/TelmoraError.h"

#include <QJsonObject>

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

QJsonObject Profile::toJson() const {
    QJsonObject object;
    object.insert(QStringLiteral("company_name"), companyName ? QJsonValue(*companyName) : QJsonValue());
    return object;
}

LiveBusinessRepository::LiveBusinessRepository(SupabaseRESTClient rest, UserID userID)
    : m_rest(std::move(rest)), m_userID(std::move(userID)) {}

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
    // Lists are built outside the co_await expressions: GCC 12 miscompiles braced lists there.
    const QList<PostgRESTFilter> owner{PostgRESTFilter::eq(QStringLiteral("owner_id"), userID)};
    const auto businesses = co_await rest.select<Business>(QStringLiteral("businesses"), QStringLiteral("*"), owner,
                                                           QStringLiteral("created_at.asc"), 1);
    if (!businesses.rows.isEmpty())
        co_return businesses.rows.constFirst();

    const QList<PostgRESTFilter> ownProfile{PostgRESTFilter::eq(QStringLiteral("id"), userID)};
    const auto profiles = co_await rest.select<Profile>(QStringLiteral("profiles"), QStringLiteral("company_name"),
                                                        ownProfile, std::nullopt, 1);
    const std::optional<Profile> profile =
        profiles.rows.isEmpty() ? std::nullopt : std::optional<Profile>(profiles.rows.constFirst());

    JSONValue::Object values;
    values.insert(QStringLiteral("owner_id"), JSONValue::string(userID));
    values.insert(QStringLiteral("company_name"), JSONValue::string(LiveBusinessRepository::companyName(profile)));
    co_return co_await rest.insert<Business>(QStringLiteral("businesses"), std::move(values));
}

QCoro::Task<QList<Account>> loadAccounts(SupabaseRESTClient rest) {
    const QList<PostgRESTFilter> active{PostgRESTFilter::eq(QStringLiteral("active"), QStringLiteral("true"))};
    const auto result = co_await rest.select<Account>(QStringLiteral("accounts"), LiveBusinessRepository::accountColumns,
                                                      active, QStringLiteral("account_number"));
    co_return result.rows;
}

QCoro::Task<QList<VatProfile>> loadVatProfiles(SupabaseRESTClient rest) {
    const QList<PostgRESTFilter> active{PostgRESTFilter::eq(QStringLiteral("active"), QStringLiteral("true"))};
    const auto result = co_await rest.select<VatProfile>(QStringLiteral("vat_profiles"), QStringLiteral("*"), active);
    co_return result.rows;
}

QCoro::Task<Business> updateRow(SupabaseRESTClient rest, QString id, JSONValue::Object values) {
    const QList<PostgRESTFilter> byID{PostgRESTFilter::eq(QStringLiteral("id"), id)};
    QList<Business> rows = co_await rest.update<Business>(QStringLiteral("businesses"), std::move(values), byID);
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
    if (!userID)
        throw TelmoraError::notAuthenticated();
    co_return co_await loadOrCreateBusiness(std::move(rest), *userID);
}

QCoro::Task<QList<Account>> LiveBusinessRepository::accounts() { return loadAccounts(m_rest); }

QCoro::Task<QList<VatProfile>> LiveBusinessRepository::vatProfiles() { return loadVatProfiles(m_rest); }

QCoro::Task<Business> LiveBusinessRepository::updateBusiness(QString id, JSONValue::Object values) {
    return updateRow(m_rest, std::move(id), std::move(values));
}
