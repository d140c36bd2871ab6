#pragma once
// Stand-ins for the repositories behind the new-transaction flow: a posting repository that
// records what it is sent (and can be held or made to fail), a recurring repository that
// records advances, and a business provider over the sample chart that counts its loads.

#include "TelmoraCore/Posting/BookkeepingPosting.h"
#include "TelmoraCore/Shell/BusinessRepository.h"
#include "TelmoraCore/Transactions/RecurringRepository.h"

#include "TelmoraCore/Transactions/PostingPreviewMode.h"

#include "support/AuthTestSupport.h"
#include "support/ShellFakes.h"

#include <QList>
#include <QPair>

#include <exception>
#include <optional>

// The day the tests' sample business and templates are dated by: rent due 1 October, consulting
// 1 December, insurance 31 December 2026, in the fiscal year 2026.
inline QDate sampleDay() { return QDate(2026, 12, 19); }
inline Business sampleBusiness() { return PostingPreviewMode::business(sampleDay()); }
inline QList<RecurringTemplate> sampleTemplates() { return PostingPreviewMode::templates(sampleDay()); }
// A clock the test moves, standing at the moment.
inline std::shared_ptr<ManualClock> clockAt(const QDateTime& moment) { return std::make_shared<ManualClock>(moment); }

class FakePosting final : public BookkeepingPosting {
public:
    QList<PostingRequest> requests;
    std::optional<std::exception_ptr> failure;
    std::optional<QString> linkWarning;
    // Closed: a posting waits, after being recorded, until it opens.
    Gate gate;

    QCoro::Task<PostingReceipt> post(PostingRequest request) override;
    QCoro::Task<void> linkCustomer(QString, QString, QString) override;
};

class FakeRecurring final : public RecurringProviding {
public:
    QList<QPair<QString, QString>> advances; // template id, executed on
    bool fails = false;

    QCoro::Task<QList<RecurringTemplate>> listTemplates(QString) override;
    QCoro::Task<RecurringAdvance::Outcome> advanceTemplate(QString id, QString executedOn) override;
};

// The preview mode's sample chart and VAT profiles, with a counter of loads and an optional
// failure.
class CountingBusinesses final : public BusinessProviding {
public:
    int accountLoads = 0;
    bool fails = false;

    QCoro::Task<Business> currentBusiness() override;
    QCoro::Task<QList<Account>> accounts() override;
    QCoro::Task<QList<VatProfile>> vatProfiles() override;
    QCoro::Task<Business> updateBusiness(QString, JSONValue::Object) override;
};
