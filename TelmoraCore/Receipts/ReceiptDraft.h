#pragma once

#include "TelmoraCore/Backend/JSONValue.h"
#include "TelmoraCore/Domain/MoneyDirection.h"
#include "TelmoraCore/Domain/Receipt.h"

#include <QList>
#include <QString>

#include <optional>

// The booking form of one uploaded receipt. Net and VAT are derived backwards from the typed
// amount including VAT, so net plus VAT always gives the gross amount to the öre.
struct ReceiptDraft {
    QString supplierName;
    QString receiptDate; // "yyyy-MM-dd", empty when none
    MoneyDirection direction = MoneyDirection::moneyOut;
    QString grossText; // as typed, Swedish form ("1234,50")
    double vatRate = 0.25;
    QString description;
    std::optional<QString> categoryID; // id of the expense account (income account for money in)

    ReceiptDraft() = default;
    // The form showing a stored row; a row without a VAT rate shows the default draft's rate.
    explicit ReceiptDraft(const Receipt& receipt);

    // 25, 12, 6 and 0 %.
    static const QList<double>& vatRateOptions();

    // Why the typed amount cannot be stored: not an amount as typed, or negative (the
    // direction says which way the money went). None when it is blank or an amount. Against
    // the stored receipt's form, a negative amount stored before the rule passes while it and
    // the rate stay as stored, as the database takes it; booking never takes it.
    std::optional<QString> amountRefusal(const std::optional<ReceiptDraft>& stored = std::nullopt) const;

    double grossAmount() const;
    double netAmount() const;
    double vatAmount() const;

    // What the booking rules judge; the storage path is the caller's.
    ReceiptValidation::BookingInput bookingInput() const;
    // The nine columns a draft save writes.
    JSONValue::Object payload() const;

    bool operator==(const ReceiptDraft&) const = default;
};
