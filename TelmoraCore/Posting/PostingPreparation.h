#pragma once

#include "TelmoraCore/Domain/Account.h"
#include "TelmoraCore/Domain/MoneyDirection.h"
#include "TelmoraCore/Domain/VatProfile.h"
#include "TelmoraCore/Posting/Categories.h"
#include "TelmoraCore/Posting/Classifier.h"
#include "TelmoraCore/Posting/PostingExplainer.h"
#include "TelmoraCore/Posting/PostingVocabulary.h"

#include <QList>
#include <QString>

#include <optional>
#include <utility>

// What the transaction form hands over for one business event.
struct PrepareInput {
    QString businessID;
    QString date;
    MoneyDirection direction = MoneyDirection::moneyOut;
    double grossAmount = 0;
    QString description;
    QString categoryID;
    QString settlementAccountNumber;
    std::optional<VatRegion> region;
    std::optional<CustomerType> customerType;
    std::optional<double> vatRate;
    bool constructionReverseCharge = false;
    std::optional<QString> counterpartyName;
    std::optional<QString> counterpartyCountry;
    std::optional<QString> selectedProfileCode;

    bool operator==(const PrepareInput&) const = default;
};

struct PreviewLine {
    QString accountID;
    QString accountNumber;
    QString accountName;
    double debit = 0;
    double credit = 0;

    bool operator==(const PreviewLine&) const = default;

    // accountID-debit-credit with the amounts in their shortest text ("acc-1000.0-0.0").
    QString id() const;
};

struct PreparedPosting {
    struct Box {
        QString box;
        QString label;
        double amount = 0;

        bool operator==(const Box&) const = default;
        const QString& id() const { return box; }
    };

    struct Alternative {
        QString id;
        QString code;
        QString name;

        bool operator==(const Alternative&) const = default;
    };

    QString vatProfileID;
    QString profileCode;
    QString profileName;
    QString categoryAccountID;
    QString settlementAccountID;
    double grossAmount = 0;
    double netAmount = 0;
    double vatAmount = 0;
    double nonDeductibleVat = 0;
    QList<PreviewLine> lines;
    QList<DraftVoucherLine> draftLines;
    QList<Box> boxes;
    QList<Alternative> alternatives;
    TransactionCriteria criteria;
    // What the explanation is worded from, when it is shown.
    VatProfile explainedProfile;
    MoneyDirection explainedDirection = MoneyDirection::moneyOut;
    double explainedGross = 0;

    bool operator==(const PreparedPosting&) const = default;

    // The plain-Swedish account of what the chosen profile does with the event's money.
    Explanation explanation() const;

    double totalDebit() const;
    double totalCredit() const;
    bool isBalanced() const;
};

// One VAT choice of the transaction form.
struct VatOption {
    QString id;
    QString label;
    std::optional<QString> hint;
    std::optional<double> vatRate;
    QString profileCode;
    QString profileID;
    std::optional<QString> baseBox;

    bool operator==(const VatOption&) const = default;
};

// Between the transaction form and the engine: category, VAT profile, accounts, preview lines,
// the VAT-return boxes the event changes, alternatives and the explanation. No I/O.
namespace PostingPreparation {

PreparedPosting prepare(const PrepareInput& input, const QList<VatProfile>& profiles,
                        const QList<Account>& accounts);

// The first account with exactly that number; throws "Kontot <n> saknas i kontoplanen".
Account account(const QString& number, const QList<Account>& accounts);

// The account number that replaces a domestic category account for trade across the border.
std::optional<QString> crossBorderAccountNumber(const QString& base, const VatProfile& profile, double rate);

// Domestic reverse charge, triangular trade and partly deductible purchases are never
// suggested on their own.
bool isRestricted(const VatProfile& profile);

QList<VatOption> vatOptions(const TransactionCriteria& criteria, const QList<VatProfile>& profiles,
                            const std::optional<BookkeepingCategory>& category);
std::pair<QString, std::optional<QString>> optionText(const VatProfile& profile);
QString rateLabel(double rate);

} // namespace PostingPreparation
