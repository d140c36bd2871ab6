// telmora-test: backend
// The server function that posts a business event: it books the transaction, its voucher
// with the next number of the series and the lines in one step, and refuses each bad input
// with a Swedish text shown to the user as written (or one the client's failure mapper
// recognises), leaving nothing behind.
#include "support/BackendSql.h"
#include "support/VoucherFixtures.h"

#include "TelmoraCore/Domain/L10n.h"
#include "TelmoraCore/Posting/PostingFailureMapper.h"
#include "TelmoraCore/Posting/PostingRequest.h"
#include "TelmoraCore/Posting/PostingVocabulary.h"

#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QTest>

#include <functional>
#include <optional>
#include <stdexcept>
#include <thread>

using BackendSql::execAs;
using BackendSql::literal;

namespace {

// A posting as the client sends it; the lines are encoded when the call is built.
struct Posting {
    // The arguments of the server function by name, except _lines, which is added when the call is
    // made.
    JSONValue::Object params;
    QList<DraftVoucherLine> lines;
    // When set, this is sent as _lines in place of the encoded lines. It lets a row send what
    // DraftVoucherLine cannot express, such as an object instead of a list or an amount as text.
    std::optional<JSONValue> rawLines;
};
using Change = std::function<void(Posting&)>;

// The primary message of a PostgreSQL error as the gateway passes it on.
QString primaryMessage(const QString& what)
{
    // Cuts out what stands between "ERROR:" and the end of that line, so "ERROR:  Kvittot är redan
    // bokfört." followed by a HINT line gives "Kvittot är redan bokfört.". Without the marker the
    // first line of the whole text is used.
    QString text = what;
    const int start = text.indexOf(QLatin1String("ERROR:"));
    // The 6 is the length of "ERROR:"; the spaces after it go with the trim below.
    if (start >= 0)
        text = text.mid(start + 6);
    return text.section(QLatin1Char('\n'), 0, 0).trimmed();
}

} // namespace

// Lets a test data column hold a Change. The macro has to stand at global scope, outside the
// unnamed namespace that declares the type.
Q_DECLARE_METATYPE(Change)

class tst_PostBookkeepingTransaction : public QObject {
    Q_OBJECT

    std::optional<TestBackend> backend;
    // Postings are made for a; b is the outsider whose rows and login must give no access to them.
    BackendSql::Owner a, b;
    QHash<QString, QString> ids; // "5420", "B5420", "SE_PURCHASE_25", ... of both businesses

    // Looks the account up as the owner's own user. With no matching row both value(0) calls fall
    // back to an empty string, which initTestCase turns into a failure.
    QString account(const BackendSql::Owner& owner, const QString& number) const
    {
        return execAs(*backend, owner.userID,
                      QStringLiteral("select id from accounts where business_id = %1 and account_number = %2")
                          .arg(literal(owner.businessID), literal(number)))
            .value(0)
            .value(0);
    }

    QString profile(const BackendSql::Owner& owner, const QString& code) const
    {
        return execAs(*backend, owner.userID,
                      QStringLiteral("select id from vat_profiles where business_id = %1 and code = %2")
                          .arg(literal(owner.businessID), literal(code)))
            .value(0)
            .value(0);
    }

    // A software purchase of 100 kr with 25 % VAT, paid from the bank account.
    Posting softwarePurchase(const BackendSql::Owner& owner, const QString& description = "Programvara") const
    {
        // Any owner other than a gets the "B" keys, so this builds correct postings for a and b
        // only. The concurrency test, which has a third owner, replaces the IDs itself.
        const QString prefix = owner.businessID == a.businessID ? QString() : QStringLiteral("B");
        const QString vat = ids.value(prefix + "SE_PURCHASE_25");
        Posting posting;
        // Each line gives account, debit, credit, VAT amount, VAT profile and description. Debits
        // of 80 + 20 meet the credit of 100, and the VAT line carries its 20 both as debit and as
        // VAT amount. The data rows change these lines by position, so their order must stay.
        posting.lines = {{ids.value(prefix + "5420"), 80, 0, 0, vat, description},
                         {ids.value(prefix + "2641"), 20, 0, 20, vat, description},
                         {ids.value(prefix + "1930"), 0, 100, 0, std::nullopt, description}};
        // The event's own amounts agree with the lines: net 80 plus VAT 20 is gross 100. A data
        // row that changes one argument therefore breaks one thing at a time.
        posting.params = {{"_business_id", JSONValue::string(owner.businessID)},
                          {"_date", JSONValue::string("2026-03-15")},
                          {"_description", JSONValue::string(description)},
                          {"_direction", JSONValue::string("money_out")},
                          {"_gross", JSONValue::number(100)},
                          {"_net", JSONValue::number(80)},
                          {"_vat", JSONValue::number(20)},
                          {"_vat_profile_id", JSONValue::string(vat)},
                          {"_payment_account_id", JSONValue::string(ids.value(prefix + "1930"))},
                          {"_category_account_id", JSONValue::string(ids.value(prefix + "5420"))},
                          {"_transaction_type", JSONValue::string("software")},
                          {"_currency", JSONValue::string("SEK")},
                          {"_exchange_rate", JSONValue::number(1.0)}};
        return posting;
    }

    // Calls the function directly in SQL as the given user, and a refusal comes out as an
    // exception. The posting is taken by value, so adding _lines does not touch the caller's copy.
    QJsonObject post(const QString& userID, Posting posting) const
    {
        JSONValue::Array lines;
        for (const DraftVoucherLine& line : posting.lines)
            lines << line.rpcObject();
        posting.params.insert("_lines", posting.rawLines.value_or(JSONValue::array(lines)));
        const QString answer =
            execAs(*backend, userID, BackendSql::functionCall("post_bookkeeping_transaction", posting.params))
                .value(0)
                .value(0);
        // Text that is not a JSON object becomes an empty object here, so callers that need the
        // identifiers have to check that they are not empty.
        return QJsonDocument::fromJson(answer.toUtf8()).object();
    }

    // What a business has booked, and the last voucher number handed out.
    QStringList ledgerState(const BackendSql::Owner& owner) const
    {
        // Returns one row of five texts, so two states can be compared as a whole. Index 3 is the
        // last voucher number, 0 when the business has no series yet. Receipts are joined as ID
        // and status in ID order, which makes a changed status visible and keeps the text the same
        // from one call to the next.
        return backend
            ->exec(QStringLiteral("select (select count(*) from bookkeeping_transactions where business_id = $1), "
                                  "(select count(*) from vouchers where business_id = $1), "
                                  "(select count(*) from voucher_lines where business_id = $1), "
                                  "(select coalesce(max(last_number), 0) from voucher_number_series where business_id = $1), "
                                  "(select string_agg(id || status, ',' order by id) from kvitton where business_id = $1)"),
                   {owner.businessID})
            .value(0);
    }

private slots:
    // The order matters: accounts and VAT profiles are looked up first, because templateOf reads
    // their IDs from the hash. If a check fails here, Qt Test runs none of the tests.
    void initTestCase()
    {
        backend.emplace();
        a = BackendSql::createOwner(*backend, QStringLiteral("post-a"));
        b = BackendSql::createOwner(*backend, QStringLiteral("post-b"));
        for (const QString& number : QStringList{"1930", "2641", "5420"}) {
            ids.insert(number, account(a, number));
            ids.insert("B" + number, account(b, number));
        }
        ids.insert("SE_PURCHASE_25", profile(a, "SE_PURCHASE_25"));
        ids.insert("BSE_PURCHASE_25", profile(b, "SE_PURCHASE_25"));
        // A real account of a's own business that is only switched off, so a refusal of it can
        // come from nothing but its active flag.
        ids.insert("inactive", execAs(*backend, a.userID,
                                      QStringLiteral("insert into accounts (business_id, account_number, name, "
                                                     "account_type, account_class, active) values (%1, '5421', "
                                                     "'Gammalt konto', 'expense', 5, false) returning id")
                                          .arg(literal(a.businessID)))
                                   .value(0).value(0));
        const auto receipt = [&](const BackendSql::Owner& owner) {
            return execAs(*backend, owner.userID,
                          QStringLiteral("insert into kvitton (business_id, file_name, storage_path, uploaded_by) "
                                         "values (%1, 'kvitto.pdf', %2, %3) returning id")
                              .arg(literal(owner.businessID), literal(owner.userID + "/kvitto.pdf"),
                                   literal(owner.userID)))
                .value(0).value(0);
        };
        // Booked the one way a receipt is booked.
        const QString booked = VoucherFixtures::readyReceipt(*backend, a);
        // Leaves a receipt of a's that is already booked, which the "booked receipt" row tries to
        // book again.
        VoucherFixtures::bookReceipt(*backend, a, booked);
        ids.insert("receipt", booked);
        ids.insert("otherReceipt", receipt(a));
        ids.insert("Breceipt", receipt(b));
        // The template starts and is next due on 2026-03-15, the date that the occurrence tests
        // book.
        const auto templateOf = [&](const BackendSql::Owner& owner, const QString& prefix) {
            return execAs(*backend, owner.userID,
                          QStringLiteral("insert into recurring_transactions (business_id, description, vat_profile_id, "
                                         "category_account_id, payment_account_id, start_date, next_execution_date) "
                                         "values (%1, 'Licens', %2, %3, %4, '2026-03-15', '2026-03-15') returning id")
                              .arg(literal(owner.businessID), literal(ids.value(prefix + "SE_PURCHASE_25")),
                                   literal(ids.value(prefix + "5420")), literal(ids.value(prefix + "1930"))))
                .value(0).value(0);
        };
        ids.insert("template", templateOf(a, ""));
        ids.insert("Btemplate", templateOf(b, "B"));
        // The hash gives an empty string for a missing row, and an empty ID would make later rows
        // fail, or be refused, for the wrong reason. The failure names the key.
        for (const QString& key : ids.keys())
            QVERIFY2(!ids.value(key).isEmpty(), qPrintable(key));
    }

    void booksTheEventWithItsVoucherAndLines()
    {
        // Needed for the last number handed out, since the setup may already have used numbers of
        // the series.
        const QStringList before = ledgerState(a);
        const QJsonObject answer = post(a.userID, softwarePurchase(a, "Licens mars"));
        const QString transactionID = answer.value("transaction_id").toString();
        const QString voucherID = answer.value("voucher_id").toString();
        QVERIFY(!transactionID.isEmpty());
        QVERIFY(!voucherID.isEmpty());

        // Read back as the user, so this also shows that the owner can see the booked row.
        const QStringList transaction = execAs(*backend, a.userID,
            QStringLiteral("select transaction_date, transaction_type, direction, gross_amount, net_amount, vat_amount, "
                           "currency, exchange_rate, description, voucher_id, category_account_id, payment_account_id, "
                           "vat_profile_id, created_by from bookkeeping_transactions where id = %1")
                .arg(literal(transactionID))).value(0);
        // The amounts went in as 100, 80 and 20 and come back as text with two decimals, while the
        // rate 1.0 comes back as "1".
        QCOMPARE(transaction, (QStringList{"2026-03-15", "software", "money_out", "100.00", "80.00", "20.00", "SEK",
                                           "1", "Licens mars", voucherID, ids["5420"], ids["1930"],
                                           ids["SE_PURCHASE_25"], a.userID}));

        const QStringList voucher = execAs(*backend, a.userID,
            QStringLiteral("select voucher_series, voucher_number, voucher_date, description, source_type, source_id, "
                           "reversed_by_voucher_id from vouchers where id = %1").arg(literal(voucherID))).value(0);
        // If the last number was 4, this voucher must be 5 and the next one below 6.
        const QString number = QString::number(before.value(3).toInt() + 1);
        // The link goes both ways: the transaction holds the voucher's ID, and the voucher names
        // the transaction as its source. The empty last value is the null of a voucher that has
        // not been reversed.
        QCOMPARE(voucher, (QStringList{"A", number, "2026-03-15", "Licens mars", "bookkeeping_transaction",
                                       transactionID, QString()}));

        const QList<QStringList> lines = execAs(*backend, a.userID,
            QStringLiteral("select line_no, business_id, account_id, debit, credit, vat_amount, vat_profile_id, "
                           "description from voucher_lines where voucher_id = %1 order by line_no")
                .arg(literal(voucherID)));
        // Lines are numbered from 1 in the order they were sent. The bank line has no VAT profile,
        // and its null reads as an empty string.
        QCOMPARE(lines, (QList<QStringList>{
            {"1", a.businessID, ids["5420"], "80.00", "0.00", "0.00", ids["SE_PURCHASE_25"], "Licens mars"},
            {"2", a.businessID, ids["2641"], "20.00", "0.00", "20.00", ids["SE_PURCHASE_25"], "Licens mars"},
            {"3", a.businessID, ids["1930"], "0.00", "100.00", "0.00", QString(), "Licens mars"}}));

        // The next event gets the next number of the series.
        const QString next = post(a.userID, softwarePurchase(a)).value("voucher_id").toString();
        QCOMPARE(backend->exec("select voucher_number from vouchers where id = $1", {next}).value(0).value(0),
                 QString::number(number.toInt() + 1));
    }

    void linksTheTemplateOccurrence()
    {
        Posting posting = softwarePurchase(a);
        // This occurrence stays booked after the test. The row "template occurrence already
        // booked" relies on that and fails when it is run without this test before it.
        posting.params.insert("_recurring_transaction_id", JSONValue::string(ids["template"]));
        posting.params.insert("_recurring_execution_date", JSONValue::string("2026-03-15"));
        posting.params.insert("_counterparty_name", JSONValue::string("Programbolaget AB"));
        posting.params.insert("_counterparty_country", JSONValue::string("SE"));
        const QJsonObject answer = post(a.userID, posting);
        const QString transactionID = answer.value("transaction_id").toString();
        const QString voucherID = answer.value("voucher_id").toString();

        // The receipt stays null, since an occurrence can be booked without one.
        QCOMPARE(backend->exec("select receipt_id, recurring_transaction_id, recurring_execution_date, "
                               "counterparty_name, counterparty_country, voucher_id from bookkeeping_transactions "
                               "where id = $1",
                               {transactionID}).value(0),
                 (QStringList{QString(), ids["template"], "2026-03-15", "Programbolaget AB", "SE", voucherID}));
    }

    void refusesBadInputAndLeavesNothing_data()
    {
        QTest::addColumn<bool>("asOtherUser");
        QTest::addColumn<Change>("change");
        // The whole message where shown is "="; otherwise it may be just a part of the text, as
        // with PostgreSQL's own date errors.
        QTest::addColumn<QString>("fragment");
        QTest::addColumn<int>("status"); // as the gateway answers the SQL state
        QTest::addColumn<QString>("shown"); // the mapped text's key, empty for access denied, "=" as written

        // Overrides one argument of the valid purchase and leaves the rest as it was.
        const auto param = [](const char* key, JSONValue value) {
            return Change([key, value](Posting& p) { p.params.insert(key, value); });
        };
        // The index counts from 0 while the messages count from 1, so index 1 is refused as "Rad
        // 2".
        const auto line = [](int index, std::function<void(DraftVoucherLine&)> edit) {
            return Change([index, edit](Posting& p) { edit(p.lines[index]); });
        };
        // Reads the hash while the rows are being built, which works because initTestCase has
        // already filled it.
        const auto otherID = [this](const char* key) { return JSONValue::string(ids.value(key)); };

        // "=": a Swedish refusal meant for the user, shown as written.
        const QString own = QStringLiteral("=");
        // The posting is valid in itself; only the caller is wrong, as b's user posts to a's
        // business.
        QTest::newRow("another user's business") << true << Change([](Posting&) {})
                                                 << "Du har inte behörighet till företaget." << 403 << "";
        // The line that is left, 80 in debit, does not balance either, so the row also fixes that
        // the number of lines is judged before the balance.
        QTest::newRow("one line") << false << Change([](Posting& p) { p.lines.resize(1); })
                                  << "En verifikation måste ha minst två konteringsrader." << 400 << own;
        QTest::newRow("no lines") << false << Change([](Posting& p) { p.lines.clear(); })
                                  << "En verifikation måste ha minst två konteringsrader." << 400 << own;
        // An empty JSON object in place of the array must give the same sentence as too few lines,
        // not an internal error about the type.
        QTest::newRow("lines not a list") << false << Change([](Posting& p) { p.rawLines = JSONValue::object(); })
                                          << "En verifikation måste ha minst två konteringsrader." << 400 << own;
        // Debits of 80 + 20 against a credit of 90. The amounts in the message are written the
        // Swedish way, with a decimal comma.
        QTest::newRow("unbalanced") << false << line(2, [](DraftVoucherLine& l) { l.credit = 90; })
                                    << "Verifikationen balanserar inte: debet 100,00 och kredit 90,00 måste vara lika."
                                    << 400 << own;
        // This leaves the voucher unbalanced too, -60 against 100. The expected text shows that
        // each line is checked before the totals are compared.
        QTest::newRow("negative amount") << false << line(0, [](DraftVoucherLine& l) { l.debit = -80; })
                                         << "Rad 1: debetbeloppet får inte vara negativt." << 400 << own;
        QTest::newRow("both sides") << false << line(0, [](DraftVoucherLine& l) { l.credit = 80; })
                                    << "Rad 1: en rad kan inte ha både debet och kredit." << 400 << own;
        QTest::newRow("no amount") << false << line(0, [](DraftVoucherLine& l) { l.debit = 0; })
                                   << "Rad 1: raden saknar belopp." << 400 << own;
        // A third decimal must be refused, not rounded, as rounding could change the balance
        // without the user knowing.
        QTest::newRow("more than two decimals") << false << line(0, [](DraftVoucherLine& l) { l.debit = 80.005; })
                                                << "Rad 1: debetbeloppet får ha högst två decimaler." << 400 << own;
        // Each debit is sent as a JSON string, "80" for the first line. Text that looks like a
        // number is still refused, and the message names the first such line.
        QTest::newRow("amount as text")
            << false << Change([](Posting& p) {
                   JSONValue::Array lines;
                   for (const DraftVoucherLine& l : p.lines) {
                       JSONValue::Object o = l.rpcObject().toObject();
                       o.insert("debit", JSONValue::string(QString::number(l.debit)));
                       lines << JSONValue::object(o);
                   }
                   p.rawLines = JSONValue::array(lines);
               })
            << "Rad 1: debet, kredit och moms måste vara belopp." << 400 << own;
        // One sentence serves an unknown, a malformed, a foreign and an inactive account, so the
        // answer does not reveal that an ID exists in another business.
        const QString noAccount = QStringLiteral("Rad 1: kontot finns inte eller är inaktivt i kontoplanen.");
        QTest::newRow("unknown account") << false
                                         << line(0, [](DraftVoucherLine& l) { l.accountID = "00000000-0000-4000-8000-000000000000"; })
                                         << noAccount << 409 << own;
        // "5420" is not a UUID, yet the answer must be the function's own sentence and not
        // PostgreSQL's syntax error.
        QTest::newRow("account number instead of id") << false << line(0, [](DraftVoucherLine& l) { l.accountID = "5420"; })
                                                      << noAccount << 409 << own;
        QTest::newRow("another business's account")
            << false << line(0, [this](DraftVoucherLine& l) { l.accountID = ids.value("B5420"); }) << noAccount << 409
            << own;
        QTest::newRow("inactive account") << false
                                          << line(0, [this](DraftVoucherLine& l) { l.accountID = ids.value("inactive"); })
                                          << noAccount << 409 << own;
        // The profile on a line is checked on its own; the event's profile stays valid here. The
        // next row does the reverse, and its message has no line number.
        QTest::newRow("line with another business's VAT profile")
            << false << line(1, [this](DraftVoucherLine& l) { l.vatProfileID = ids.value("BSE_PURCHASE_25"); })
            << "Rad 2: momsmallen finns inte i företaget." << 409 << own;
        QTest::newRow("another business's VAT profile")
            << false << param("_vat_profile_id", otherID("BSE_PURCHASE_25")) << "Momsmallen finns inte i företaget."
            << 409 << own;
        QTest::newRow("another business's category account")
            << false << param("_category_account_id", otherID("B5420"))
            << "Kategorins konto finns inte eller är inaktivt i kontoplanen." << 409 << own;
        QTest::newRow("inactive payment account") << false << param("_payment_account_id", otherID("inactive"))
                                                  << "Betalkontot finns inte eller är inaktivt i kontoplanen." << 409
                                                  << own;
        // PostgreSQL's own refusals of a text that is no date.
        QTest::newRow("date that does not exist") << false << param("_date", JSONValue::string("2026-02-30"))
                                                  << "out of range" << 400 << "posting.error.invalidDate";
        // No refusal hint comes with these two date errors, so the mapper has to recognise
        // PostgreSQL's English text and replace it with the app's own sentence.
        QTest::newRow("not a date") << false << param("_date", JSONValue::string("idag")) << "invalid input syntax"
                                    << 400 << "posting.error.invalidDate";
        const QString dateRange = QStringLiteral("Datumet måste ligga mellan år 1900 och 2200.");
        // PostgreSQL accepts "infinity" as a date, so reading the value raises no error and only
        // the range check can stop it.
        QTest::newRow("date infinity") << false << param("_date", JSONValue::string("infinity")) << dateRange << 400
                                       << own;
        QTest::newRow("date -infinity") << false << param("_date", JSONValue::string("-infinity")) << dateRange << 400
                                        << own;
        // A PostgreSQL date can hold this year, but a timestamp ends with 294276, so a conversion
        // between the two would fail.
        QTest::newRow("year 294277") << false << param("_date", JSONValue::string("294277-01-01")) << dateRange << 400
                                     << own;
        // The last day before the range; the next row takes the first day after it.
        QTest::newRow("day before 1900") << false << param("_date", JSONValue::string("1899-12-31")) << dateRange
                                         << 400 << own;
        QTest::newRow("day after 2200") << false << param("_date", JSONValue::string("2201-01-01")) << dateRange << 400
                                        << own;
        // The event's own date stays valid, so the refusal must come from a separate check of the
        // occurrence date.
        QTest::newRow("template occurrence at infinity")
            << false << Change([this](Posting& p) {
                   p.params.insert("_recurring_transaction_id", JSONValue::string(ids.value("template")));
                   p.params.insert("_recurring_execution_date", JSONValue::string("infinity"));
               })
            << "Datumet för den återkommande händelsen måste ligga mellan år 1900 och 2200." << 400 << own;
        const QString rate = QStringLiteral("Växelkursen måste vara ett positivt tal mellan 0,000001 och 1 000 000.");
        // Sent as text because JSON has no NaN or Infinity. 1e-400 is above zero but too small for
        // a double, and 1e7 is ten times the upper limit.
        for (const char* value : {"NaN", "Infinity", "-Infinity", "0", "-1", "1e-400", "1e7"})
            QTest::newRow(qPrintable(QStringLiteral("exchange rate %1").arg(value)))
                << false << param("_exchange_rate", JSONValue::string(value)) << rate << 400 << own;
        QTest::newRow("zero gross amount") << false << param("_gross", JSONValue::number(0))
                                           << "Bruttobeloppet måste vara större än noll." << 400 << own;
        // PostgreSQL sorts NaN above all other numbers, so a test for "greater than zero" alone
        // would let it through; it needs a check of its own.
        QTest::newRow("gross NaN") << false << param("_gross", JSONValue::string("NaN"))
                                   << "Bruttobeloppet är inte ett belopp." << 400 << own;
        // Only the event's amount changes. The lines still balance, so a check of the lines alone
        // would not notice.
        QTest::newRow("negative VAT") << false << param("_vat", JSONValue::number(-20))
                                      << "Momsbeloppet får inte vara negativt." << 400 << own;
        QTest::newRow("unknown direction") << false << param("_direction", JSONValue::string("in"))
                                           << "Händelsen måste vara antingen pengar in eller pengar ut." << 400 << own;
        // A foreign receipt or template answers 403 and is mapped to access denied, whereas the
        // foreign accounts and VAT profiles above answer 409 with a sentence of their own.
        QTest::newRow("another business's receipt") << false << param("_receipt_id", otherID("Breceipt"))
                                                    << "Kvittot finns inte i företaget." << 403 << "";
        // Booked in initTestCase; the occurrence below by linksTheTemplateOccurrence.
        QTest::newRow("booked receipt") << false << param("_receipt_id", otherID("receipt"))
                                        << "Kvittot är redan bokfört." << 409 << own;
        QTest::newRow("another business's template")
            << false << param("_recurring_transaction_id", otherID("Btemplate"))
            << "Den återkommande händelsen finns inte i företaget." << 403 << "";
        QTest::newRow("template occurrence already booked")
            << false << Change([this](Posting& p) {
                   p.params.insert("_recurring_transaction_id", JSONValue::string(ids.value("template")));
                   p.params.insert("_recurring_execution_date", JSONValue::string("2026-03-15"));
               })
            << "Den återkommande händelsen är redan bokförd för 2026-03-15." << 409 << own;
    }

    void refusesBadInputAndLeavesNothing()
    {
        QFETCH(bool, asOtherUser);
        QFETCH(Change, change);
        QFETCH(QString, fragment);
        QFETCH(int, status);
        QFETCH(QString, shown);

        // Every row starts from a fresh valid purchase, so no change carries over to the next row.
        Posting posting = softwarePurchase(a);
        change(posting);
        const QStringList before = ledgerState(a);
        QString message;
        QString hint;
        // post reports a refusal by throwing. If it returns, the bad input was booked, and QFAIL
        // ends the row.
        try {
            post(asOtherUser ? b.userID : a.userID, posting);
            QFAIL("the posting was accepted");
        } catch (const std::runtime_error& error) {
            message = primaryMessage(QString::fromUtf8(error.what()));
            // Takes all that follows the first "HINT:", or an empty string if the error has no
            // hint.
            hint = QString::fromUtf8(error.what()).section(QStringLiteral("HINT:"), 1).trimmed();
        }
        QVERIFY2(message.contains(fragment), qPrintable(message));
        QVERIFY2(message.size() <= 240, qPrintable(message));
        // The state includes the last voucher number, so a refusal that used up a number would
        // fail here even if it left no rows.
        QCOMPARE(ledgerState(a), before);

        // For these rows the text must match in full, and the hint must be there, since it is what
        // lets the client show the server's sentence unchanged.
        if (shown == QStringLiteral("=")) {
            QCOMPARE(message, fragment);
            QVERIFY2(hint.contains(QStringLiteral("telmora.refusal")), qPrintable(hint));
            // Shown as written, and not as something to try again.
            const TelmoraError mapped = PostingFailureMapper::map(
                std::make_exception_ptr(TelmoraError::server(status, message, QString::fromLatin1(refusalHint))));
            QCOMPARE(mapped.refusal(), std::optional<QString>(message));
            QCOMPARE(mapped.userMessage(), message);
            return;
        }
        // Without the hint the mapper has only status and message to go by. An empty key stands
        // for access denied, any other for a text of the app.
        const TelmoraError mapped = PostingFailureMapper::map(status, message);
        QCOMPARE(mapped, shown.isEmpty() ? TelmoraError::accessDenied() : TelmoraError::posting(L10n::string(shown)));
    }

    // The same function as the client reaches it: an RPC through the gateway, answered with
    // the two identifiers, refused with a status and text the failure mapper turns into the
    // right Swedish sentence.
    void throughTheGatewayAsTheClientSendsIt()
    {
        // Builds the same body as post but sends it over HTTP with the caller's token, so a
        // refusal arrives as a status and JSON instead of an exception. It always encodes the
        // typed lines and does not look at rawLines.
        const auto send = [&](const BackendSql::Owner& caller, Posting posting) {
            JSONValue::Array lines;
            for (const DraftVoucherLine& line : posting.lines)
                lines << line.rpcObject();
            posting.params.insert("_lines", JSONValue::array(lines));
            return backend->request("POST", "/rest/v1/rpc/post_bookkeeping_transaction",
                                    backend->apiHeaders(BackendSql::accessToken(*backend, caller)),
                                    JSONValue::object(posting.params).encoded());
        };

        const TestBackend::Reply booked = send(a, softwarePurchase(a, "Via gateway"));
        QCOMPARE(booked.status, 200);
        const PostingReceipt receipt = PostingReceipt::fromJson(booked.json().object());
        // Shows that the two identifiers in the answer belong together: the transaction found by
        // the first must point to the voucher named by the second.
        QCOMPARE(backend->exec("select voucher_id from bookkeeping_transactions where id = $1", {receipt.transactionID})
                     .value(0).value(0),
                 receipt.voucherID);

        Posting unbalanced = softwarePurchase(a);
        unbalanced.lines[2].credit = 90;
        // Taken after the accepted posting and before both refusals, so the single comparison at
        // the end covers the unbalanced call and the intruder's.
        const QStringList before = ledgerState(a);
        const TestBackend::Reply refused = send(a, unbalanced);
        QCOMPARE(refused.status, 400);
        QCOMPARE(refused.json().object().value("message").toString(),
                 "Verifikationen balanserar inte: debet 100,00 och kredit 90,00 måste vara lika.");
        QCOMPARE(refused.json().object().value("hint").toString(), "telmora.refusal");
        // Feeds the mapper with the status, message and hint as the gateway really sent them,
        // where the data rows above supply the status themselves.
        const TelmoraError mapped = PostingFailureMapper::map(std::make_exception_ptr(
            TelmoraError::server(refused.status, refused.json().object().value("message").toString(),
                                 refused.json().object().value("hint").toString())));
        QCOMPARE(mapped.userMessage(), "Verifikationen balanserar inte: debet 100,00 och kredit 90,00 måste vara lika.");

        // The body is valid for a, but the token belongs to b.
        const TestBackend::Reply intruder = send(b, softwarePurchase(a));
        QCOMPARE(intruder.status, 403);
        QCOMPARE(PostingFailureMapper::map(intruder.status, intruder.json().object().value("message").toString()),
                 TelmoraError::accessDenied());
        QCOMPARE(ledgerState(a), before);
    }

    // Postings that run at the same time take numbers one after the other; a posting that
    // fails gives its number back, so the series has no gaps.
    void concurrentPostingsNumberWithoutGaps()
    {
        // A business of its own starts its series at 1, so the numbers can be checked exactly,
        // whatever the other tests have booked.
        const BackendSql::Owner c = BackendSql::createOwner(*backend, QStringLiteral("post-c"));
        ids.insert("C1930", account(c, "1930"));
        ids.insert("C2641", account(c, "2641"));
        ids.insert("C5420", account(c, "5420"));
        ids.insert("CSE_PURCHASE_25", profile(c, "SE_PURCHASE_25"));
        // The same purchase, on C's own rows.
        Posting good = softwarePurchase(a);
        // All of a's IDs have to be replaced, in the lines here and in the arguments below; one
        // left behind would have every posting refused.
        good.lines = {{ids["C5420"], 80, 0, 0, ids["CSE_PURCHASE_25"], "Samtidig"},
                      {ids["C2641"], 20, 0, 20, ids["CSE_PURCHASE_25"], "Samtidig"},
                      {ids["C1930"], 0, 100, 0, std::nullopt, "Samtidig"}};
        good.params.insert("_business_id", JSONValue::string(c.businessID));
        good.params.insert("_vat_profile_id", JSONValue::string(ids["CSE_PURCHASE_25"]));
        good.params.insert("_payment_account_id", JSONValue::string(ids["C1930"]));
        good.params.insert("_category_account_id", JSONValue::string(ids["C5420"]));
        // A credit of 99 against debits of 100 is refused for its balance.
        Posting bad = good;
        bad.lines[2].credit = 99;

        const int count = 16;
        // Has its full size before the threads start. Each thread writes only its own element, and
        // the elements are read after all threads have been joined.
        QList<int> failed(count, 0);
        std::vector<std::thread> threads;
        for (int i = 0; i < count; ++i)
            threads.emplace_back([&, i] {
                // An exception that leaves a thread's function ends the whole program, so a
                // refusal is caught here and noted for the checks below.
                try {
                    // Every third posting is the bad one: 2, 5, 8, 11 and 14 of the 16, so
                    // refusals fall in among the accepted postings.
                    post(c.userID, i % 3 == 2 ? bad : good);
                } catch (const std::exception&) {
                    failed[i] = 1;
                }
            });
        for (std::thread& thread : threads)
            thread.join();

        int refused = 0;
        for (int i = 0; i < count; ++i) {
            // Checks each posting by itself, so a good one that failed cannot be offset by a bad
            // one that was accepted.
            QCOMPARE(failed[i], i % 3 == 2 ? 1 : 0);
            refused += failed[i];
        }
        // 16 postings less 5 refused gives "11".
        const QString booked = QString::number(count - refused);
        // With 11 vouchers, lowest number 1, highest 11 and 11 distinct numbers, each number from
        // 1 to 11 is used exactly once. A gap would raise the highest number, and a duplicate
        // would lower the distinct count.
        QCOMPARE(backend->exec("select count(*), min(voucher_number), max(voucher_number), count(distinct voucher_number) "
                               "from vouchers where business_id = $1", {c.businessID}).value(0),
                 (QStringList{booked, "1", booked, booked}));
    }
};

QTEST_GUILESS_MAIN(tst_PostBookkeepingTransaction)
#include "tst_PostBookkeepingTransaction.moc"
