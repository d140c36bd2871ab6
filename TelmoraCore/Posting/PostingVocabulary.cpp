/*
 * Translates between the posting enumerations and their stored texts, and gives typed readings of
 * a VAT profile's text columns. Each allCases list together with toRaw feeds the lookup table
 * behind fromRaw, so the written and the read texts come from one place. The parsed functions
 * build on that and turn missing or unknown texts into a fallback instead of an error. The rest
 * converts voucher lines to and from JSON, totals a draft voucher and carries the text of posting
 * errors.
 */
#include "TelmoraCore/Posting/PostingVocabulary.h"

#include "TelmoraCore/Domain/L10n.h"
#include "TelmoraCore/Domain/Money.h"
#include "TelmoraCore/Domain/RowReader.h"

#include <utility>

namespace {

// The raw texts are built once per enumeration; readings run for every profile of a preview.
template <class T> std::optional<T> matchRaw(const QString& raw) {
    // Each T gets its own table, filled on the first call; initialisation of a local static is
    // thread-safe. It holds just what allCases lists, so a value left out there could be written
    // by toRaw but not read back.
    static const QList<std::pair<QString, T>> table = [] {
        QList<std::pair<QString, T>> entries;
        for (T value : allCases<T>())
            entries.append({toRaw(value), value});
        return entries;
    }();
    // The comparison is exact and case-sensitive: "sales" is found, "Sales" gives nullopt.
    for (const auto& [text, value] : table)
        if (text == raw)
            return value;
    return std::nullopt;
}

} // namespace

// The switches here name each enumerator and have no default, which lets a compiler warn when a
// new one is not handled. The empty text after the switch is reached only by a value outside the
// enumeration.
QString toRaw(VatDirection value) {
    switch (value) {
    case VatDirection::sales:
        return QStringLiteral("sales");
    case VatDirection::purchase:
        return QStringLiteral("purchase");
    case VatDirection::none:
        return QStringLiteral("none");
    }
    return {};
}

QString toRaw(SupplyType value) {
    switch (value) {
    case SupplyType::goods:
        return QStringLiteral("goods");
    case SupplyType::services:
        return QStringLiteral("services");
    case SupplyType::none:
        return QStringLiteral("none");
    }
    return {};
}

QString toRaw(CustomerType value) {
    switch (value) {
    case CustomerType::business:
        return QStringLiteral("business");
    case CustomerType::consumer:
        return QStringLiteral("consumer");
    case CustomerType::any:
        return QStringLiteral("any");
    }
    return {};
}

QString toRaw(VatTreatment value) {
    switch (value) {
    case VatTreatment::standardRated:
        return QStringLiteral("standard_rated");
    case VatTreatment::zeroRatedIntraEu:
        return QStringLiteral("zero_rated_intra_eu");
    case VatTreatment::zeroRatedExport:
        return QStringLiteral("zero_rated_export");
    case VatTreatment::exempt:
        return QStringLiteral("exempt");
    case VatTreatment::outsideScope:
        return QStringLiteral("outside_scope");
    case VatTreatment::reverseChargeDomestic:
        return QStringLiteral("reverse_charge_domestic");
    case VatTreatment::reverseChargeEu:
        return QStringLiteral("reverse_charge_eu");
    case VatTreatment::reverseChargeNonEu:
        return QStringLiteral("reverse_charge_non_eu");
    case VatTreatment::import_:
        return QStringLiteral("import_");
    case VatTreatment::notApplicable:
        return QStringLiteral("not_applicable");
    }
    return {};
}

template <> QList<VatDirection> allCases<VatDirection>() {
    return {VatDirection::sales, VatDirection::purchase, VatDirection::none};
}

template <> QList<SupplyType> allCases<SupplyType>() {
    return {SupplyType::goods, SupplyType::services, SupplyType::none};
}

template <> QList<CustomerType> allCases<CustomerType>() {
    return {CustomerType::business, CustomerType::consumer, CustomerType::any};
}

// A new enumerator has to be added here as well as in toRaw, since fromRaw finds its candidates
// through this list.
template <> QList<VatTreatment> allCases<VatTreatment>() {
    return {VatTreatment::standardRated,   VatTreatment::zeroRatedIntraEu,
            VatTreatment::zeroRatedExport, VatTreatment::exempt,
            VatTreatment::outsideScope,    VatTreatment::reverseChargeDomestic,
            VatTreatment::reverseChargeEu, VatTreatment::reverseChargeNonEu,
            VatTreatment::import_,         VatTreatment::notApplicable};
}

template <> std::optional<VatDirection> fromRaw<VatDirection>(const QString& raw) {
    return matchRaw<VatDirection>(raw);
}
template <> std::optional<SupplyType> fromRaw<SupplyType>(const QString& raw) {
    return matchRaw<SupplyType>(raw);
}
template <> std::optional<CustomerType> fromRaw<CustomerType>(const QString& raw) {
    return matchRaw<CustomerType>(raw);
}
template <> std::optional<VatTreatment> fromRaw<VatTreatment>(const QString& raw) {
    return matchRaw<VatTreatment>(raw);
}

QString label(VatRegion region) {
    switch (region) {
    case VatRegion::domestic:
        return L10n::string(QStringLiteral("posting.region.domestic"));
    case VatRegion::eu:
        return L10n::string(QStringLiteral("posting.region.eu"));
    case VatRegion::nonEu:
        return L10n::string(QStringLiteral("posting.region.nonEu"));
    }
    return {};
}

// The text "none" needs no test of its own, because it ends in the same result as an unknown text.
VatDirection parsedDirection(const VatProfile& profile) {
    // The common texts first: this runs for every profile of every preview.
    if (profile.direction == QLatin1String("sales"))
        return VatDirection::sales;
    if (profile.direction == QLatin1String("purchase"))
        return VatDirection::purchase;
    return VatDirection::none;
}

// The fallback hides the difference between a stored "domestic" and a text that could not be read;
// a caller that needs to know must look at profile.region itself.
VatRegion parsedRegion(const VatProfile& profile) {
    return fromRaw<VatRegion>(profile.region).value_or(VatRegion::domestic);
}

SupplyType parsedSupplyType(const VatProfile& profile) {
    return fromRaw<SupplyType>(profile.supplyType).value_or(SupplyType::none);
}

CustomerType parsedCustomerType(const VatProfile& profile) {
    if (!profile.customerType)
        return CustomerType::any;
    return fromRaw<CustomerType>(*profile.customerType).value_or(CustomerType::any);
}

// No value means the column is absent or its text unknown. That is distinct from notApplicable,
// which is returned only when the profile says "not_applicable".
std::optional<VatTreatment> parsedTreatment(const VatProfile& profile) {
    if (!profile.vatTreatment)
        return std::nullopt;
    return fromRaw<VatTreatment>(*profile.vatTreatment);
}

std::optional<MoneyDirection> parsedAppliesTo(const VatProfile& profile) {
    if (!profile.appliesToDirection)
        return std::nullopt;
    if (*profile.appliesToDirection == QLatin1String("money_in"))
        return MoneyDirection::moneyIn;
    if (*profile.appliesToDirection == QLatin1String("money_out"))
        return MoneyDirection::moneyOut;
    return std::nullopt;
}

// Only an explicit false makes a profile inactive.
bool isActive(const VatProfile& profile) {
    return profile.active.value_or(true);
}

QJsonObject DraftVoucherLine::toJson() const {
    QJsonObject object{{QStringLiteral("account_id"), accountID},
                       {QStringLiteral("debit"), debit},
                       {QStringLiteral("credit"), credit},
                       {QStringLiteral("vat_amount"), vatAmount},
                       {QStringLiteral("description"), description}};
    if (vatProfileID)
        object.insert(QStringLiteral("vat_profile_id"), *vatProfileID);
    return object;
}

// The values are matched to the fields by position, in declaration order. Debit, credit and VAT
// amount are all doubles, so swapping two of them would still compile and silently exchange the
// amounts.
DraftVoucherLine DraftVoucherLine::fromJson(const QJsonObject& object) {
    const RowReader row(object);
    return DraftVoucherLine{row.required<QString>("account_id"),     row.required<double>("debit"),
                            row.required<double>("credit"),          row.required<double>("vat_amount"),
                            row.optional<QString>("vat_profile_id"), row.required<QString>("description")};
}

// Adding first and rounding once keeps the rounding of single lines from piling up in the total.
double DraftVoucher::totalDebit() const {
    double sum = 0;
    for (const DraftVoucherLine& line : lines)
        sum += line.debit;
    return Money::round(sum);
}

double DraftVoucher::totalCredit() const {
    double sum = 0;
    for (const DraftVoucherLine& line : lines)
        sum += line.credit;
    return Money::round(sum);
}

// Exact equality is usable because both totals went through the same rounding. Raw sums would not
// do: 0.1 + 0.2 in binary floating point is not equal to 0.3. A voucher without lines counts as
// balanced, as 0 equals 0.
bool DraftVoucher::isBalanced() const {
    return totalDebit() == totalCredit();
}

// The parameter has been moved from by the time utf8 is built, so the text is taken from
// this->message. That relies on message being declared before utf8, as members are initialised in
// declaration order.
AccountingError::AccountingError(QString message, std::optional<QString> localizedMessage)
    : message(std::move(message)), localizedMessage(std::move(localizedMessage)),
      utf8(this->message.toUtf8()) {}

// The returned pointer refers to the stored bytes and stays valid while this exception object
// lives. Converting here instead would leave it pointing into a destroyed temporary. A later
// change to message does not show up in it.
const char* AccountingError::what() const noexcept {
    return utf8.constData();
}

// Unlike toJson, this keeps the profile key with an explicit null, so each line has the same set
// of keys.
JSONValue DraftVoucherLine::rpcObject() const {
    return JSONValue::object({
        {QStringLiteral("account_id"), JSONValue::string(accountID)},
        {QStringLiteral("debit"), JSONValue::number(debit)},
        {QStringLiteral("credit"), JSONValue::number(credit)},
        {QStringLiteral("vat_amount"), JSONValue::number(vatAmount)},
        {QStringLiteral("vat_profile_id"),
         vatProfileID ? JSONValue::string(*vatProfileID) : JSONValue::null()},
        {QStringLiteral("description"), JSONValue::string(description)},
    });
}
