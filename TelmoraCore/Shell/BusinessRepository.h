#pragma once

#include "TelmoraCore/Backend/JSONValue.h"
#include "TelmoraCore/Backend/SupabaseRESTClient.h"
#include "TelmoraCore/Domain/Account.h"
#include "TelmoraCore/Domain/Business.h"
#include "TelmoraCore/Domain/VatProfile.h"

#include <QCoro/QCoroTask>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

// The signed-in owner's company, its active chart of accounts and the active VAT profiles.
class BusinessProviding {
public:
    virtual ~BusinessProviding() = default;
    // The owner's oldest business; created (named from the profile) when there is none.
    virtual QCoro::Task<Business> currentBusiness() = 0;
    virtual QCoro::Task<QList<Account>> accounts() = 0;
    virtual QCoro::Task<QList<VatProfile>> vatProfiles() = 0;
    virtual QCoro::Task<Business> updateBusiness(QString id, JSONValue::Object values) = 0;
};

// A row of "profiles", as far as the business repository reads it.
struct Profile {
    std::optional<QString> companyName; // "company_name"; absent or null reads as none

    static Profile fromJson(const QJsonValue& json);
    QJsonObject toJson() const;

    bool operator==(const Profile&) const = default;
};

// BusinessProviding over the backend's tables. Nothing is cached and nothing retried.
class LiveBusinessRepository final : public BusinessProviding {
public:
    using UserID = std::function<std::optional<QString>()>;

    // The name a new business gets when the profile has none.
    static inline const QString defaultCompanyName = QStringLiteral("Mitt företag");
    static inline const QString accountColumns =
        QStringLiteral("id, business_id, account_number, name, account_class, account_type, active, default_vat_profile_id");

    LiveBusinessRepository(SupabaseRESTClient rest, UserID userID);

    QCoro::Task<Business> currentBusiness() override;
    QCoro::Task<QList<Account>> accounts() override;
    QCoro::Task<QList<VatProfile>> vatProfiles() override;
    QCoro::Task<Business> updateBusiness(QString id, JSONValue::Object values) override;

    const SupabaseRESTClient& rest() const { return m_rest; }

    // The one update of a business row by its id, shared with the company settings: every
    // changed row (none when no row matched or the row is not the caller's).
    static QCoro::Task<QList<Business>> updatedRows(SupabaseRESTClient rest, QString id, JSONValue::Object values);

    // The profile's name without surrounding white space, or the default name.
    static QString companyName(const std::optional<Profile>& profile);

private:
    SupabaseRESTClient m_rest;
    UserID m_userID;
};
