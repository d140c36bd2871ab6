/*
 * Converts between a stored receipt, the editable form and the values sent to the backend. The
 * typed gross text and the rate are the only sources of the amounts: net and VAT are worked out
 * anew on each call, so checks and saves follow the current text. Text that cannot be read counts
 * as 0 in those amounts, so amountRefusal has to be asked before a payload is saved.
 */
#include "TelmoraCore/Receipts/ReceiptDraft.h"

#include "TelmoraCore/Domain/L10n.h"
#include "TelmoraCore/Domain/Money.h"

// The non-breaking spaces that formatting may put between digit groups are removed, so the field
// shows plain digits as a user would type them.
ReceiptDraft::ReceiptDraft(const Receipt& receipt)
    : supplierName(receipt.supplierName.value_or(QString())),
      receiptDate(receipt.receiptDate.value_or(QString())),
      direction(receipt.direction.value_or(MoneyDirection::moneyOut)),
      grossText(receipt.grossAmount ? Money::format(*receipt.grossAmount).remove(QChar(0x00A0)) : QString()),
      vatRate(receipt.vatRate.value_or(ReceiptDraft().vatRate)),
      description(receipt.description.value_or(QString())),
      categoryID(receipt.categoryID) {}

const QList<double>& ReceiptDraft::vatRateOptions() {
    static const QList<double> options{0.25, 0.12, 0.06, 0.0};
    return options;
}

std::optional<QString> ReceiptDraft::amountRefusal(const std::optional<ReceiptDraft>& stored) const {
    const Money::Reading reading = Money::read(grossText);
    // Blank text has no amount either; the failure kind decides whether there is a message.
    if (!reading.amount)
        return Money::failureMessage(reading.failure);
    // Amounts are compared, not texts, so retyping the same amount in another form still counts as
    // unchanged.
    const bool keptAsStored =
        stored && Money::parse(stored->grossText) == reading.amount && stored->vatRate == vatRate;
    if (*reading.amount < 0 && !keptAsStored)
        return L10n::string(QStringLiteral("receipts.negativeAmount"));
    return std::nullopt;
}

double ReceiptDraft::grossAmount() const { return Money::parse(grossText).value_or(0.0); }

double ReceiptDraft::netAmount() const {
    const double gross = grossAmount();
    // Example: 100 at rate 0.12 gives 100 / 1.12 = 89.2857, rounded to 89.29, and VAT is then
    // 10.71.
    if (vatRate > 0)
        return Money::round(gross / (1 + vatRate));
    return gross;
}

double ReceiptDraft::vatAmount() const {
    // VAT is the remainder after the rounded net. Computing it from the rate on its own could
    // round the other way and break the sum.
    if (vatRate > 0)
        return Money::round(grossAmount() - netAmount());
    return 0;
}

ReceiptValidation::BookingInput ReceiptDraft::bookingInput() const {
    ReceiptValidation::BookingInput input;
    input.direction = direction;
    // An empty date stays unset, so the booking rules see it as missing and not as a malformed
    // date.
    if (!receiptDate.isEmpty())
        input.receiptDate = receiptDate;
    input.grossAmount = grossAmount();
    input.netAmount = netAmount();
    input.vatAmount = vatAmount();
    input.vatRate = vatRate;
    input.categoryID = categoryID;
    return input;
}

// An unset category is sent as an explicit null, not left out, so that saving the form clears a
// category stored earlier.
JSONValue::Object ReceiptDraft::payload() const {
    return {{QStringLiteral("supplier_name"), trimmedOrNull(supplierName)},
            {QStringLiteral("receipt_date"), trimmedOrNull(receiptDate)},
            {QStringLiteral("direction"), JSONValue::string(toRaw(direction))},
            {QStringLiteral("gross_amount"), JSONValue::number(grossAmount())},
            {QStringLiteral("net_amount"), JSONValue::number(netAmount())},
            {QStringLiteral("vat_amount"), JSONValue::number(vatAmount())},
            {QStringLiteral("vat_rate"), JSONValue::number(vatRate)},
            {QStringLiteral("description"), trimmedOrNull(description)},
            {QStringLiteral("category_id"), categoryID ? JSONValue::string(*categoryID) : JSONValue::null()}};
}
