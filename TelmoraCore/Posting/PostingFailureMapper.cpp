/*
 * Turns failures into localized errors by searching a lowercased message for known fragments,
 * where the first match decides. `AccountingError::userMessage` does this for bookkeeping rules,
 * and the status overload of `map` does it for server answers after looking at the status code.
 * The exception overload sorts by type and hands most server errors on to the status overload.
 * Fragments must be lowercase, and a specific one must come before a broader one that matches the
 * same text.
 */
#include "TelmoraCore/Posting/PostingFailureMapper.h"

#include "TelmoraCore/Domain/L10n.h"
#include "TelmoraCore/Posting/BookkeepingPosting.h"
#include "TelmoraCore/Posting/PostingVocabulary.h"

#include <initializer_list>

namespace {

TelmoraError posting(const char* key) {
    return TelmoraError::posting(L10n::string(QString::fromLatin1(key)));
}

bool containsAny(const QString& text, std::initializer_list<const char*> fragments) {
    for (const char* fragment : fragments)
        if (text.contains(QString::fromUtf8(fragment)))
            return true;
    return false;
}

} // namespace

// A text supplied when the error was thrown wins and skips the search, so such a message need not
// match any rule.
QString AccountingError::userMessage() const {
    if (localizedMessage)
        return *localizedMessage;
    struct Rule {
        std::initializer_list<const char*> fragments;
        const char* key; // nullptr: the message itself
    };
    // Order carries meaning. "Exchange rate must be greater than zero" also contains the fragment
    // for a zero amount, and "No category account…" also contains "category"; each gets the right
    // text only because its own rule comes first.
    static const Rule rules[] = {
        {{"must belong to a business"}, "posting.error.noBusiness"},
        {{"valid vat profile"}, "posting.error.noProfile"},
        {{"invalid date"}, "posting.error.invalidDate"},
        {{"settlement account"}, "posting.error.noPaymentAccount"},
        {{"exchange rate"}, "posting.error.invalidExchangeRate"},
        {{"requires an incoming payment"}, "posting.error.profileNeedsIncome"},
        {{"requires an outgoing payment"}, "posting.error.profileNeedsExpense"},
        {{"no category account"}, "posting.error.noCategoryAccount"},
        {{"must differ"}, "posting.error.sameAccount"},
        {{"greater than zero"}, "posting.error.zeroAmount"},
        {{"zero or positive", "negative"}, "posting.error.negativeAmount"},
        {{"output vat account", "input vat account"}, "posting.error.missingVatAccount"},
        {{"outside the vat system", "invalid vat rate", "deductible ratio"}, "posting.error.invalidProfile"},
        {{"at least two lines"}, "posting.error.unbalanced"},
        {{"both debit and credit"}, "posting.error.bothSides"},
        {{"must have an amount"}, "posting.error.missingAmount"},
        {{"reference an account"}, "posting.error.missingAccount"},
        {{"unbalanced"}, "posting.error.unbalanced"},
        {{"unknown category", "okänd kategori"}, "posting.error.unknownCategory"},
        {{"category"}, "posting.error.categoryDirection"},
        {{"momsmall"}, "posting.error.noMatchingProfile"},
        {{"kontot"}, nullptr},
    };
    const QString lowered = message.toLower();
    for (const Rule& rule : rules)
        if (containsAny(lowered, rule.fragments))
            return rule.key ? L10n::string(QString::fromLatin1(rule.key)) : message;
    return L10n::string(QStringLiteral("posting.error.generic"));
}

namespace PostingFailureMapper {

// The values fill `failed`, `generic`, `timeout` and `duplicate` by position. All four are
// strings, so a swapped pair would compile and show the wrong sentence.
Wording Wording::posting() {
    return {L10n::string(QStringLiteral("posting.error.serverRetry")), L10n::string(QStringLiteral("posting.error.generic")),
            L10n::string(QStringLiteral("posting.error.timeout")), L10n::string(QStringLiteral("posting.error.duplicate"))};
}

TelmoraError map(int status, const std::optional<QString>& message) { return map(status, message, Wording::posting()); }

TelmoraError map(std::exception_ptr error) { return map(std::move(error), Wording::posting()); }

TelmoraError map(int status, const std::optional<QString>& message, const Wording& wording) {
    const TelmoraError server = TelmoraError::server(status, message);
    // Comes before the status tests so that a refusal worded for the user is kept even when its
    // status is one handled below.
    if (server.refusal())
        return server;
    if (status == 401)
        return TelmoraError::sessionExpired();
    if (status == 403)
        return TelmoraError::accessDenied();
    // Must precede the test for 500 and above, which would take 504 as a plain failure and lose
    // the hint that the action may have happened.
    if (status == 408 || status == 504)
        return TelmoraError::posting(wording.timeout);
    if (status >= 500)
        return TelmoraError::posting(wording.failed);
    // No text at all gives `generic`, while a text that matches nothing below ends in `failed`.
    if (!message)
        return TelmoraError::posting(wording.generic);
    const QString text = message->toLower();
    if (containsAny(text, {"row-level security", "permission denied", "insufficient privilege"}))
        return TelmoraError::accessDenied();
    if (containsAny(text, {"unbalanced", "at least two lines"}))
        return posting("posting.error.unbalanced");
    if (text.contains(QLatin1String("foreign key")))
        return posting("posting.error.unknownAccount");
    // Both conditions are needed: "invalid input syntax" alone can also concern a number, which
    // the amount rule below is meant to catch.
    if (text.contains(QLatin1String("date")) && containsAny(text, {"invalid input syntax", "out of range"}))
        return posting("posting.error.invalidDate");
    if (containsAny(text, {"amount", "check constraint", "numeric"}))
        return posting("posting.error.invalidAmount");
    if (containsAny(text, {"duplicate key", "unique constraint"}))
        return TelmoraError::posting(wording.duplicate);
    if (containsAny(text, {"momsmall", "vat profile", "vat_profile"}))
        return posting("posting.error.noMatchingProfile");
    if (text.contains(QLatin1String("business")))
        return posting("posting.error.noBusiness");
    return TelmoraError::posting(wording.failed);
}

// `error` must hold an exception, since rethrowing a null pointer is undefined.
TelmoraError map(std::exception_ptr error, const Wording& wording) {
    try {
        std::rethrow_exception(error);
    } catch (const TelmoraError& failure) {
        switch (failure.kind()) {
        case TelmoraError::Kind::server:
            // The hint has to be read here: the status overload receives only status and message,
            // so a retry answer sent through it would lose its mark and could not be recognized
            // for resending.
            if (failure.refusal() || failure.hint() == QLatin1String(retryHint) || failure.databaseUnreachable())
                return failure;
            return map(static_cast<int>(failure.status()), failure.message(), wording);
        case TelmoraError::Kind::notAuthenticated:
        case TelmoraError::Kind::sessionExpired:
            return TelmoraError::sessionExpired();
        case TelmoraError::Kind::network:
            // Keeps the network error's own sentence but changes its kind to a posting error.
            return TelmoraError::posting(failure.userMessage());
        default:
            // Errors of the remaining kinds are passed on unchanged.
            return failure;
        }
    } catch (const AccountingError& failure) {
        return TelmoraError::posting(failure.userMessage());
    } catch (const ReadOnlyBookkeepingRepository::Refusal&) {
        return posting("posting.error.disabled");
    } catch (...) {
        return TelmoraError::posting(wording.generic);
    }
}

} // namespace PostingFailureMapper
