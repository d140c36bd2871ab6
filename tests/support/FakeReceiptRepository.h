#pragma once
// The receipt repository for view-model and screen tests: records every call, answers from
// its rows (or a queued failure), and can hold calls until the test releases them.

#include "FakeLedgerRepositories.h"

#include "TelmoraCore/Receipts/ReceiptRepository.h"

#include <QStringList>
#include <QUrl>

class FakeReceiptRepository final : public ReceiptProviding {
public:
    QCoro::Task<QList<Receipt>> listReceipts(QString businessID) override;
    QCoro::Task<Receipt> receipt(QString id, QString businessID) override;
    QCoro::Task<Receipt> uploadReceipt(QString businessID, QString uploadedBy, AttachmentCandidate candidate,
                                       QByteArray data, ReceiptUpload upload) override;
    QCoro::Task<void> discardUpload(QString businessID, AttachmentCandidate candidate,
                                    ReceiptUpload upload) override;
    QCoro::Task<Receipt> updateDraft(QString id, QString businessID, JSONValue::Object fields) override;
    QCoro::Task<void> deleteReceipt(Receipt receipt) override;
    QCoro::Task<QUrl> signedURL(Receipt receipt) override;
    QCoro::Task<BookedReceipt> bookReceipt(QString receiptID, QString requestKey) override;

    // What the backend holds; writes change it as the server would.
    QList<Receipt> rows;
    // The row an upload creates (its id "new" unless set).
    Receipt uploaded;
    FailureQueue failures;
    CallGate gate;
    // "list b-1", "receipt r-1", "upload b-1 u-1 kvitto.pdf", "discard b-1 kvitto.pdf", "update r-1",
    // "delete r-1", "sign r-1", "book r-1".
    QStringList calls;
    // The upload identity of each upload and discard, in order.
    QList<ReceiptUpload> uploads;
    // The request key of each booking, in order.
    QStringList bookKeys;
    JSONValue::Object lastFields;
    QByteArray lastData;
};

// A draft receipt of business "b-1" whose file lies in user "u-1"'s folder.
Receipt makeDraftReceipt(const QString& id, std::optional<QString> supplier = std::nullopt);
// The same receipt with every booking field filled, ready to book.
Receipt makeReadyReceipt(const QString& id);
