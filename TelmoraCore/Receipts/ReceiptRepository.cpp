/*
 * Reads and writes receipt rows and their files through the REST and storage clients. A row and
 * its file cannot change in one transaction, so the order of steps carries the consistency: an
 * upload stores the file before the row, and a deletion removes the file before the row. When a
 * step fails, the code looks at the stored rows before it decides what to answer or whether to
 * remove a file. Filters on business and draft status go along with the requests, so a row that
 * has changed meanwhile matches nothing. Booking is left to a server function.
 */
#include "TelmoraCore/Receipts/ReceiptRepository.h"

#include "TelmoraCore/Domain/L10n.h"
#include "TelmoraCore/Domain/Settled.h"
#include "TelmoraCore/Domain/TelmoraError.h"

#include <QJsonObject>
#include <QUuid>

namespace {

const QString table = QStringLiteral("kvitton");

// A missing key reads as undefined and fails the same test as a value of another type. An empty
// string passes.
QString requiredText(const QJsonObject& object, const char* key) {
    const QJsonValue value = object.value(QLatin1String(key));
    if (!value.isString()) throw TelmoraError::decoding();
    return value.toString();
}

// Pairing the id with the business makes a row of another business look the same as one that does
// not exist.
QList<PostgRESTFilter> rowFilters(const QString& id, const QString& businessID) {
    return {PostgRESTFilter::eq(QStringLiteral("id"), id),
            PostgRESTFilter::eq(QStringLiteral("business_id"), businessID)};
}

// The status is tested as part of the write itself, so a receipt booked after the caller last read
// it is not changed; the request just matches no row.
QList<PostgRESTFilter> draftFilters(const QString& id, const QString& businessID) {
    QList<PostgRESTFilter> filters = rowFilters(id, businessID);
    filters << PostgRESTFilter::eq(QStringLiteral("status"), QStringLiteral("draft"));
    return filters;
}

} // namespace

ReceiptUpload ReceiptUpload::fresh() {
    return {QUuid::createUuid().toString(QUuid::WithoutBraces), QDateTime::currentDateTimeUtc(),
            AttachmentRules::randomHex()};
}

BookedReceipt BookedReceipt::fromJson(const QJsonValue& json) {
    if (!json.isObject()) throw TelmoraError::decoding();
    const QJsonObject object = json.toObject();
    return {requiredText(object, "transaction_id"), requiredText(object, "voucher_id")};
}

const QStringList& LiveReceiptRepository::protectedFields() {
    static const QStringList fields{QStringLiteral("business_id"), QStringLiteral("storage_path"),
                                    QStringLiteral("uploaded_by"), QStringLiteral("status"), QStringLiteral("id")};
    return fields;
}

LiveReceiptRepository::LiveReceiptRepository(SupabaseRESTClient rest, SupabaseStorageClient storage, UserID userID)
    : m_rest(std::move(rest)), m_storage(std::move(storage)), m_userID(std::move(userID)) {}

QCoro::Task<QList<Receipt>> LiveReceiptRepository::listReceipts(QString businessID) {
    // The copy lives in the coroutine's frame. After a suspension nothing is read through this, so
    // the request can finish even if the repository is gone by then. The other coroutines copy
    // their clients, or the whole object, for the same reason, and take their parameters by value.
    const SupabaseRESTClient rest = m_rest;
    QList<PostgRESTFilter> filters{PostgRESTFilter::eq(QStringLiteral("business_id"), businessID)};
    const auto result = co_await rest.select<Receipt>(table, QStringLiteral("*"), std::move(filters),
                                                      QStringLiteral("created_at.desc"));
    co_return result.rows;
}

QCoro::Task<Receipt> LiveReceiptRepository::receipt(QString id, QString businessID) {
    const SupabaseRESTClient rest = m_rest;
    QList<PostgRESTFilter> filters = rowFilters(id, businessID);
    const auto result = co_await rest.select<Receipt>(table, QStringLiteral("*"), std::move(filters), std::nullopt, 1);
    if (result.rows.isEmpty()) throw TelmoraError::accessDenied();
    co_return Receipt(result.rows.constFirst());
}

QCoro::Task<Receipt> LiveReceiptRepository::uploadReceipt(QString businessID, QString uploadedBy,
                                                          AttachmentCandidate candidate, QByteArray data,
                                                          ReceiptUpload upload) {
    const LiveReceiptRepository self = *this;
    // Text that is not a UUID parses to the null UUID and is refused as well. This comes before
    // any request, because the lookups after a failure search for the row by this id.
    if (QUuid::fromString(upload.receiptID).isNull())
        throw TelmoraError::rejectedPayload(QStringLiteral("receipt id required"));
    // Throws for a refused file before anything is sent. The time and random part come from the
    // upload, so each attempt arrives at the same path.
    const PreparedAttachment prepared = AttachmentRules::prepare(candidate, upload.startedAt, upload.randomHex);
    // Whatever stands at the path is this upload's own file, from an attempt whose answer was
    // lost: it is replaced, unless that attempt's receipt has been booked since.
    const bool replace = true;
    // A catch handler cannot contain co_await, so the exception is kept here and dealt with after
    // the block.
    std::exception_ptr refused;
    try {
        co_await self.m_storage.upload(AttachmentRules::bucket, prepared.path, prepared.mimeType, std::move(data),
                                       replace);
    } catch (const TelmoraError& error) {
        // Only a refusal by the server leads to the lookup below; errors of other kinds go
        // straight to the caller.
        if (error.kind() != TelmoraError::Kind::server) throw;
        refused = std::current_exception();
    }
    if (refused) {
        // The receipt an earlier attempt stored may have been booked since, and the server
        // refuses to replace its file: that receipt is the answer.
        std::optional<Receipt> stored;
        // A failed lookup is swallowed on purpose: the caller should hear about the refused
        // upload, not about the attempt to explain it.
        try {
            stored = co_await self.storedRow(rowFilters(upload.receiptID, businessID));
        } catch (...) {
        }
        if (stored) co_return Receipt(*stored);
        // Nothing is removed on this way out, since this attempt did not get its file stored.
        std::rethrow_exception(refused);
    }

    JSONValue::Object values{{QStringLiteral("id"), JSONValue::string(upload.receiptID)},
                             {QStringLiteral("business_id"), JSONValue::string(businessID)},
                             {QStringLiteral("storage_path"), JSONValue::string(prepared.path)},
                             {QStringLiteral("file_name"), JSONValue::string(prepared.fileName)},
                             {QStringLiteral("file_size"), JSONValue::integer(prepared.size)},
                             {QStringLiteral("mime_type"), JSONValue::string(toRaw(prepared.mimeType))},
                             {QStringLiteral("uploaded_by"), JSONValue::string(uploadedBy)},
                             {QStringLiteral("status"), JSONValue::string(QStringLiteral("draft"))}};
    // Kept for the same reason as above: the lookup and the clean-up both need co_await, which the
    // handler does not allow.
    std::exception_ptr failure;
    try {
        co_return co_await self.m_rest.insert<Receipt>(table, std::move(values));
    } catch (...) {
        failure = std::current_exception();
    }
    // The row may be stored all the same, by an earlier attempt or by this one whose answer was
    // lost: then it is the answer. Otherwise the file goes, unless a look cannot tell, and then
    // it stays for the next attempt of this upload to replace. What the look or the removal
    // meets cannot change the answer.
    try {
        QList<PostgRESTFilter> filters = rowFilters(upload.receiptID, businessID);
        if (const std::optional<Receipt> stored = co_await self.storedRow(std::move(filters)))
            co_return Receipt(*stored);
        co_await self.removeUnlessStored(businessID, prepared.path);
    } catch (...) {
    }
    std::rethrow_exception(failure);
}

QCoro::Task<void> LiveReceiptRepository::discardUpload(QString businessID, AttachmentCandidate candidate,
                                                       ReceiptUpload upload) {
    const LiveReceiptRepository self = *this;
    // The path is computed again, not remembered, so the candidate must have the same name and
    // prefix as in the upload. A candidate that fails the checks throws here, before any file is
    // touched.
    const PreparedAttachment prepared = AttachmentRules::prepare(candidate, upload.startedAt, upload.randomHex);
    co_await self.removeUnlessStored(businessID, prepared.path);
}

QCoro::Task<std::optional<Receipt>> LiveReceiptRepository::storedRow(QList<PostgRESTFilter> filters) const {
    const SupabaseRESTClient rest = m_rest;
    const auto result =
        co_await rest.select<Receipt>(table, QStringLiteral("*"), std::move(filters), std::nullopt, 1);
    // No row is an empty result, while a failed request throws. Callers depend on the difference,
    // because only a certain "no row" may lead to removing a file.
    if (result.rows.isEmpty()) co_return std::nullopt;
    co_return std::optional<Receipt>(result.rows.constFirst());
}

QCoro::Task<void> LiveReceiptRepository::removeUnlessStored(QString businessID, QString path) const {
    const LiveReceiptRepository self = *this;
    QList<PostgRESTFilter> pointing{PostgRESTFilter::eq(QStringLiteral("storage_path"), path),
                                    PostgRESTFilter::eq(QStringLiteral("business_id"), businessID)};
    // Searches by path and not by receipt id, so the file is kept for whichever row of the
    // business refers to it.
    if (co_await self.storedRow(std::move(pointing))) co_return;
    QStringList paths{path};
    co_await self.m_storage.remove(std::move(paths), AttachmentRules::bucket);
}

QCoro::Task<Receipt> LiveReceiptRepository::updateDraft(QString id, QString businessID, JSONValue::Object fields) {
    const SupabaseRESTClient rest = m_rest;
    // The keys are all checked before the request is built. One protected key rejects the whole
    // update; it is not dropped silently while the rest is saved.
    for (const QString& key : fields.keys()) {
        if (protectedFields().contains(key))
            throw TelmoraError::rejectedPayload(QStringLiteral("protected receipt field in update"));
    }
    QList<PostgRESTFilter> filters = draftFilters(id, businessID);
    const auto rows = co_await rest.update<Receipt>(table, std::move(fields), std::move(filters));
    // A booked receipt, a deleted one and one of another business all end here, as the filters do
    // not tell them apart.
    if (rows.isEmpty()) throw TelmoraError::accessDenied();
    co_return Receipt(rows.constFirst());
}

QString LiveReceiptRepository::requireOwnPath(const QString& storagePath) const {
    // An unset callback counts as nobody signed in; calling an empty std::function would throw
    // std::bad_function_call instead.
    const std::optional<QString> user = m_userID ? m_userID() : std::nullopt;
    if (!user || user->isEmpty()) throw TelmoraError::notAuthenticated();
    // The slash belongs to the comparison: without it user "u1" would also match the folder
    // "u10/receipts".
    if (!storagePath.startsWith(*user + QLatin1Char('/'))) throw TelmoraError::accessDenied();
    return *user;
}

QCoro::Task<void> LiveReceiptRepository::deleteReceipt(Receipt receipt) {
    const SupabaseRESTClient rest = m_rest;
    const SupabaseStorageClient storage = m_storage;
    // Tests the caller's copy, which may be out of date. It saves a request in the plain case; the
    // draft filter on the row covers a later booking.
    if (receipt.isBooked()) throw TelmoraError::accessDenied();
    requireOwnPath(receipt.storagePath);
    // The file first: while it cannot be removed the row stays, so the receipt is still listed
    // and can be deleted again. The server keeps a booked receipt's file, so a list shown
    // before the receipt was booked elsewhere cannot take it. A row whose file went in an
    // earlier attempt has nothing left to remove and goes on to the row.
    QStringList paths{receipt.storagePath};
    // The failure comes back as an exception pointer instead of being thrown, so the code handling
    // it can still use co_await.
    const auto [removal] =
        co_await settled([&] { return storage.remove(std::move(paths), AttachmentRules::bucket); });
    if (removal) {
        // Booked or gone since: say so. A failed look says nothing, and the removal's failure is told.
        bool stillADraft = true;
        try {
            QList<PostgRESTFilter> filters = rowFilters(receipt.id, receipt.businessID);
            const auto now = co_await rest.select<Receipt>(table, QStringLiteral("*"), std::move(filters),
                                                           std::nullopt, 1);
            // A missing row counts as no longer a draft. If the lookup throws, the flag keeps its
            // initial true and the removal's own error is rethrown.
            stillADraft = !now.rows.isEmpty() && !now.rows.constFirst().isBooked();
        } catch (...) {
        }
        if (!stillADraft) throw TelmoraError::posting(L10n::string(QStringLiteral("receipts.deleteNotDraft")));
        std::rethrow_exception(removal);
    }
    QList<PostgRESTFilter> filters = draftFilters(receipt.id, receipt.businessID);
    const QList<Receipt> deleted = co_await rest.delete_<Receipt>(table, std::move(filters));
    // A delete that matches nothing is not an error to the server, so the number of returned rows
    // is the only sign that the draft was really deleted.
    if (deleted.size() != 1) throw TelmoraError::posting(L10n::string(QStringLiteral("receipts.deleteNotDraft")));
}

QCoro::Task<QUrl> LiveReceiptRepository::signedURL(Receipt receipt) {
    const SupabaseStorageClient storage = m_storage;
    // Called for its exceptions; the returned user id is not needed. No link is requested for a
    // path outside the user's own folder.
    requireOwnPath(receipt.storagePath);
    co_return co_await storage.signedURL(AttachmentRules::bucket, receipt.storagePath,
                                         SupabaseStorageClient::signedURLLifetime);
}

QCoro::Task<BookedReceipt> LiveReceiptRepository::bookReceipt(QString receiptID, QString requestKey) {
    const SupabaseRESTClient rest = m_rest;
    JSONValue::Object params{{QStringLiteral("_receipt_id"), JSONValue::string(receiptID)}};
    // Without a key the parameter is left out altogether, so the server function does not receive
    // an empty text as if it were a key.
    if (!requestKey.isEmpty())
        params.insert(QStringLiteral("_client_request_id"), JSONValue::string(requestKey));
    co_return co_await rest.rpc<BookedReceipt>(QStringLiteral("book_receipt"), std::move(params));
}
