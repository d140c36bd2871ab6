#pragma once

#include "TelmoraCore/Backend/JSONValue.h"
#include "TelmoraCore/Domain/MoneyDirection.h"
#include "TelmoraCore/Domain/RawValue.h"
#include "TelmoraCore/Domain/VatProfile.h"
#include "TelmoraCore/Domain/VatRegion.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <exception>
#include <optional>

// The closed sets that classify a VAT profile and a business event.
enum class VatDirection { sales, purchase, none };
enum class SupplyType { goods, services, none };
enum class CustomerType { business, consumer, any };
enum class VatTreatment {
    standardRated,
    zeroRatedIntraEu,
    zeroRatedExport,
    exempt,
    outsideScope,
    reverseChargeDomestic,
    reverseChargeEu,
    reverseChargeNonEu,
    import_,
    notApplicable,
};

QString toRaw(VatDirection value);
QString toRaw(SupplyType value);
QString toRaw(CustomerType value);
QString toRaw(VatTreatment value);
template <> std::optional<VatDirection> fromRaw<VatDirection>(const QString& raw);
template <> std::optional<SupplyType> fromRaw<SupplyType>(const QString& raw);
template <> std::optional<CustomerType> fromRaw<CustomerType>(const QString& raw);
template <> std::optional<VatTreatment> fromRaw<VatTreatment>(const QString& raw);
template <> QList<VatDirection> allCases<VatDirection>();
template <> QList<SupplyType> allCases<SupplyType>();
template <> QList<CustomerType> allCases<CustomerType>();
template <> QList<VatTreatment> allCases<VatTreatment>();

// The region picker's text ("posting.region.*").
QString label(VatRegion region);

// Typed readings of a profile's text columns, each with a fixed fallback for unknown texts.
VatDirection parsedDirection(const VatProfile& profile);    // otherwise none
VatRegion parsedRegion(const VatProfile& profile);          // otherwise domestic
SupplyType parsedSupplyType(const VatProfile& profile);     // otherwise none
CustomerType parsedCustomerType(const VatProfile& profile); // absent or unknown: any
std::optional<VatTreatment> parsedTreatment(const VatProfile& profile);
std::optional<MoneyDirection> parsedAppliesTo(const VatProfile& profile);
bool isActive(const VatProfile& profile); // absent counts as active

// One debit or credit line of a voucher before it is posted.
struct DraftVoucherLine {
    QString accountID;
    double debit = 0;
    double credit = 0;
    double vatAmount = 0;
    std::optional<QString> vatProfileID;
    QString description;

    bool operator==(const DraftVoucherLine&) const = default;

    // Keyed form: "vat_profile_id" is left out when there is none.
    QJsonObject toJson() const;
    // Every key but "vat_profile_id" is required; throws TelmoraError::decoding otherwise.
    static DraftVoucherLine fromJson(const QJsonObject& object);
    // The server function's form: all six keys, "vat_profile_id" null when there is none.
    JSONValue rpcObject() const;
};

struct DraftVoucher {
    QString businessID;
    QString voucherDate;
    QString description;
    QString sourceType;
    std::optional<QString> sourceID;
    QList<DraftVoucherLine> lines;

    bool operator==(const DraftVoucher&) const = default;

    // Sums of the lines, rounded once after adding.
    double totalDebit() const;
    double totalCredit() const;
    bool isBalanced() const;
};

// One business event to be turned into a voucher.
struct PostingInput {
    QString businessID;
    QString date;
    MoneyDirection direction = MoneyDirection::moneyOut;
    double grossAmount = 0;
    QString description;
    VatProfile profile;
    QString settlementAccountID;
    std::optional<QString> categoryAccountID;
    std::optional<QString> sourceType;
    std::optional<QString> sourceID;
    std::optional<double> exchangeRate;

    bool operator==(const PostingInput&) const = default;
};

struct PostingResult {
    DraftVoucher voucher;
    double grossAmount = 0;
    double netAmount = 0;
    double vatAmount = 0;
    double nonDeductibleVat = 0;

    bool operator==(const PostingResult&) const = default;
};

// A gross amount split by a VAT profile; every value rounded to two decimals.
struct VatSplit {
    double gross = 0;
    double net = 0;
    double vat = 0;
    double reverseChargeVat = 0;
    double deductibleVat = 0;
    double nonDeductibleVat = 0;

    bool operator==(const VatSplit&) const = default;
};

// The one error of the posting rules. The engine's messages are English and carry no
// localized text; the preparation's and the line checks' are Swedish.
class AccountingError : public std::exception {
public:
    AccountingError(QString message, std::optional<QString> localizedMessage = std::nullopt);

    QString message;
    std::optional<QString> localizedMessage;

    // The text to show the user: the localized text, or the English text mapped by fragment.
    QString userMessage() const;

    const char* what() const noexcept override;
    bool operator==(const AccountingError& other) const {
        return message == other.message && localizedMessage == other.localizedMessage;
    }

private:
    QByteArray utf8;
};
