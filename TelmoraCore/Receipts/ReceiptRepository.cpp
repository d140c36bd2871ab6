#include "TelmoraCore/Receipts/ReceiptRepository.h"

#include "TelmoraCore/Domain/L10n.h"
#include "TelmoraCore/Domain/TelmoraError.h"

#include <QJsonObject>

namespace {

const QString table = QStringLiteral("kvitton");

QString requiredText(const QJsonObject& object, const char* key) {
    const QJsonValue value = object.value(QLatin1String(key));
    if (!value.isString()) throw TelmoraError::decoding();
    return value.toString();
}

QList<PostgRESTFilter> rowFilters(const QString& id, const QString& businessID) {
    return {PostgRESTFilter::eq(QStringLiteral("id"), id),
            PostgRESTFilter::eq(QStringLiteral("business_id"), businessID)};
}

QList<PostgRESTFilter> draftFilters(const QString& id, const QString& businessID) {
    QList<PostgRESTFilter> filters = rowFilters(id, businessID);
    filters << PostgRESTFilter::eq(QStringLiteral("status"), QStringLiteral("draft"));
    return filters;
}

} // namespace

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
                                                          AttachmentCandidate candidate, QByteArray data) {
    const SupabaseRESTClient rest = m_rest;
    const SupabaseStorageClient storage = m_storage;
    const PreparedAttachment prepared = AttachmentRules::prepare(candidate);
    co_await storage.upload(AttachmentRules::bucket, prepared.path, prepared.mimeType, std::move(data));

    JSONValue::Object values{{QStringLiteral("business_id"), JSONValue::string(businessID)},
                             {QStringLiteral("storage_path"), JSONValue::string(prepared.path)},
                             {QStringLiteral("file_name"), JSONValue::string(prepared.fileName)},
                             {QStringLiteral("file_size"), JSONValue::integer(prepared.size)},
                             {QStringLiteral("mime_type"), JSONValue::string(toRaw(prepared.mimeType))},
                             {QStringLiteral("uploaded_by"), JSONValue::string(uploadedBy)},
                             {QStringLiteral("status"), JSONValue::string(QStringLiteral("draft"))}};
    std::exception_ptr failure;
    try {
        co_return co_await rest.insert<Receipt>(table, std::move(values));
    } catch (...) {
        failure = std::current_exception();
    }
    // No row points at the file, so it goes again; what the removal does cannot change the answer.
    QStringList uploaded{prepared.path};
    try {
        co_await storage.remove(std::move(uploaded), AttachmentRules::bucket);
    } catch (...) {
    }
    std::rethrow_exception(failure);
}

QCoro::Task<Receipt> LiveReceiptRepository::updateDraft(QString id, QString businessID, JSONValue::Object fields) {
    const SupabaseRESTClient rest = m_rest;
    for (const QString& key : fields.keys()) {
        if (protectedFields().contains(key))
            throw TelmoraError::rejectedPayload(QStringLiteral("protected receipt field in update"));
    }
    QList<PostgRESTFilter> filters = draftFilters(id, businessID);
    const auto rows = co_await rest.update<Receipt>(table, std::move(fields), std::move(filters));
    if (rows.isEmpty()) throw TelmoraError::accessDenied();
    co_return Receipt(rows.constFirst());
}

QString LiveReceiptRepository::requireOwnPath(const QString& storagePath) const {
    const std::optional<QString> user = m_userID ? m_userID() : std::nullopt;
    if (!user || user->isEmpty()) throw TelmoraError::notAuthenticated();
    if (!storagePath.startsWith(*user + QLatin1Char('/'))) throw TelmoraError::accessDenied();
    return *user;
}

QCoro::Task<void> LiveReceiptRepository::deleteReceipt(Receipt receipt) {
    const SupabaseRESTClient rest = m_rest;
    const SupabaseStorageClient storage = m_storage;
    if (receipt.isBooked()) throw TelmoraError::accessDenied();
    requireOwnPath(receipt.storagePath);
    // The file first: while it cannot be removed the row stays, so the receipt is still listed
    // and can be deleted again. The server keeps a booked receipt's file, so a list shown
    // before the receipt was booked elsewhere cannot take it. A row whose file went in an
    // earlier attempt has nothing left to remove and goes on to the row.
    QStringList paths{receipt.storagePath};
    std::exception_ptr removal;
    try {
        co_await storage.remove(std::move(paths), AttachmentRules::bucket);
    } catch (...) {
        removal = std::current_exception();
    }
    if (removal) {
        // Booked or gone since: say so. A failed look says nothing, and the removal's failure is told.
        bool stillADraft = true;
        try {
            QList<PostgRESTFilter> filters = rowFilters(receipt.id, receipt.businessID);
            const auto now = co_await rest.select<Receipt>(table, QStringLiteral("*"), std::move(filters),
                                                           std::nullopt, 1);
            stillADraft = !now.rows.isEmpty() && !now.rows.constFirst().isBooked();
        } catch (...) {
        }
        if (!stillADraft) throw TelmoraError::posting(L10n::string(QStringLiteral("receipts.deleteNotDraft")));
        std::rethrow_exception(removal);
    }
    QList<PostgRESTFilter> filters = draftFilters(receipt.id, receipt.businessID);
    const QList<Receipt> deleted = co_await rest.delete_<Receipt>(table, std::move(filters));
    if (deleted.size() != 1) throw TelmoraError::posting(L10n::string(QStringLiteral("receipts.deleteNotDraft")));
}

QCoro::Task<QUrl> LiveReceiptRepository::signedURL(Receipt receipt) {
    const SupabaseStorageClient storage = m_storage;
    requireOwnPath(receipt.storagePath);
    co_return co_await storage.signedURL(AttachmentRules::bucket, receipt.storagePath,
                                         SupabaseStorageClient::signedURLLifetime);
}

QCoro::Task<BookedReceipt> LiveReceiptRepository::bookReceipt(QString receiptID) {
    const SupabaseRESTClient rest = m_rest;
    JSONValue::Object params{{QStringLiteral("_receipt_id"), JSONValue::string(receiptID)}};
    co_return co_await rest.rpc<BookedReceipt>(QStringLiteral("book_receipt"), std::move(params));
}
