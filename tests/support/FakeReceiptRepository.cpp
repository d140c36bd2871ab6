/*
 * Answers receipt calls from an in-memory list, so that a write made through one call is seen by
 * the reads after it. Each method first records its arguments, then waits at the shared gate, then
 * throws a queued failure if there is one, and only after that touches `rows`. A call that is held
 * or fails is therefore already in `calls` but has changed no row. Rows are read after the gate,
 * so a held call works on what the list holds at its release.
 */
#include "FakeReceiptRepository.h"

namespace {

// The pointer leads into the caller's list, so writes through it change the stored row. It lasts
// only until the list is changed, which is why callers look the row up after the gate and never
// across a wait.
Receipt* find(QList<Receipt>& rows, const QString& id) {
    for (Receipt& row : rows)
        if (row.id == id) return &row;
    return nullptr;
}

// A value of another kind counts as absent instead of being converted: the number 12 gives
// nullopt, not "12".
std::optional<QString> text(const JSONValue::Object& fields, const char* key) {
    const JSONValue value = fields.value(QString::fromLatin1(key));
    if (value.kind() != JSONValue::Kind::string) return std::nullopt;
    return value.toString();
}

std::optional<double> number(const JSONValue::Object& fields, const char* key) {
    const JSONValue value = fields.value(QString::fromLatin1(key));
    if (value.kind() != JSONValue::Kind::number) return std::nullopt;
    return value.toNumber();
}

} // namespace

QCoro::Task<QList<Receipt>> FakeReceiptRepository::listReceipts(QString businessID) {
    calls << QStringLiteral("list ") + businessID;
    co_await gate.enter();
    failures.throwIfFailing();
    co_return QList<Receipt>(rows);
}

QCoro::Task<Receipt> FakeReceiptRepository::receipt(QString id, QString businessID) {
    calls << QStringLiteral("receipt ") + id;
    co_await gate.enter();
    failures.throwIfFailing();
    const Receipt* row = find(rows, id);
    // A row of another business fails exactly like an unknown id, so the caller cannot tell the
    // two apart.
    if (!row || row->businessID != businessID) throw TelmoraError::accessDenied();
    co_return Receipt(*row);
}

// Leaves `rows` alone: a discard shows only in `calls` and `uploads`.
QCoro::Task<void> FakeReceiptRepository::discardUpload(QString businessID, AttachmentCandidate candidate,
                                                       ReceiptUpload upload) {
    calls << QStringLiteral("discard %1 %2").arg(businessID, candidate.fileName);
    uploads << upload;
    co_await gate.enter();
    failures.throwIfFailing();
}

QCoro::Task<Receipt> FakeReceiptRepository::uploadReceipt(QString businessID, QString uploadedBy,
                                                          AttachmentCandidate candidate, QByteArray data,
                                                          ReceiptUpload upload) {
    calls << QStringLiteral("upload %1 %2 %3").arg(businessID, uploadedBy, candidate.fileName);
    uploads << upload;
    lastData = data;
    co_await gate.enter();
    failures.throwIfFailing();
    // Works on a copy, so the template stays as the test set it for the next upload. What is not
    // overwritten below, such as the MIME type, comes from the template.
    Receipt row = uploaded;
    if (row.id.isEmpty()) row.id = QStringLiteral("new");
    row.businessID = businessID;
    row.fileName = candidate.fileName;
    row.fileSize = candidate.size;
    // With prefix "u-1/receipts" and file "kvitto.pdf" this gives "u-1/receipts/1-aa-kvitto.pdf".
    row.storagePath = candidate.prefix + QStringLiteral("/1-aa-") + candidate.fileName;
    rows.prepend(row);
    co_return row;
}

QCoro::Task<Receipt> FakeReceiptRepository::updateDraft(QString id, QString businessID, JSONValue::Object fields) {
    calls << QStringLiteral("update ") + id;
    lastFields = fields;
    co_await gate.enter();
    failures.throwIfFailing();
    Receipt* row = find(rows, id);
    if (!row || row->businessID != businessID || row->isBooked()) throw TelmoraError::accessDenied();
    // An update replaces the draft's fields as a whole: a key that is missing or has another kind
    // clears the field. Sending just "supplier_name" thus empties the date, the amounts and the
    // rest.
    row->supplierName = text(fields, "supplier_name");
    row->receiptDate = text(fields, "receipt_date");
    row->description = text(fields, "description");
    row->categoryID = text(fields, "category_id");
    // The exception to that rule: without a text value the direction keeps what it had.
    if (const auto direction = text(fields, "direction")) row->direction = fromRaw<MoneyDirection>(*direction);
    row->grossAmount = number(fields, "gross_amount");
    row->netAmount = number(fields, "net_amount");
    row->vatAmount = number(fields, "vat_amount");
    row->vatRate = number(fields, "vat_rate");
    co_return Receipt(*row);
}

QCoro::Task<void> FakeReceiptRepository::deleteReceipt(Receipt receipt) {
    calls << QStringLiteral("delete ") + receipt.id;
    co_await gate.enter();
    failures.throwIfFailing();
    // Matches on the id alone; an id that is not in the list is no error.
    rows.removeIf([&](const Receipt& row) { return row.id == receipt.id; });
}

QCoro::Task<QUrl> FakeReceiptRepository::signedURL(Receipt receipt) {
    calls << QStringLiteral("sign ") + receipt.id;
    co_await gate.enter();
    failures.throwIfFailing();
    // Built from the receipt passed in, without looking it up in `rows`, so a receipt that is not
    // stored gets a URL too.
    co_return QUrl(QStringLiteral("https://project.example/storage/v1/object/sign/bookkeeping-documents/") +
                   receipt.storagePath + QStringLiteral("?token=t"));
}

QCoro::Task<BookedReceipt> FakeReceiptRepository::bookReceipt(QString receiptID, QString requestKey) {
    calls << QStringLiteral("book ") + receiptID;
    bookKeys << requestKey;
    co_await gate.enter();
    failures.throwIfFailing();
    Receipt* row = find(rows, receiptID);
    // An unknown id and a booked receipt get the same 409. The request key is only recorded, so a
    // repeated key does not bring back the earlier answer.
    if (!row || row->isBooked()) throw TelmoraError::server(409, QStringLiteral("duplicate key"));
    row->status = QStringLiteral("booked");
    // Derived from the receipt id so that tests can predict them: "r-1" gives "t-r-1" and "v-r-1".
    row->transactionID = QStringLiteral("t-") + receiptID;
    row->voucherID = QStringLiteral("v-") + receiptID;
    co_return BookedReceipt{*row->transactionID, *row->voucherID};
}

Receipt makeDraftReceipt(const QString& id, std::optional<QString> supplier) {
    Receipt receipt;
    receipt.id = id;
    receipt.businessID = QStringLiteral("b-1");
    receipt.fileName = id + QStringLiteral(".pdf");
    receipt.fileSize = 2048;
    receipt.mimeType = QStringLiteral("application/pdf");
    receipt.storagePath = QStringLiteral("u-1/receipts/1-aa-") + receipt.fileName;
    receipt.supplierName = std::move(supplier);
    return receipt;
}

Receipt makeReadyReceipt(const QString& id) {
    Receipt receipt = makeDraftReceipt(id, QStringLiteral("Kontorsvaror AB"));
    receipt.receiptDate = QStringLiteral("2026-03-15");
    receipt.direction = MoneyDirection::moneyOut;
    // The figures agree with each other: 100 net at the rate 0.25, a fraction and not a
    // percentage, is 25 VAT and 125 gross.
    receipt.grossAmount = 125;
    receipt.netAmount = 100;
    receipt.vatAmount = 25;
    receipt.vatRate = 0.25;
    receipt.categoryID = QStringLiteral("acc-6110");
    return receipt;
}
