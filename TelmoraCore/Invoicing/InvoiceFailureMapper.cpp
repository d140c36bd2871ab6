/*
 * Turns a caught exception into one Swedish sentence for the user. message() rethrows the
 * exception to learn its type and then goes from the most specific source to the most general: the
 * invoice rules' own text, a refusal carried by the error, known server messages, and last the
 * posting mapper with wording for the current task. pdfMessage() handles one case of its own and
 * leaves the rest to message(). The phrase and prefix tables are built on first use and only read
 * afterwards.
 */
#include "TelmoraCore/Invoicing/InvoiceFailureMapper.h"

#include "TelmoraCore/Domain/L10n.h"
#include "TelmoraCore/Domain/NumberText.h"
#include "TelmoraCore/Domain/TelmoraError.h"
#include "TelmoraCore/Invoicing/InvoiceMath.h"
#include "TelmoraCore/Posting/PostingFailureMapper.h"

#include <QStringList>

namespace InvoiceFailureMapper {

// Phrases must be in lower case, since message() searches for them in the lower-cased text; one
// with a capital would never match. The first hit wins, so a more specific phrase belongs above a
// more general one.
const QList<std::pair<QString, QString>>& serverPhrases() {
    static const QList<std::pair<QString, QString>> phrases{
        {QStringLiteral("already been reversed"), QStringLiteral("Verifikationen är redan rättad.")},
        {QStringLiteral("unbalanced"), QStringLiteral("Verifikationen balanserar inte: debet och kredit måste vara lika.")},
        {QStringLiteral("account is inactive"), QStringLiteral("Ett av kontona är inaktivt.")},
        {QStringLiteral("account does not exist"), QStringLiteral("Ett av kontona finns inte i kontoplanen.")},
        {QStringLiteral("invalid vat profile"), QStringLiteral("Momsmallen gäller inte för företaget.")},
        {QStringLiteral("not authorized"), QStringLiteral("Du har inte behörighet till företaget.")},
    };
    return phrases;
}

// Matched with capitals and only at the start of the message. A hit shows the whole server
// message, so a prefix added here should begin Swedish sentences only.
const QStringList& passThroughPrefixes() {
    static const QStringList prefixes{
        QStringLiteral("Den här momsperioden"), QStringLiteral("Momsperioden"), QStringLiteral("Räkenskapsåret"),
        QStringLiteral("Bokförda"), QStringLiteral("Gör bokslut"), QStringLiteral("Fakturan"),
        QStringLiteral("Endast"),
    };
    return prefixes;
}

namespace {

// The payment of a line whose rate no Swedish sales profile has: the server names the rate.
std::optional<QString> noSalesProfile(const QString& lower) {
    static const QString phrase = QStringLiteral("no sales profile for the vat rate ");
    const qsizetype at = lower.indexOf(phrase);
    if (at < 0)
        return std::nullopt;
    // Everything after the phrase must read as one number. A message ending in 0.07 gives "7 %" in
    // the sentence; if the rest is no number, the result is empty and message() goes on to the
    // phrase table.
    const std::optional<double> rate = NumberText::parseDouble(lower.mid(at + phrase.size()).trimmed());
    if (!rate)
        return std::nullopt;
    return QStringLiteral("Fakturan kan inte bokföras: ingen momsmall passar en försäljning i Sverige med %1 moms.")
        .arg(InvoiceMath::formatVatRate(*rate));
}

using L10n::invoicingText;

PostingFailureMapper::Wording wording(Task task) {
    // These starting values apply to a task without a case below: the load text, with the timeout
    // text of a writing task.
    const char* key = "error.load";
    bool writes = true;
    switch (task) {
    case Task::load: key = "error.load"; writes = false; break;
    case Task::detail: key = "error.detail"; writes = false; break;
    case Task::pdf: key = "error.pdf"; writes = false; break;
    case Task::saveDraft: key = "error.saveDraft"; break;
    case Task::send: key = "error.send"; break;
    case Task::pay: key = "error.pay"; break;
    case Task::deleteDraft: key = "error.deleteDraft"; break;
    }
    PostingFailureMapper::Wording words = PostingFailureMapper::Wording::of(invoicingText(key));
    // A write that timed out may still have been carried out by the server, so the writing tasks
    // get a timeout text of their own. The three reading tasks keep the one that Wording::of()
    // gives.
    if (writes)
        words.timeout = invoicingText("error.timeout");
    return words;
}

} // namespace

// The pointer must hold an exception, since rethrowing a null one is undefined.
QString message(std::exception_ptr error, Task task) {
    try {
        std::rethrow_exception(error);
    } catch (const InvoiceError& failure) {
        return failure.message();
    } catch (const TelmoraError& failure) {
        // Asked before the kind of error is looked at, so a refusal's text wins over the tables
        // below.
        if (const std::optional<QString> refused = failure.refusal())
            return *refused;
        const bool server = failure.kind() == TelmoraError::Kind::server;
        // Messages with a status of 500 or above are not searched. Those, and server errors
        // without a message, go on to the posting mapper.
        if (server && failure.message() && failure.status() <= 499) {
            const QString& text = *failure.message();
            const QString lower = text.toLower();
            if (const std::optional<QString> sentence = noSalesProfile(lower))
                return *sentence;
            for (const auto& [phrase, sentence] : serverPhrases()) {
                if (lower.contains(phrase))
                    return sentence;
            }
            for (const QString& prefix : passThroughPrefixes()) {
                if (text.startsWith(prefix))
                    return text;
            }
        } else if (!server && failure.kind() != TelmoraError::Kind::rejectedPayload) {
            // Failures from outside the server use their own text, except rejectedPayload, which
            // joins the unmatched server errors in the posting mapper below.
            return failure.userMessage();
        }
        return PostingFailureMapper::map(std::current_exception(), wording(task)).userMessage();
    } catch (...) {
        return L10n::string(QStringLiteral("error.network"));
    }
}

QString pdfMessage(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const TelmoraError& failure) {
        if (failure.kind() == TelmoraError::Kind::server && failure.status() == 404)
            return QStringLiteral("Fakturans PDF finns inte längre i lagringen och kan inte visas.");
    } catch (...) {
    }
    // Reached for other errors, including server errors with a status other than 404. The handlers
    // above return nothing for them, and message() rethrows the same pointer to sort them.
    return message(error, Task::pdf);
}

} // namespace InvoiceFailureMapper
