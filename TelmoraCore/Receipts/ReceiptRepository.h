#pragma once

#include "TelmoraCore/Backend/SupabaseRESTClient.h"
#include "TelmoraCore/Backend/SupabaseStorageClient.h"
#include "TelmoraCore/Domain/Receipt.h"
#include "TelmoraCore/Receipts/AttachmentRules.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

// The business's receipts, read-only: what the bookkeeping list needs to show each event's receipt.
class ReceiptListing {
public:
    virtual ~ReceiptListing() = default;
    // Newest first.
    virtual QCoro::Task<QList<Receipt>> listReceipts(QString businessID) = 0;
};

// The answer of the server function that books a receipt.
struct BookedReceipt {
    QString transactionID;
    QString voucherID;

    static BookedReceipt fromJson(const QJsonValue& json);
    bool operator==(const BookedReceipt&) const = default;
};

// One upload of one file as the owner started it, kept for every retry of it: the receipt's
// row id and its file's object path stay the same, so an upload that reaches the server
// twice stores one receipt with one file.
struct ReceiptUpload {
    QString receiptID;   // the row's id
    QDateTime startedAt; // the object path's point in time
    QString randomHex;   // the object path's random part

    static ReceiptUpload fresh();
    bool operator==(const ReceiptUpload&) const = default;
};

// Everything the receipts screen does with receipts: single reads, upload, draft saves,
// deletion with the file, signed download links and booking through the server.
class ReceiptProviding : public ReceiptListing {
public:
    // No row (another business's, or gone): accessDenied.
    virtual QCoro::Task<Receipt> receipt(QString id, QString businessID) = 0;
    // The file at the upload's path (replacing what an earlier attempt of it left), then the
    // row with the upload's id; a row an earlier attempt stored is the answer. On a failure the
    // file goes again only when no row points at it; otherwise it stays for the next attempt.
    virtual QCoro::Task<Receipt> uploadReceipt(QString businessID, QString uploadedBy,
                                               AttachmentCandidate candidate, QByteArray data,
                                               ReceiptUpload upload) = 0;
    // An upload that failed and is given up: its file goes unless a row points at it.
    virtual QCoro::Task<void> discardUpload(QString businessID, AttachmentCandidate candidate,
                                            ReceiptUpload upload) = 0;
    virtual QCoro::Task<Receipt> updateDraft(QString id, QString businessID, JSONValue::Object fields) = 0;
    // The file, then the draft row; a failure on the way is reported, never a deletion that
    // did not happen. A receipt that is no longer a draft (booked since, or gone) keeps its
    // row and file: a posting error says so.
    virtual QCoro::Task<void> deleteReceipt(Receipt receipt) = 0;
    virtual QCoro::Task<QUrl> signedURL(Receipt receipt) = 0;
    // A receipt already booked under `requestKey` (may be empty) is this booking done.
    virtual QCoro::Task<BookedReceipt> bookReceipt(QString receiptID, QString requestKey) = 0;
};

// Receipts over the backend: rows of "kvitton" and their files in the documents bucket. The
// one writer of receipt rows and files.
class LiveReceiptRepository final : public ReceiptProviding {
public:
    // Columns a draft update may not touch.
    static const QStringList& protectedFields();

    // The signed-in user's id at the moment of the call; none while nobody is signed in.
    using UserID = std::function<std::optional<QString>()>;

    LiveReceiptRepository(SupabaseRESTClient rest, SupabaseStorageClient storage, UserID userID);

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

    const SupabaseRESTClient& rest() const { return m_rest; }
    const SupabaseStorageClient& storage() const { return m_storage; }

private:
    // The signed-in user's id, when the path lies in that user's folder.
    QString requireOwnPath(const QString& storagePath) const;
    // The first receipt row the filters find, if any.
    QCoro::Task<std::optional<Receipt>> storedRow(QList<PostgRESTFilter> filters) const;
    // Removes the file unless a row of the business points at it; a failed look throws and
    // keeps it.
    QCoro::Task<void> removeUnlessStored(QString businessID, QString path) const;

    SupabaseRESTClient m_rest;
    SupabaseStorageClient m_storage;
    UserID m_userID;
};
