/*
 * Checks how failures during posting become the TelmoraError shown to the user. Server answers are
 * judged by status and then by text, known error types are translated or passed through unchanged,
 * and server refusals meant for the user keep their wording. PostingFailureMapper::map() is called
 * with a status and text or with an exception_ptr, and the two must agree. The last tests cover
 * AccountingError::userMessage(), which turns the engine's English messages into texts from the
 * L10n table.
 */
#include "TelmoraCore/Posting/PostingFailureMapper.h"

#include "TelmoraCore/Domain/L10n.h"
#include "TelmoraCore/Domain/TelmoraConfiguration.h"
#include "TelmoraCore/Posting/BookkeepingPosting.h"
#include "TelmoraCore/Posting/PostingVocabulary.h"

#include <QTest>

#include <stdexcept>

namespace {

// Builds the expected error from the same text table that the application uses, so rewording a
// text does not break the rows. Only the choice of key is tested.
TelmoraError posting(const char* key) {
    return TelmoraError::posting(L10n::string(QString::fromLatin1(key)));
}

// make_exception_ptr stores the error under its static type. Pass the concrete type, since an
// error passed as a base class would be sliced and matched as that base.
template <class E> std::exception_ptr failure(E error) {
    return std::make_exception_ptr(std::move(error));
}

} // namespace

class tst_PostingFailureMapper : public QObject {
    Q_OBJECT

private slots:
    // Statuses 401, 403, 408, 503 and 504 decide the result by themselves. For the others here the
    // text decides, and the order of the text rules matters where a message fits more than one.
    void serverTexts_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<std::optional<QString>>("message");
        QTest::addColumn<TelmoraError>("expected");
        using M = std::optional<QString>;
        // The text would mean a duplicate, but the status wins.
        QTest::newRow("401 whatever the text") << 401 << M("duplicate key") << TelmoraError::sessionExpired();
        QTest::newRow("403") << 403 << M() << TelmoraError::accessDenied();
        QTest::newRow("408") << 408 << M("unbalanced") << posting("posting.error.timeout");
        QTest::newRow("504") << 504 << M() << posting("posting.error.timeout");
        QTest::newRow("503") << 503 << M("duplicate key") << posting("posting.error.serverRetry");
        // Without text the generic message is used, while text that no rule recognises gives the
        // retry message further down.
        QTest::newRow("400 without text") << 400 << M() << posting("posting.error.generic");
        // The mixed case shows that the match ignores upper and lower case.
        QTest::newRow("row-level security")
            << 400 << M("new row violates Row-Level Security policy") << TelmoraError::accessDenied();
        QTest::newRow("permission denied")
            << 400 << M("permission denied for table x") << TelmoraError::accessDenied();
        // The text contains both "unbalanced" and "business", and the imbalance is what the user
        // needs to hear about.
        QTest::newRow("unbalanced before business")
            << 400 << M("Unbalanced voucher for business x") << posting("posting.error.unbalanced");
        QTest::newRow("two lines") << 400 << M("A voucher needs at least two lines")
                                   << posting("posting.error.unbalanced");
        // The duplicate row below has the same status, 409, so only the text can tell the two
        // apart.
        QTest::newRow("foreign key") << 409 << M("violates foreign key constraint")
                                     << posting("posting.error.unknownAccount");
        QTest::newRow("date syntax") << 400 << M("invalid input syntax for type date: \"x\"")
                                     << posting("posting.error.invalidDate");
        QTest::newRow("date out of range")
            << 400 << M("date/time field value out of range") << posting("posting.error.invalidDate");
        // Starts just like the date message above, so the rule for dates has to look at the type
        // name and not only at "invalid input syntax".
        QTest::newRow("numeric syntax is not a date")
            << 400 << M("invalid input syntax for type numeric: \"x\"")
            << posting("posting.error.invalidAmount");
        QTest::newRow("check constraint")
            << 400 << M("violates check constraint") << posting("posting.error.invalidAmount");
        QTest::newRow("duplicate") << 409 << M("duplicate key value violates unique constraint \"x\"")
                                   << posting("posting.error.duplicate");
        QTest::newRow("vat profile") << 400 << M("VAT profile not found")
                                     << posting("posting.error.noMatchingProfile");
        QTest::newRow("business") << 400 << M("Business not found") << posting("posting.error.noBusiness");
        QTest::newRow("unrecognised") << 400 << M("something else") << posting("posting.error.serverRetry");
        // Status 0 must not be taken for a failure of its own, so the text still counts.
        QTest::newRow("status 0 follows the text rules")
            << 0 << M("duplicate key") << posting("posting.error.duplicate");
    }

    void serverTexts() {
        QFETCH(int, status);
        QFETCH(std::optional<QString>, message);
        QFETCH(TelmoraError, expected);
        QCOMPARE(PostingFailureMapper::map(status, message), expected);
        // The same answer wrapped as a thrown server error must give the same result as the direct
        // call.
        QCOMPARE(PostingFailureMapper::map(failure(TelmoraError::server(status, message))), expected);
    }

    void errorKinds_data() {
        QTest::addColumn<std::exception_ptr>("error");
        QTest::addColumn<TelmoraError>("expected");
        // Not being signed in and an expired session lead to the same message.
        QTest::newRow("not authenticated")
            << failure(TelmoraError::notAuthenticated()) << TelmoraError::sessionExpired();
        QTest::newRow("session expired")
            << failure(TelmoraError::sessionExpired()) << TelmoraError::sessionExpired();
        QTest::newRow("network") << failure(TelmoraError::network()) << posting("error.network");
        // A posting to a backend on this machine that does not answer says so, as every screen does.
        const QUrl own = TelmoraConfiguration::builtInSupabaseURL();
        // at() ties the error to an address. With this build's own backend, the expected text is
        // the network error's own message, not the general one in the row above.
        QTest::newRow("network, this build's backend")
            << failure(TelmoraError::network().at(own)) << TelmoraError::posting(TelmoraError::network().at(own).userMessage());
        // A plain 503 becomes the retry message, as in serverTexts_data(). This hint marks the
        // database as unreachable, and the error then passes through with its status, text and
        // address intact.
        const TelmoraError gone = TelmoraError::server(503, QString("The database cannot be reached"),
                                                       QString::fromLatin1(databaseUnreachableHint)).at(own);
        QTest::newRow("the database gone stays") << failure(gone) << gone;
        // This and the following "stays" rows already carry an error fit for the user, so mapping
        // them again would only lose detail.
        QTest::newRow("decoding stays") << failure(TelmoraError::decoding()) << TelmoraError::decoding();
        QTest::newRow("access denied stays")
            << failure(TelmoraError::accessDenied()) << TelmoraError::accessDenied();
        QTest::newRow("posting stays")
            << failure(TelmoraError::posting("Klar text")) << TelmoraError::posting("Klar text");
        QTest::newRow("cancelled stays") << failure(TelmoraError::cancelled()) << TelmoraError::cancelled();
        // The engine's own refusals are translated by their message, using the texts listed in
        // userMessages_data().
        QTest::newRow("accounting error") << failure(AccountingError("A posting must belong to a business"))
                                          << posting("posting.error.noBusiness");
        // The thrown value is the refusal itself, so the mapper has to recognise it by its own
        // type.
        QTest::newRow("read-only refusal") << failure(ReadOnlyBookkeepingRepository::Refusal::postingDisabled)
                                           << posting("posting.error.disabled");
        // The text of an unknown exception is meant for developers and must not reach the user.
        QTest::newRow("anything else")
            << failure(std::runtime_error("boom")) << posting("posting.error.generic");
    }

    void errorKinds() {
        QFETCH(std::exception_ptr, error);
        QFETCH(TelmoraError, expected);
        QCOMPARE(PostingFailureMapper::map(error), expected);
    }

    // Some server texts are already written for the user and must come through word for word, not
    // be replaced by a general message.
    void serverRefusalsPassAsWritten_data() {
        QTest::addColumn<TelmoraError>("error");
        const QString mark = QStringLiteral("telmora.refusal");
        // Carries no mark and still passes unchanged, unlike the unrecognised English text in
        // serverTexts_data().
        QTest::newRow("closed VAT period, unmarked") << TelmoraError::server(
            400, QString("Den här momsperioden är stängd för bokföring (2026-01-01 – 2026-03-31). Välj ett datum i "
                         "en öppen period."));
        // The mark takes precedence over the text rules, so an English word inside the Swedish
        // text does not cause a translation.
        QTest::newRow("marked, with English-looking words")
            << TelmoraError::server(400, QString("Beloppet (amount) måste vara större än noll."), mark);
        QTest::newRow("marked duplicate") << TelmoraError::server(409, QString("Kvittot är redan bokfört."), mark);
    }
    void serverRefusalsPassAsWritten() {
        QFETCH(TelmoraError, error);
        const TelmoraError mapped = PostingFailureMapper::map(failure(error));
        // Dereferencing is valid only because the rows above all have a message. Give new rows one
        // too.
        QCOMPARE(mapped.userMessage(), *error.message());
        QVERIFY(mapped.refusal()); // and so not offered again
    }

    // A posting whose key is still being posted: the server's words, offered again (the retry
    // with the same key gets the first posting's answer once it has ended).
    void aKeyBeingPostedIsOfferedAgain() {
        const QString text = QStringLiteral("Händelsen håller på att sparas. Vänta en stund och försök sedan igen.");
        // Status 409 as in the marked duplicate above, but with retryHint instead of the refusal
        // mark. The text is kept in both cases, and only the hint decides whether the user may try
        // again.
        const TelmoraError mapped =
            PostingFailureMapper::map(failure(TelmoraError::server(409, text, QString(PostingFailureMapper::retryHint))));
        QCOMPARE(mapped.userMessage(), text);
        QVERIFY(!mapped.refusal());
    }

    // Many of these messages are the ones that PostingEngine's tests expect. If the engine's
    // wording changes, the lookup has to follow, or the user gets the generic text.
    void userMessages_data() {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("key"); // empty: the message itself
        QTest::newRow("business") << "A posting must belong to a business"
                                  << "posting.error.noBusiness";
        QTest::newRow("profile") << "A valid VAT profile is required"
                                 << "posting.error.noProfile";
        // The date varies, so the message can only be recognised by its fixed part. The same goes
        // for the profile codes in the rows below.
        QTest::newRow("date") << "Invalid date: 2026-13-01"
                              << "posting.error.invalidDate";
        QTest::newRow("settlement") << "A payment/settlement account is required"
                                    << "posting.error.noPaymentAccount";
        QTest::newRow("exchange rate") << "Exchange rate must be greater than zero"
                                       << "posting.error.invalidExchangeRate";
        QTest::newRow("needs income") << "VAT profile S is a sales profile and requires an incoming payment"
                                      << "posting.error.profileNeedsIncome";
        QTest::newRow("needs expense")
            << "VAT profile P is a purchase profile and requires an outgoing payment"
            << "posting.error.profileNeedsExpense";
        QTest::newRow("category account") << "No category account for VAT profile P"
                                          << "posting.error.noCategoryAccount";
        QTest::newRow("same account") << "The category account and the payment account must differ"
                                      << "posting.error.sameAccount";
        // Zero and negative amounts have nearly the same wording but separate texts, so "Amount
        // must be" is not enough to choose between them.
        QTest::newRow("zero") << "Amount must be greater than zero"
                              << "posting.error.zeroAmount";
        QTest::newRow("negative") << "Amount must be zero or positive"
                                  << "posting.error.negativeAmount";
        // Also contains "VAT profile", like the category account message above, and must not be
        // confused with it.
        QTest::newRow("VAT account") << "VAT profile P lacks an input VAT account"
                                     << "posting.error.missingVatAccount";
        // This and the next two rows share one key, since the user can do nothing about the
        // difference between them.
        QTest::newRow("outside VAT") << "Profile X is outside the VAT system but has a VAT rate"
                                     << "posting.error.invalidProfile";
        QTest::newRow("rate") << "Invalid VAT rate on profile X"
                              << "posting.error.invalidProfile";
        QTest::newRow("ratio") << "Invalid deductible ratio on profile X"
                               << "posting.error.invalidProfile";
        QTest::newRow("two lines") << "A voucher must contain at least two lines"
                                   << "posting.error.unbalanced";
        QTest::newRow("both sides") << "A line cannot be both debit and credit"
                                    << "posting.error.bothSides";
        QTest::newRow("no amount") << "A line must have an amount"
                                   << "posting.error.missingAmount";
        QTest::newRow("no account") << "Every line must reference an account"
                                    << "posting.error.missingAccount";
        QTest::newRow("unbalanced") << "Unbalanced voucher: debit 200.01 does not equal credit 200.0"
                                    << "posting.error.unbalanced";
        // Some messages arrive in Swedish and are still replaced by a text from the table.
        QTest::newRow("Swedish unknown category") << "Okänd kategori"
                                                  << "posting.error.unknownCategory";
        QTest::newRow("category") << "Category does not fit the direction"
                                  << "posting.error.categoryDirection";
        QTest::newRow("momsmall") << "Ingen momsmall matchar"
                                  << "posting.error.noMatchingProfile";
        // Already in Swedish and names the account, so it is shown as it stands.
        QTest::newRow("kontot, unchanged") << "Kontot 1930 saknas"
                                           << "";
        QTest::newRow("anything else") << "Something odd"
                                       << "posting.error.generic";
    }

    void userMessages() {
        QFETCH(QString, message);
        QFETCH(QString, key);
        // An empty key means that the message should come back unchanged.
        const QString expected = key.isEmpty() ? message : L10n::string(key);
        // A key without an entry in the table would come back as the key itself, and the
        // comparison below could then pass without a real text.
        QVERIFY(expected != key); // the table has the text
        QCOMPARE(AccountingError(message).userMessage(), expected);
    }

    // The message alone would give the text for an absent business, but a localized text supplied
    // with the error takes precedence.
    void localizedMessageWins() {
        QCOMPARE(AccountingError("A posting must belong to a business", QString("Egen text")).userMessage(),
                 QString("Egen text"));
    }
};

// Provides a QCoreApplication without a GUI. The .moc include must follow the class, which is
// defined in this .cpp file.
QTEST_GUILESS_MAIN(tst_PostingFailureMapper)
#include "tst_PostingFailureMapper.moc"
