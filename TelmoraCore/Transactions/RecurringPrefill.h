// What a recurring template puts into the new-transaction form: its values, found by its
// accounts in the chart and its VAT profile among the business's profiles.
#pragma once

#include "TelmoraCore/Domain/Account.h"
#include "TelmoraCore/Domain/MoneyDirection.h"
#include "TelmoraCore/Domain/VatProfile.h"
#include "TelmoraCore/Posting/Categories.h"
#include "TelmoraCore/Transactions/RecurringTemplate.h"

#include <QList>
#include <QString>

#include <optional>

// The values a recurring template puts into the transaction-entry form.
struct RecurringPrefill {
    QString templateID;
    QString executionDate; // "yyyy-MM-dd": the due date this posting executes
    QString nextExecutionDate;
    QString paymentAccountID;
    QString vatProfileID;
    MoneyDirection direction = MoneyDirection::moneyOut;
    double grossAmount = 0;
    QString description;
    std::optional<QString> counterpartyName;
    std::optional<QString> categoryID;              // the catalogue category of the template's account
    std::optional<QString> settlementAccountNumber; // the number of the template's payment account

    bool isComplete() const { return categoryID && settlementAccountNumber; }
    // Why the form could not be filled completely ("recurring.categoryMissing" first), or none.
    std::optional<QString> issue() const;

    bool operator==(const RecurringPrefill&) const = default;
};

// Turns a template into form values by finding its accounts in the chart. Never fails: what
// cannot be found stays absent and the issue says so.
namespace RecurringPrefillResolver {

RecurringPrefill resolve(const RecurringTemplate& recurringTemplate, const QList<Account>& accounts);
// One pass over the catalogue: the first category that books to that account number, as its
// own account or as one of its per-rate accounts.
std::optional<BookkeepingCategory> category(const QString& accountNumber);
// The code of the template's VAT profile among the business's profiles; none when it is not there.
std::optional<QString> profileCode(const RecurringPrefill& prefill, const QList<VatProfile>& profiles);

} // namespace RecurringPrefillResolver
