#include "TelmoraCore/Receipts/ReceiptRepository.h"

namespace {

const QString table = QStringLiteral("kvitton");

} // namespace

LiveReceiptRepository::LiveReceiptRepository(SupabaseRESTClient rest, SupabaseStorageClient storage, UserID userID)
    : m_rest(std::move(rest)), m_storage(std::move(storage)), m_userID(std::move(userID)) {}

QCoro::Task<QList<Receipt>> LiveReceiptRepository::listReceipts(QString businessID) {
    const SupabaseRESTClient rest = m_rest;
    QList<PostgRESTFilter> filters{PostgRESTFilter::eq(QStringLiteral("business_id"), businessID)};
    const auto result = co_await rest.select<Receipt>(table, QStringLiteral("*"), std::move(filters),
                                                      QStringLiteral("created_at.desc"));
    co_return result.rows;
}
