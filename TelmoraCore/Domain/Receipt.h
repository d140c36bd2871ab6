#pragma once

#include "TelmoraCore/Domain/MoneyDirection.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>

// The two states of a receipt; the row itself keeps its status as text.
enum class ReceiptStatus { draft, booked };

QString toRaw(ReceiptStatus status);
template <> std::optional<ReceiptStatus> fromRaw<ReceiptStatus>(const QString& raw);
QString title(ReceiptStatus status);

// An uploaded receipt with what was entered for booking it (table "kvitton"). A draft may
// lack any amount, so missing amounts stay none rather than 0.
struct Receipt {
    QString id;
    QString businessID;
    QString fileName;
    qint64 fileSize = 0; // bytes
    QString mimeType;
    QString storagePath; // object path in the storage bucket, empty when none
    QString status = QStringLiteral("draft");
    std::optional<QString> supplierName;
    std::optional<QString> receiptDate; // "yyyy-MM-dd"
    std::optional<double> grossAmount;
    std::optional<double> netAmount;
    std::optional<double> vatAmount;
    std::optional<double> vatRate; // fraction
    std::optional<MoneyDirection> direction;
    std::optional<QString> categoryID;
    std::optional<QString> description;
    std::optional<QString> transactionID;
    std::optional<QString> voucherID;
    std::optional<QString> uploadedBy;
    std::optional<QString> createdAt; // ISO 8601

    bool isBooked() const { return status == QLatin1String("booked"); }
    // Any status other than exactly "booked" is a draft.
    bool isDraft() const { return !isBooked(); }

    static Receipt fromJson(const QJsonValue& json);
    QJsonObject toJson() const;

    bool operator==(const Receipt&) const = default;
};

// Whether a receipt's entered data is complete and consistent enough to book.
namespace ReceiptValidation {

struct BookingInput {
    std::optional<QString> storagePath;
    std::optional<MoneyDirection> direction;
    std::optional<QString> receiptDate;
    std::optional<double> grossAmount;
    std::optional<double> netAmount;
    std::optional<double> vatAmount;
    std::optional<double> vatRate;
    std::optional<QString> categoryID;

    bool operator==(const BookingInput&) const = default;
};

// None when the receipt can be booked; otherwise the Swedish message of the first failing check.
std::optional<QString> validate(const BookingInput& input);

} // namespace ReceiptValidation
