#pragma once

#include "TelmoraCore/Backend/JSONValue.h"
#include "TelmoraCore/Backend/SupabaseRESTClient.h"
#include "TelmoraCore/Domain/Business.h"

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <optional>

// An account that may be the default payment account (the 19xx cash and bank accounts).
struct CompanyPaymentAccount {
    QString id;
    QString accountNumber;
    QString name;

    static CompanyPaymentAccount fromJson(const QJsonValue& json);
    QJsonObject toJson() const;

    bool operator==(const CompanyPaymentAccount&) const = default;
};

// One fiscal year of the business; closed once closedAt is set. Texts as the backend sends them.
struct CompanyFiscalYear {
    QString id;
    QString yearStart;
    QString yearEnd;
    std::optional<QString> closedAt;

    static CompanyFiscalYear fromJson(const QJsonValue& json);
    QJsonObject toJson() const;

    bool operator==(const CompanyFiscalYear&) const = default;
};

// What the company settings read and write.
class CompanySettingsProviding {
public:
    virtual ~CompanySettingsProviding() = default;
    virtual QCoro::Task<QList<CompanyPaymentAccount>> paymentAccounts() = 0;
    // Newest start first.
    virtual QCoro::Task<QList<CompanyFiscalYear>> fiscalYears(QString businessID) = 0;
    // The stored row; accessDenied when the update changed no row.
    virtual QCoro::Task<Business> updateBusiness(QString businessID, JSONValue::Object values) = 0;
};

// CompanySettingsProviding over the backend's tables; one request per call, nothing cached.
class LiveCompanySettingsRepository final : public CompanySettingsProviding {
public:
    explicit LiveCompanySettingsRepository(SupabaseRESTClient rest) : rest(std::move(rest)) {}

    QCoro::Task<QList<CompanyPaymentAccount>> paymentAccounts() override;
    QCoro::Task<QList<CompanyFiscalYear>> fiscalYears(QString businessID) override;
    QCoro::Task<Business> updateBusiness(QString businessID, JSONValue::Object values) override;

    SupabaseRESTClient rest;
};
