#include "Telmora/Receipts/ReceiptFiles.h"

#include "TelmoraCore/Domain/L10n.h"
#include "TelmoraCore/Domain/TelmoraError.h"
#include "TelmoraCore/Receipts/ReceiptsViewModel.h"

#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QPointer>

namespace ReceiptFiles {

std::optional<QString> declaredType(const QString& fileName) {
    const QMimeType type = QMimeDatabase().mimeTypeForFile(fileName, QMimeDatabase::MatchExtension);
    if (!type.isValid() || type.isDefault()) return std::nullopt;
    return type.name();
}

std::pair<AttachmentCandidate, QByteArray> readReceiptFile(const QUrl& url, const QString& prefix) {
    const QString path = url.toLocalFile();
    const QFileInfo info(path);
    // The size first, so a file over the limit is never read whole.
    if (info.exists() && info.size() > AttachmentRules::maximumBytes)
        throw TelmoraError::fileTooLarge(AttachmentRules::maximumBytes);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) throw TelmoraError::fileUnreadable();
    QByteArray bytes = file.read(AttachmentRules::maximumBytes + 1);
    if (file.error() != QFileDevice::NoError) throw TelmoraError::fileUnreadable();
    if (bytes.size() > AttachmentRules::maximumBytes) throw TelmoraError::fileTooLarge(AttachmentRules::maximumBytes);

    AttachmentCandidate candidate;
    candidate.fileName = url.fileName();
    candidate.declaredType = declaredType(candidate.fileName);
    candidate.size = bytes.size();
    candidate.prefix = prefix;
    candidate.header = QByteArray(bytes.constData(), std::min<qsizetype>(bytes.size(), AttachmentRules::headerLength));
    candidate.localURL = url;
    return {candidate, bytes};
}

QCoro::Task<void> uploadPickedReceipt(QUrl url, QString userID, Business business, ReceiptsViewModel* viewModel) {
    QPointer<ReceiptsViewModel> model(viewModel);
    const QString prefix = AttachmentRules::receiptsFolder(userID);
    std::optional<std::pair<AttachmentCandidate, QByteArray>> read;
    try {
        read = readReceiptFile(url, prefix);
    } catch (const TelmoraError& error) {
        model->showError(error.userMessage());
        co_return;
    } catch (...) {
        model->showError(TelmoraError::fileUnreadable().userMessage());
        co_return;
    }
    co_await model->upload(std::move(read->first), std::move(read->second), std::move(business), std::move(userID));
}

void importCompleted(const ImportResult& result, const std::optional<Business>& business,
                     const std::optional<QString>& userID, ReceiptsViewModel* viewModel) {
    if (!business || !userID) return;
    if (result.failed) {
        viewModel->showError(L10n::string(QStringLiteral("receipts.uploadFailed")));
        return;
    }
    if (result.files.isEmpty()) return;
    uploadPickedReceipt(result.files.constFirst(), *userID, *business, viewModel);
}

QString suggestedName(const Receipt& receipt) {
    if (receipt.supplierName && !receipt.supplierName->isEmpty())
        return *receipt.supplierName + QLatin1Char('.') + AttachmentRules::fileExtension(receipt.fileName);
    return receipt.fileName;
}

QCoro::Task<void> saveReceiptAs(Receipt receipt, ReceiptsViewModel* viewModel, Downloader download, Saver save) {
    QPointer<ReceiptsViewModel> model(viewModel);
    const std::optional<QUrl> url = model->previewURL();
    if (!url) co_return;
    std::optional<QByteArray> bytes;
    std::exception_ptr failure;
    try {
        bytes = co_await download(*url);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!model) co_return;
    if (!bytes) {
        try {
            std::rethrow_exception(failure);
        } catch (const TelmoraError& error) {
            model->showError(error.userMessage());
        } catch (...) {
            model->showError(L10n::string(QStringLiteral("receipts.saveFailed")));
        }
        co_return;
    }
    if (save(*bytes, suggestedName(receipt))) model->noteSaved();
}

} // namespace ReceiptFiles
