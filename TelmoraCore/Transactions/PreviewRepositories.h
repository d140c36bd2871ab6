#pragma once

#include "TelmoraCore/Auth/TelmoraClock.h"
#include "TelmoraCore/Customers/CustomerRepository.h"
#include "TelmoraCore/Shell/BusinessRepository.h"
#include "TelmoraCore/Transactions/RecurringRepository.h"

// The preview mode's repositories: the ordinary protocols over the built-in sample data.
// Nothing is sent and nothing is stored. The sample's dates follow the local day of the clock
// (the system's when none is given).

// The local calendar day of the clock's now, or of the system's without one.
QDate previewDay(const std::shared_ptr<const TelmoraClock>& clock);

class PreviewBusinessRepository final : public BusinessProviding {
public:
    explicit PreviewBusinessRepository(std::shared_ptr<const TelmoraClock> clock = nullptr) : m_clock(std::move(clock)) {}
    QCoro::Task<Business> currentBusiness() override;
    QCoro::Task<QList<Account>> accounts() override;
    QCoro::Task<QList<VatProfile>> vatProfiles() override;
    // Always refused: the sample business cannot be edited.
    QCoro::Task<Business> updateBusiness(QString id, JSONValue::Object values) override;

private:
    std::shared_ptr<const TelmoraClock> m_clock;
};

// The sample customers; a search keeps those whose name, country code or VAT number holds the
// term, ignoring case. The filter characters ( ) , . * \ count as blanks here.
class PreviewCustomerRepository final : public CustomerListing {
public:
    QCoro::Task<QList<Customer>> listCustomers(QString businessID, std::optional<QString> search) override;
};

class PreviewRecurringRepository final : public RecurringProviding {
public:
    explicit PreviewRecurringRepository(std::shared_ptr<const TelmoraClock> clock = nullptr)
        : m_clock(std::move(clock)) {}
    QCoro::Task<QList<RecurringTemplate>> listTemplates(QString businessID) override;
    // The outcome of the advance rule for a sample template, computed and discarded. A date
    // that does not read gives the stored schedule back rather than a failure.
    QCoro::Task<RecurringAdvance::Outcome> advanceTemplate(QString templateID, QString executedOn) override;

private:
    std::shared_ptr<const TelmoraClock> m_clock;
};
