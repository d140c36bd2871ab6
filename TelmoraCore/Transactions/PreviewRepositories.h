#pragma once

#include "TelmoraCore/Shell/BusinessRepository.h"
#include "TelmoraCore/Transactions/RecurringRepository.h"

// The preview mode's repositories: the ordinary protocols over the built-in sample data.
// Nothing is sent and nothing is stored.

class PreviewBusinessRepository final : public BusinessProviding {
public:
    QCoro::Task<Business> currentBusiness() override;
    QCoro::Task<QList<Account>> accounts() override;
    QCoro::Task<QList<VatProfile>> vatProfiles() override;
    // Always refused: the sample business cannot be edited.
    QCoro::Task<Business> updateBusiness(QString id, JSONValue::Object values) override;
};

class PreviewRecurringRepository final : public RecurringProviding {
public:
    QCoro::Task<QList<RecurringTemplate>> listTemplates(QString businessID) override;
    // The outcome of the advance rule for a sample template, computed and discarded. A date
    // that does not read gives the stored schedule back rather than a failure.
    QCoro::Task<RecurringAdvance::Outcome> advanceTemplate(QString templateID, QString executedOn) override;
};
