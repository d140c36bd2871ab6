#pragma once

#include "Telmora/Shell/SharedViews.h"
#include "TelmoraCore/Domain/Business.h"
#include "TelmoraCore/Domain/Receipt.h"
#include "TelmoraCore/Receipts/AttachmentRules.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>
#include <utility>

class ReceiptsViewModel;
class QWidget;

// The receipts screen's two file flows: a picked file read into an upload candidate and handed
// to the view model, and the stored file downloaded and written where the user chooses.
namespace ReceiptFiles {

// The MIME type the system gives the name's extension; none when it knows none.
std::optional<QString> declaredType(const QString& fileName);
// The file's candidate and bytes; fileTooLarge before a larger file is read, fileUnreadable
// when it cannot be read.
std::pair<AttachmentCandidate, QByteArray> readReceiptFile(const QUrl& url, const QString& prefix);
// Reads the file and uploads it; every failure ends in the view model's error message.
QCoro::Task<void> uploadPickedReceipt(QUrl url, QString userID, Business business, ReceiptsViewModel* viewModel);

// What the importer handed back: a file, nothing (cancelled), or a failure.
struct ImportResult {
    QList<QUrl> files;
    bool failed = false;
};
// Import completion: needs a loaded business and a signed-in user, else does nothing.
void importCompleted(const ImportResult& result, const std::optional<Business>& business,
                     const std::optional<QString>& userID, ReceiptsViewModel* viewModel);

// "<supplier>.<extension>" when the supplier is named, else the stored file name; cleaned of
// folder separators, control characters and leading dots, "kvitto.<extension>" when nothing
// is left.
QString suggestedName(const Receipt& receipt);

using Downloader = std::function<QCoro::Task<QByteArray>(QUrl)>;
using Saver = std::function<SaveOutcome(const QByteArray&, const QString&)>;
// Downloads the selected receipt's file through its signed link and offers it to the saver.
// Nothing without a link. A link the server refuses is signed anew once before the download
// fails; a failed write says so and takes back an earlier "saved".
QCoro::Task<void> saveReceiptAs(Receipt receipt, ReceiptsViewModel* viewModel, Downloader download, Saver save);

} // namespace ReceiptFiles
