/*
 * Turns a failed request into one Swedish sentence and tells whether the failure means a lost
 * sign-in. userMessage picks the sentence by the exception's dynamic type and, for some server
 * errors, passes the server's text to serverMessage, which translates known English phrases and
 * lets short Swedish refusals through. The overloads for exception_ptr rethrow to recover that
 * type and then hand over to the ones for std::exception.
 */
#include "TelmoraCore/Domain/BookkeepingDatabaseError.h"

#include "TelmoraCore/Domain/L10n.h"
#include "TelmoraCore/Domain/TelmoraError.h"
#include "TelmoraCore/Domain/TextMetrics.h"
#include "TelmoraCore/Domain/VatPeriodRefusal.h"

#include <array>
#include <utility>

namespace BookkeepingDatabaseError {

namespace {

QString genericServerText() {
    return L10n::string(QStringLiteral("error.server"));
}

// Checked in this order: the first phrase found decides.
const std::array<std::pair<const char*, const char*>, 11>& phrases() {
    // Phrases must be in lower case, as they are sought in a lowered text. The array size must
    // equal the number of rows: a spare row would hold null pointers, and the empty phrase made
    // from them is found in every text.
    static const std::array<std::pair<const char*, const char*>, 11> table{{
        {"already been reversed", "Verifikationen är redan rättad."},
        {"voucher not found", "Verifikationen finns inte längre."},
        {"voucher does not exist", "Verifikationen finns inte längre."},
        {"unbalanced", "Verifikationen balanserar inte: debet och kredit måste vara lika."},
        {"at least two lines", "En verifikation måste ha minst två konteringsrader."},
        {"account is inactive", "Ett av kontona är inaktivt."},
        {"account does not exist", "Ett av kontona finns inte i kontoplanen."},
        {"account belongs to another business", "Ett av kontona tillhör ett annat företag."},
        {"invalid vat profile", "Momsmallen gäller inte för företaget."},
        {"vat period not found", "Momsperioden finns inte."},
        {"not authorized", "Du har inte behörighet till företaget."},
    }};
    return table;
}

// Beginnings of the server's own Swedish refusals (case-sensitive).
constexpr std::array<const char*, 5> swedishPrefixes{
    "Den här momsperioden är stängd", "Momsperioden", "Räkenskapsåret", "Bokförda", "Gör bokslut",
};

// Longer texts are not shown: a Swedish-looking text that long is not a refusal meant for the user.
constexpr qsizetype maximumOwnMessageLength = 299;

} // namespace

std::optional<QString> serverMessage(const QString& text) {
    const QString lower = text.toLower();
    for (const auto& [phrase, swedish] : phrases()) {
        if (lower.contains(QString::fromUtf8(phrase)))
            return QString::fromUtf8(swedish);
    }
    // Compared with the text as received, not the lowered copy. The first fitting prefix settles
    // the answer: 299 characters are passed on, 300 give none, and userMessage then falls back to
    // the generic text.
    for (const char* prefix : swedishPrefixes) {
        if (text.startsWith(QString::fromUtf8(prefix)))
            return TextMetrics::characterCount(text) <= maximumOwnMessageLength ? std::optional<QString>(text)
                                                                                : std::nullopt;
    }
    return std::nullopt;
}

QString userMessage(const std::exception& error) {
    if (const auto* refusal = dynamic_cast<const VatPeriodRefusal*>(&error))
        return refusal->message;
    if (const auto* telmora = dynamic_cast<const TelmoraError*>(&error)) {
        if (const std::optional<QString> refused = telmora->refusal())
            return *refused;
        const qint64 status = telmora->status();
        // Only these statuses have their text translated: a 400 with "Voucher not found" becomes
        // "Verifikationen finns inte längre.", and a 409 with an unknown text becomes the generic
        // one. A 401, a 403 or a 500 skips this and gets the error's own userMessage below.
        if (telmora->kind() == TelmoraError::Kind::server && status >= 400 && status <= 499 &&
            status != 401 && status != 403 && telmora->message())
            return serverMessage(*telmora->message()).value_or(genericServerText());
        return telmora->userMessage();
    }
    return genericServerText();
}

QString userMessage(const std::exception_ptr& error) {
    // Rethrowing a null exception_ptr is undefined, so it has to be caught here first.
    if (!error)
        return genericServerText();
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return userMessage(e);
    } catch (...) {
        return genericServerText();
    }
}

bool isUnauthorized(const std::exception& error) {
    const auto* telmora = dynamic_cast<const TelmoraError*>(&error);
    if (!telmora)
        return false;
    switch (telmora->kind()) {
    case TelmoraError::Kind::server:
        // The status counts only for server errors; the two kinds below mean a lost sign-in
        // whatever their status.
        return telmora->status() == 401;
    case TelmoraError::Kind::notAuthenticated:
    case TelmoraError::Kind::sessionExpired:
        return true;
    default:
        return false;
    }
}

bool isUnauthorized(const std::exception_ptr& error) {
    if (!error)
        return false;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return isUnauthorized(e);
    } catch (...) {
        return false;
    }
}

} // namespace BookkeepingDatabaseError
