/*
 * Runs two file flows that report problems through the view model. For an upload,
 * importCompleted() filters the importer's result, and uploadPickedReceipt() reads the file under
 * a size limit and passes candidate and bytes on. For a save, saveReceiptAs() downloads the
 * selected receipt, renewing a refused link at most once, and gives the saver the bytes with a
 * cleaned name. Both coroutines hold the view model through a QPointer, and the save checks it
 * after each wait.
 */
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
    // The file may have grown since the size check. One byte beyond the limit is enough to tell:
    // exactly the maximum passes, maximum + 1 throws.
    QByteArray bytes = file.read(AttachmentRules::maximumBytes + 1);
    // read() returns what it got before an error, so a partial file would otherwise pass as whole.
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

// The parameters are values so that they live in the coroutine's frame. The read runs within the
// call, before the first suspension, so viewModel must be valid on entry.
QCoro::Task<void> uploadPickedReceipt(QUrl url, QString userID, Business business, ReceiptsViewModel* viewModel) {
    QPointer<ReceiptsViewModel> model(viewModel);
    const QString prefix = AttachmentRules::receiptsFolder(userID);
    std::optional<std::pair<AttachmentCandidate, QByteArray>> read;
    try {
        read = readReceiptFile(url, prefix);
    } catch (const TelmoraError& error) {
        model->showUploadError(error.userMessage());
        co_return;
    } catch (...) {
        model->showUploadError(TelmoraError::fileUnreadable().userMessage());
        co_return;
    }
    co_await model->upload(std::move(read->first), std::move(read->second), std::move(business), std::move(userID));
}

void importCompleted(const ImportResult& result, const std::optional<Business>& business,
                     const std::optional<QString>& userID, ReceiptsViewModel* viewModel) {
    if (!business || !userID) return;
    if (result.failed) {
        viewModel->showUploadError(L10n::string(QStringLiteral("receipts.uploadFailed")));
        return;
    }
    // No file means the user cancelled. Of several files only the first is uploaded.
    if (result.files.isEmpty()) return;
    uploadPickedReceipt(result.files.constFirst(), *userID, *business, viewModel);
}

namespace {

// A name the save panel can take as it is: no folder separators, NUL or control characters,
// and no leading dots (a hidden file, or a way up out of the folder).
QString cleanedFileName(const QString& name) {
    QString cleaned;
    cleaned.reserve(name.size());
    for (const QChar c : name) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.category() == QChar::Other_Control) continue;
        cleaned.append(c);
    }
    // Trimming again after each dot also uncovers dots behind spaces. " ../.bashrc" has lost its
    // slash by now and ends as "bashrc"; a name of dots alone ends empty, which suggestedName()
    // handles.
    cleaned = cleaned.trimmed();
    while (cleaned.startsWith(QLatin1Char('.'))) cleaned = cleaned.mid(1).trimmed();
    return cleaned;
}

// The message for a download that failed even with a fresh link.
QString downloadFailure(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const TelmoraError& error) {
        // This has to come before the wider test below: 404 says the file is missing, 403 that
        // saving failed, and 503 keeps the error's own message.
        if (error.kind() == TelmoraError::Kind::server && error.status() == 404)
            return L10n::string(QStringLiteral("receipts.missingFile"));
        if (error.kind() == TelmoraError::Kind::server && error.status() < 500)
            return L10n::string(QStringLiteral("receipts.saveFailed"));
        return error.userMessage();
    } catch (...) {
        return L10n::string(QStringLiteral("receipts.saveFailed"));
    }
}

// A signed link the server no longer accepts (it expired while the receipt was open).
bool isRefusedLink(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const TelmoraError& error) {
        // A 403 is worth a new link; a 404 is not, because the file itself is missing, nor is a
        // 5xx answer.
        return error.kind() == TelmoraError::Kind::server && error.status() >= 400 && error.status() < 500 &&
               error.status() != 404;
    } catch (...) {
        return false;
    }
}

} // namespace

QString suggestedName(const Receipt& receipt) {
    const QString extension = AttachmentRules::fileExtension(cleanedFileName(receipt.fileName));
    const bool named = receipt.supplierName && !receipt.supplierName->trimmed().isEmpty();
    QString name = named ? cleanedFileName(*receipt.supplierName) : cleanedFileName(receipt.fileName);
    // The stored file name already carries its extension. A supplier "North/South" with extension
    // pdf gives "NorthSouth.pdf"; one named "..." is cleaned to nothing and gives "kvitto.pdf".
    if (named && !name.isEmpty() && !extension.isEmpty()) name += QLatin1Char('.') + extension;
    if (!name.isEmpty()) return name;
    return extension.isEmpty() ? QStringLiteral("kvitto") : QStringLiteral("kvitto.") + extension;
}

QCoro::Task<void> saveReceiptAs(Receipt receipt, ReceiptsViewModel* viewModel, Downloader download, Saver save) {
    QPointer<ReceiptsViewModel> model(viewModel);
    std::optional<QUrl> url = model->previewURL();
    if (!url) co_return;
    std::optional<QByteArray> bytes;
    std::exception_ptr failure;
    // A 403 on the first download leads to a new link and a second try; a 500 ends the loop.
    // Leaving it without bytes means failure is set, which downloadFailure() needs, as rethrowing
    // a null pointer is undefined.
    for (int attempt = 0; attempt < 2 && !bytes; ++attempt) {
        if (attempt == 1) {
            // The link expired while the receipt was open: sign a fresh one, once.
            if (!isRefusedLink(failure)) break;
            co_await model->loadPreview();
            if (!model) co_return;
            url = model->previewURL();
            // The selection may have changed during the wait, and the link would then belong to
            // another receipt.
            if (!url || !model->isSelected(receipt.id)) co_return;
            failure = nullptr;
        }
        try {
            bytes = co_await download(*url);
        } catch (...) {
            // Kept for the next pass, because co_await is not allowed inside a catch block.
            failure = std::current_exception();
        }
        if (!model) co_return;
    }
    if (!bytes) {
        model->showError(downloadFailure(failure));
        co_return;
    }
    switch (save(*bytes, suggestedName(receipt))) {
    case SaveOutcome::saved: model->noteSaved(); break;
    case SaveOutcome::failed: model->noteSaveFailed(); break;
    case SaveOutcome::cancelled: break;
    }
}

} // namespace ReceiptFiles
