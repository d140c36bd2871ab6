// The inputs of the new-transaction form and what they decide about it: the chosen category,
// which fields show, and the VAT and settlement choices the form offers.
#pragma once

#include "TelmoraCore/Domain/Account.h"
#include "TelmoraCore/Domain/Customer.h"
#include "TelmoraCore/Domain/MoneyDirection.h"
#include "TelmoraCore/Domain/VatProfile.h"
#include "TelmoraCore/Posting/Categories.h"
#include "TelmoraCore/Posting/PostingPreparation.h"

#include <QList>
#include <QString>

#include <optional>

// A plain value: the view model holds one and tells its observers when a field changes.
struct NewTransactionForm {
    struct SettlementOption {
        QString accountNumber;
        QString label;
        bool operator==(const SettlementOption&) const = default;
    };
    // Where the date came from: only the user's own carries into the next event.
    enum class DateOrigin { today, recurringTemplate, user };

    MoneyDirection direction = MoneyDirection::moneyOut;
    std::optional<QString> categoryID;
    QString date;
    DateOrigin dateOrigin = DateOrigin::today;
    QString amountText;
    QString descriptionText;
    QString settlementAccountNumber = QStringLiteral("1930");
    VatRegion region = VatRegion::domestic;
    CustomerType customerType = CustomerType::business;
    std::optional<QString> selectedProfileCode;
    QString counterpartyName;
    std::optional<QString> counterpartyCountry;
    std::optional<Customer> selectedCustomer;
    bool constructionReverseCharge = false;

    // The categories that offer the construction-sector reverse charge.
    static bool offersConstructionReverseCharge(const QString& categoryID);

    std::optional<BookkeepingCategory> selectedCategory() const;
    QList<BookkeepingCategory> categoryOptions() const;
    bool showsCustomerPicker() const;
    VatRegion effectiveRegion() const;
    bool showsRegion() const;
    bool showsVatChoice() const;
    bool showsConstructionReverseCharge() const;
    QList<VatOption> profileOptions(const QList<VatProfile>& profiles) const;
    // The three usual accounts, and a template's own one (named from the chart) when it is none of them.
    QList<SettlementOption> settlementOptions(const QList<Account>& accounts) const;
    std::optional<double> selectedVatRate(const QList<VatProfile>& profiles) const;
    // The profile to choose when the chosen one is not on offer (the first offered); none when
    // the choice stays as it is.
    std::optional<QString> profileChoice(const QList<VatProfile>& profiles) const;
};
