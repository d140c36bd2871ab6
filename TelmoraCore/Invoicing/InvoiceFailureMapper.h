#pragma once

#include <QList>
#include <QString>
#include <exception>
#include <utility>

// The one Swedish sentence the invoicing screens show for any failure. Refusals of the
// invoice rules and the repository pass word for word; a few known English server texts are
// translated, the backend's own Swedish sentences pass unchanged, and the rest follows the
// application's error texts and the posting failure texts, in words of the invoicing action.
namespace InvoiceFailureMapper {

// (phrase in the lower-cased server message, sentence), tested in order.
const QList<std::pair<QString, QString>>& serverPhrases();
// Beginnings of server messages already written in Swedish, compared as written.
const QStringList& passThroughPrefixes();

// What the screen was doing: a failure the server gave no usable reason for names it.
enum class Task { load, detail, saveDraft, send, pay, deleteDraft, pdf };

QString message(std::exception_ptr error, Task task);
// The same for fetching a sent invoice's stored PDF; a file no longer in storage says so.
QString pdfMessage(std::exception_ptr error);

} // namespace InvoiceFailureMapper
