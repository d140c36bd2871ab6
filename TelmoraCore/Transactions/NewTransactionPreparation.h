// Turns the new-transaction form into a prepared posting: the checks that give an early
// message, the input the posting preparation reads, and what makes a preview stale.
#pragma once

#include "TelmoraCore/Domain/Business.h"
#include "TelmoraCore/Posting/PostingPreparation.h"
#include "TelmoraCore/Transactions/NewTransactionForm.h"
#include "TelmoraCore/Transactions/RecurringPrefill.h"

#include <QList>
#include <QString>

#include <optional>
#include <variant>

namespace NewTransactionPreparation {

// The inputs that decide a preview; a preview is stale once they differ.
struct Signature {
    MoneyDirection direction = MoneyDirection::moneyOut;
    std::optional<QString> categoryID;
    QString date;
    QString amount;
    QString description;
    QString settlement;
    VatRegion region = VatRegion::domestic;
    CustomerType customerType = CustomerType::business;
    std::optional<QString> profileCode;
    QString counterparty;
    bool construction = false;
    std::optional<QString> customerID;
    std::optional<QString> recurringID;

    bool operator==(const Signature&) const = default;
};

Signature signature(const NewTransactionForm& form, const std::optional<RecurringPrefill>& recurring);

// What the checks let through: a chosen category and a positive amount.
struct CheckedInputs {
    BookkeepingCategory category;
    double amount = 0;
};
// The category, recurring-issue and amount checks: what passed them, or the message to fail with.
std::variant<QString, CheckedInputs> checkInputs(const NewTransactionForm& form,
                                                 const std::optional<QString>& recurringIssue);
// The message for a day that cannot be posted anywhere; none for a day that may be.
std::optional<QString> dateFailure(const QString& date);
// The notice for a day outside the business's stored fiscal year; none inside it.
std::optional<QString> fiscalYearNotice(const Business& business, const QString& day);
PrepareInput input(const NewTransactionForm& form, const Business& business, const CheckedInputs& checked,
                   const QList<VatProfile>& profiles);
// The preview of the input, or the message to fail with.
std::variant<QString, PreparedPosting> prepare(const PrepareInput& input, const QList<VatProfile>& profiles,
                                               const QList<Account>& accounts);

} // namespace NewTransactionPreparation
