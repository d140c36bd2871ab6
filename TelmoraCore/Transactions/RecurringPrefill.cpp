// What a recurring template puts into the new-transaction form: its values, found by its
// accounts in the chart and its VAT profile among the business's profiles.
#include "TelmoraCore/Transactions/RecurringPrefill.h"

#include "TelmoraCore/Domain/L10n.h"

// The category is checked first, so a prefill lacking both reports only the category. An absent
// result goes together with isComplete() being true.
std::optional<QString> RecurringPrefill::issue() const {
    if (!categoryID)
        return L10n::string(QStringLiteral("recurring.categoryMissing"));
    if (!settlementAccountNumber)
        return L10n::string(QStringLiteral("recurring.paymentAccountMissing"));
    return std::nullopt;
}

namespace {

// The pointer refers into the caller's list and is valid only while that list lives unchanged;
// null means no account has the ID.
const Account* firstWithID(const QList<Account>& accounts, const QString& id) {
    for (const Account& account : accounts) {
        if (account.id == id)
            return &account;
    }
    return nullptr;
}

} // namespace

namespace RecurringPrefillResolver {

RecurringPrefill resolve(const RecurringTemplate& recurringTemplate, const QList<Account>& accounts) {
    const Account* categoryAccount = firstWithID(accounts, recurringTemplate.categoryAccountID);
    const Account* paymentAccount = firstWithID(accounts, recurringTemplate.paymentAccountID);

    RecurringPrefill prefill;
    prefill.templateID = recurringTemplate.id;
    // The template's next due date becomes both the date to post and the remembered schedule date,
    // so the two start out equal.
    prefill.executionDate = recurringTemplate.nextExecutionDate;
    prefill.nextExecutionDate = recurringTemplate.nextExecutionDate;
    prefill.paymentAccountID = recurringTemplate.paymentAccountID;
    // The profile ID is copied without a lookup; profileCode later matches it against the
    // business's profiles.
    prefill.vatProfileID = recurringTemplate.vatProfileID;
    prefill.direction = recurringTemplate.direction;
    prefill.grossAmount = recurringTemplate.grossAmount;
    prefill.description = recurringTemplate.description;
    prefill.counterpartyName = recurringTemplate.counterpartyName;
    // Two lookups must succeed: the account ID in the chart, then its number in the catalogue. If
    // either finds nothing, categoryID stays absent and issue() reports it.
    if (categoryAccount) {
        if (const auto found = category(categoryAccount->accountNumber))
            prefill.categoryID = found->id;
    }
    if (paymentAccount)
        prefill.settlementAccountNumber = paymentAccount->accountNumber;
    return prefill;
}

std::optional<BookkeepingCategory> category(const QString& accountNumber) {
    for (const BookkeepingCategory& entry : Categories::all()) {
        if (entry.accountNumber == accountNumber)
            return entry;
        // Per-rate accounts are tried before moving to the next entry, so catalogue order decides:
        // an earlier category with the number among its rates wins over a later one that has it as
        // its own account.
        for (auto it = entry.accountByRate.cbegin(); it != entry.accountByRate.cend(); ++it) {
            if (it.value() == accountNumber)
                return entry;
        }
    }
    return std::nullopt;
}

std::optional<QString> profileCode(const RecurringPrefill& prefill, const QList<VatProfile>& profiles) {
    for (const VatProfile& profile : profiles) {
        if (profile.id == prefill.vatProfileID)
            return profile.code;
    }
    return std::nullopt;
}

} // namespace RecurringPrefillResolver
