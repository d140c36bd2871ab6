// The inputs of the new-transaction form and what they decide about it: the chosen category,
// which fields show, and the VAT and settlement choices the form offers.
#include "TelmoraCore/Transactions/NewTransactionForm.h"

#include "TelmoraCore/Domain/L10n.h"

#include <QSet>

bool NewTransactionForm::offersConstructionReverseCharge(const QString& categoryID) {
    static const QSet<QString> ids{QStringLiteral("consultants"), QStringLiteral("other_expense"),
                                   QStringLiteral("sale_services")};
    return ids.contains(categoryID);
}

// Empty when no category is chosen or the lookup finds none. It is looked up anew on each call, so
// the methods below follow a changed categoryID at once.
std::optional<BookkeepingCategory> NewTransactionForm::selectedCategory() const {
    return categoryID ? Categories::category(*categoryID) : std::nullopt;
}

QList<BookkeepingCategory> NewTransactionForm::categoryOptions() const {
    return Categories::categories(direction);
}

bool NewTransactionForm::showsCustomerPicker() const {
    const auto category = selectedCategory();
    return category && category->direction == MoneyDirection::moneyIn && category->vatRelevant;
}

// A category that is domestic only overrides the region without changing the field, so the user's
// earlier choice counts again once another category is picked.
VatRegion NewTransactionForm::effectiveRegion() const {
    const auto category = selectedCategory();
    return category && category->domesticOnly ? VatRegion::domestic : region;
}

bool NewTransactionForm::showsRegion() const {
    const auto category = selectedCategory();
    return category && !category->domesticOnly;
}

// A category with a profile code of its own has settled the VAT profile, so there is nothing left
// to choose.
bool NewTransactionForm::showsVatChoice() const {
    const auto category = selectedCategory();
    return category && category->vatRelevant && !category->profileCode;
}

// Tests the effective region, not the field: a listed category that is domestic only passes even
// while the field holds another region.
bool NewTransactionForm::showsConstructionReverseCharge() const {
    const auto category = selectedCategory();
    return category && offersConstructionReverseCharge(category->id) &&
           effectiveRegion() == VatRegion::domestic;
}

QList<VatOption> NewTransactionForm::profileOptions(const QList<VatProfile>& profiles) const {
    const auto category = selectedCategory();
    if (!category)
        return {};
    TransactionCriteria criteria;
    criteria.direction = direction;
    criteria.region = effectiveRegion();
    criteria.supplyType = category->supplyType;
    // The customer type narrows the options only outside the domestic region; otherwise the
    // criteria keep their default for it.
    if (criteria.region != VatRegion::domestic)
        criteria.customerType = customerType;
    // The flag can stay true after the category or region has changed, so it counts only while its
    // field would show.
    if (showsConstructionReverseCharge() && constructionReverseCharge)
        criteria.vatTreatment = VatTreatment::reverseChargeDomestic;
    criteria.vatRelevant = category->vatRelevant;
    return PostingPreparation::vatOptions(criteria, profiles, category);
}

QList<NewTransactionForm::SettlementOption>
NewTransactionForm::settlementOptions(const QList<Account>& accounts) const {
    QList<SettlementOption> options{
        {QStringLiteral("1930"), QStringLiteral("Företagskonto")},
        {QStringLiteral("1910"), QStringLiteral("Kontant")},
        direction == MoneyDirection::moneyIn
            ? SettlementOption{QStringLiteral("1510"), QStringLiteral("Fakturerat – inte betalt ännu")}
            : SettlementOption{QStringLiteral("2440"),
                               QStringLiteral("Leverantörsfaktura – inte betald ännu")},
    };
    // The selected account must be among the options, or the form could not show it. If 1510 was
    // chosen for money in and the direction turns to money out, the list holds 1930, 1910 and
    // 2440, so 1510 is appended as a fourth option, named from the chart or, failing that, with
    // the template label.
    if (settlementAccountNumber.isEmpty())
        return options;
    for (const SettlementOption& option : options) {
        if (option.accountNumber == settlementAccountNumber)
            return options;
    }
    QString label = L10n::string(QStringLiteral("posting.settlement.fromTemplate"));
    for (const Account& account : accounts) {
        if (account.accountNumber == settlementAccountNumber) {
            label = account.name;
            break;
        }
    }
    options.append({settlementAccountNumber, label});
    return options;
}

// Searches only the profiles on offer for the current inputs, so a chosen code that has dropped
// out of them gives no rate even if the profile still exists.
std::optional<double> NewTransactionForm::selectedVatRate(const QList<VatProfile>& profiles) const {
    if (!selectedProfileCode)
        return std::nullopt;
    for (const VatOption& option : profileOptions(profiles)) {
        if (option.profileCode == *selectedProfileCode)
            return option.vatRate;
    }
    return std::nullopt;
}

// With A and B on offer in that order, a choice of B gives none, while a choice of C, or no choice
// yet, gives A. Nothing on offer also gives none, so an empty result does not prove that the
// present choice is valid.
std::optional<QString> NewTransactionForm::profileChoice(const QList<VatProfile>& profiles) const {
    const auto category = selectedCategory();
    if (!category || !category->vatRelevant || category->profileCode)
        return std::nullopt;
    const QList<VatOption> options = profileOptions(profiles);
    if (options.isEmpty())
        return std::nullopt;
    for (const VatOption& option : options) {
        if (selectedProfileCode && option.profileCode == *selectedProfileCode)
            return std::nullopt;
    }
    return options.constFirst().profileCode;
}
