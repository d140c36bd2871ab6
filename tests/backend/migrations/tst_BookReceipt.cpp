// telmora-test: backend
// The server function that books a receipt: the caller's own draft becomes one balanced
// voucher with the VAT split the draft stored, and the row is marked booked and linked.
// A foreign, unready or already booked receipt is refused with a Swedish text and nothing is
// left behind; a booked receipt is final, and only this function books one.
#include "support/BackendSql.h"
#include "support/VoucherFixtures.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <optional>
#include <stdexcept>

using BackendSql::execAs;
using BackendSql::literal;

class tst_BookReceipt : public QObject {
    Q_OBJECT

    std::optional<TestBackend> backend;
    BackendSql::Owner a, b;

    QString account(const BackendSql::Owner& owner, const QString& number) const {
        return backend->exec("select id from accounts where business_id = $1 and account_number = $2",
                             {owner.businessID, number})
            .value(0)
            .value(0);
    }

    // A draft receipt of the owner's business, as the application leaves it after a save.
    QString receipt(const BackendSql::Owner& owner, const QString& direction, const QString& gross,
                    const QString& net, const QString& vat, const QString& rate,
                    const std::optional<QString>& category, const QString& date = "2026-03-15",
                    const QString& path = QString()) const {
        return execAs(*backend, owner.userID,
                      QStringLiteral("insert into kvitton (business_id, file_name, file_size, mime_type, storage_path, "
                                     "uploaded_by, status, supplier_name, receipt_date, direction, gross_amount, "
                                     "net_amount, vat_amount, vat_rate, category_id, description) values "
                                     "(%1, 'kvitto.pdf', 10, 'application/pdf', %2, %3, 'draft', 'Kontorsvaror AB', "
                                     "%4, %5, %6, %7, %8, %9, %10, null) returning id")
                          .arg(literal(owner.businessID), literal(path.isEmpty() ? storedPath(owner) : path),
                               literal(owner.userID), date.isEmpty() ? QStringLiteral("null") : literal(date),
                               literal(direction), gross, net, vat, rate)
                          .arg(category ? literal(*category) : QStringLiteral("null")))
            .value(0)
            .value(0);
    }

    // The file every receipt of the owner names unless told otherwise; stored in initTestCase.
    static QString storedPath(const BackendSql::Owner& owner) { return owner.userID + "/receipts/1-abc-kvitto.pdf"; }

    QJsonObject book(const BackendSql::Owner& caller, const QString& receiptID) const {
        const QString answer =
            execAs(*backend, caller.userID,
                   BackendSql::functionCall("book_receipt", {{"_receipt_id", JSONValue::string(receiptID)}}))
                .value(0)
                .value(0);
        return QJsonDocument::fromJson(answer.toUtf8()).object();
    }

    QString refusal(const BackendSql::Owner& caller, const QString& receiptID) const {
        try {
            book(caller, receiptID);
        } catch (const std::runtime_error& error) {
            return QString::fromUtf8(error.what());
        }
        return {};
    }

    // Transactions, vouchers and lines of the business, and the receipt's status and links.
    QStringList state(const BackendSql::Owner& owner, const QString& receiptID) const {
        return backend
            ->exec("select (select count(*) from bookkeeping_transactions where business_id = $1), "
                   "(select count(*) from vouchers where business_id = $1), "
                   "(select count(*) from voucher_lines where business_id = $1), "
                   "(select status || coalesce(transaction_id::text, '-') || coalesce(voucher_id::text, '-') "
                   "from kvitton where id = $2)",
                   {owner.businessID, receiptID})
            .value(0);
    }

    // "<account number> <debit> <credit> <vat>" per line, in line order.
    QStringList lines(const QString& voucherID) const {
        QStringList out;
        for (const QStringList& row :
             backend->exec("select a.account_number || ' ' || l.debit || ' ' || l.credit || ' ' || l.vat_amount "
                           "from voucher_lines l join accounts a on a.id = l.account_id "
                           "where l.voucher_id = $1 order by l.line_no",
                           {voucherID}))
            out << row.value(0);
        return out;
    }

private slots:
    void initTestCase() {
        backend.emplace();
        a = BackendSql::createOwner(*backend, "bookr-a");
        b = BackendSql::createOwner(*backend, "bookr-b");
        for (const BackendSql::Owner& owner : {a, b})
            backend->exec("insert into storage.objects (bucket_id, name, owner) values ('bookkeeping-documents', $1, $2)",
                          {storedPath(owner), owner.userID});
    }

    void booksTheDraftWithItsVatSplit_data() {
        QTest::addColumn<QString>("direction");
        QTest::addColumn<QString>("rate");
        QTest::addColumn<QString>("gross");
        QTest::addColumn<QString>("net");
        QTest::addColumn<QString>("vat");
        QTest::addColumn<QString>("category");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("purchase 25 %") << "money_out" << "0.25" << "125" << "100" << "25" << "6110"
                                       << QStringList{"6110 100.00 0.00 0.00", "2641 25.00 0.00 25.00",
                                                      "1930 0.00 125.00 0.00"};
        QTest::newRow("purchase 12 %") << "money_out" << "0.12" << "100" << "89.29" << "10.71" << "5810"
                                       << QStringList{"5810 89.29 0.00 0.00", "2641 10.71 0.00 10.71",
                                                      "1930 0.00 100.00 0.00"};
        QTest::newRow("purchase without VAT") << "money_out" << "0" << "50" << "50" << "0" << "6570"
                                              << QStringList{"6570 50.00 0.00 0.00", "1930 0.00 50.00 0.00"};
        QTest::newRow("money in 6 %") << "money_in" << "0.06" << "99.99" << "94.33" << "5.66" << "3003"
                                      << QStringList{"3003 0.00 94.33 0.00", "2631 0.00 5.66 5.66",
                                                     "1930 99.99 0.00 0.00"};
        QTest::newRow("money in 25 %") << "money_in" << "0.25" << "125" << "100" << "25" << "3041"
                                       << QStringList{"3041 0.00 100.00 0.00", "2611 0.00 25.00 25.00",
                                                      "1930 125.00 0.00 0.00"};
    }
    void booksTheDraftWithItsVatSplit() {
        QFETCH(QString, direction);
        QFETCH(QString, rate);
        QFETCH(QString, gross);
        QFETCH(QString, net);
        QFETCH(QString, vat);
        QFETCH(QString, category);
        QFETCH(QStringList, expected);
        const QString id = receipt(a, direction, gross, net, vat, rate, account(a, category));
        const QJsonObject answer = book(a, id);
        const QString transactionID = answer.value("transaction_id").toString();
        const QString voucherID = answer.value("voucher_id").toString();
        QVERIFY(!transactionID.isEmpty());
        QVERIFY(!voucherID.isEmpty());
        QCOMPARE(lines(voucherID), expected);
        QCOMPARE(state(a, id).value(3), "booked" + transactionID + voucherID);
        // The voucher names the receipt as its source, so the vouchers list labels it a receipt.
        QCOMPARE(backend->exec("select source_type, source_id from vouchers where id = $1", {voucherID}).value(0),
                 (QStringList{"receipt", id}));
        const QStringList event =
            backend
                ->exec("select transaction_date::text, direction, gross_amount::text, net_amount::text, "
                       "vat_amount::text, receipt_id::text, voucher_id::text, counterparty_name "
                       "from bookkeeping_transactions where id = $1",
                       {transactionID})
                .value(0);
        QCOMPARE(event, (QStringList{"2026-03-15", direction, QString::number(gross.toDouble(), 'f', 2),
                                     QString::number(net.toDouble(), 'f', 2), QString::number(vat.toDouble(), 'f', 2),
                                     id, voucherID, "Kontorsvaror AB"}));
    }

    void aBookedReceiptIsNotBookedAgain() {
        const QString id = receipt(a, "money_out", "125", "100", "25", "0.25", account(a, "6110"));
        book(a, id);
        const QStringList before = state(a, id);
        QCOMPARE(VoucherFixtures::primaryMessage(refusal(a, id)), QStringLiteral("Kvittot är redan bokfört."));
        QCOMPARE(state(a, id), before);
    }

    // Someone else's receipt is refused before anything about it is looked at.
    void anotherOwnersReceiptIsRefused() {
        const QString id = receipt(a, "money_out", "125", "100", "25", "0.25", account(a, "6110"));
        const QStringList before = state(a, id);
        QCOMPARE(VoucherFixtures::primaryMessage(refusal(b, id)), QStringLiteral("Kvittot finns inte i ditt företag."));
        QVERIFY(BackendSql::execAsAnon(*backend, "select 1").size() == 1);
        try {
            BackendSql::execAsAnon(*backend, BackendSql::functionCall(
                                                 "book_receipt", {{"_receipt_id", JSONValue::string(id)}}));
            QFAIL("an anonymous caller booked a receipt");
        } catch (const std::runtime_error&) {
        }
        QCOMPARE(state(a, id), before);
        QCOMPARE(VoucherFixtures::primaryMessage(refusal(a, "00000000-0000-0000-0000-000000000000")),
                 QStringLiteral("Kvittot finns inte i ditt företag."));
    }

    void anUnreadyReceiptIsRefused_data() {
        QTest::addColumn<QString>("gross");
        QTest::addColumn<QString>("net");
        QTest::addColumn<QString>("vat");
        QTest::addColumn<QString>("rate");
        QTest::addColumn<bool>("withCategory");
        QTest::addColumn<QString>("date");
        QTest::addColumn<QString>("path"); // empty: the stored file
        QTest::addColumn<QString>("message");
        const QString fields = "Kvittot kan inte bokföras ännu: datum, riktning, kategori och momssats behövs.";
        QTest::newRow("no date") << "125" << "100" << "25" << "0.25" << true << "" << "" << fields;
        QTest::newRow("no category") << "125" << "100" << "25" << "0.25" << false << "2026-03-15" << "" << fields;
        QTest::newRow("no amount") << "null" << "null" << "null" << "0.25" << true << "2026-03-15" << ""
                                   << "Kvittot kan inte bokföras ännu: beloppet saknas eller är negativt.";
        QTest::newRow("split off by an öre") << "125" << "100" << "25.01" << "0.25" << true << "2026-03-15" << ""
                                             << "Kvittot kan inte bokföras: netto och moms blir inte bruttobeloppet.";
        QTest::newRow("rate without a profile")
            << "120" << "100" << "20" << "0.2" << true << "2026-03-15" << ""
            << "Kvittot kan inte bokföras: företaget har ingen momsmall för momssatsen 20 %.";
        QTest::newRow("zero amount") << "0" << "0" << "0" << "0.25" << true << "2026-03-15" << ""
                                     << "Kvittot kan inte bokföras: beloppet måste vara större än noll.";
        const QString gone = "Kvittot kan inte bokföras: dess fil finns inte längre. Ladda upp kvittot igen.";
        QTest::newRow("a file that was never stored") << "125" << "100" << "25" << "0.25" << true << "2026-03-15"
                                                      << "{A}/receipts/9-never-kvitto.pdf" << gone;
        // A row that points at another owner's file is no longer stored, but one stored before may.
        QTest::newRow("another owner's stored file, stored before") << "125" << "100" << "25" << "0.25" << true
                                                                    << "2026-03-15" << "{B}/receipts/1-abc-kvitto.pdf"
                                                                    << gone;
    }
    void anUnreadyReceiptIsRefused() {
        QFETCH(QString, gross);
        QFETCH(QString, net);
        QFETCH(QString, vat);
        QFETCH(QString, rate);
        QFETCH(bool, withCategory);
        QFETCH(QString, date);
        QFETCH(QString, path);
        QFETCH(QString, message);
        const bool foreign = path.startsWith("{B}");
        path.replace("{A}", a.userID).replace("{B}", b.userID);
        const QString id = receipt(a, "money_out", gross, net, vat, rate,
                                   withCategory ? std::optional<QString>(account(a, "6110")) : std::nullopt, date,
                                   foreign ? QString() : path);
        if (foreign)
            backend->exec("update kvitton set storage_path = $2 where id = $1", {id, path});
        const QStringList before = state(a, id);
        QCOMPARE(VoucherFixtures::primaryMessage(refusal(a, id)), message);
        QCOMPARE(state(a, id), before);
        QCOMPARE(state(a, id).value(3), QStringLiteral("draft--"));
    }

    // A category of another business is no account of this one.
    void aForeignCategoryIsRefused() {
        const QString id = receipt(a, "money_out", "125", "100", "25", "0.25", account(b, "6110"));
        QCOMPARE(VoucherFixtures::primaryMessage(refusal(a, id)),
                 QStringLiteral("Kvittots kategori finns inte som aktivt konto i företaget. Välj en annan kategori."));
        QCOMPARE(state(a, id).value(3), QStringLiteral("draft--"));
    }

    // Money in is booked to an income account with a sale profile, money out to an expense
    // account: a category of the other kind is refused and nothing is booked.
    void aCategoryOfTheOtherDirectionIsRefused_data() {
        QTest::addColumn<QString>("direction");
        QTest::addColumn<QString>("category");
        QTest::addColumn<QString>("message");
        QTest::newRow("money in to an expense account")
            << "money_in" << "6110" << "Ett kvitto för pengar in bokförs mot ett intäktskonto. Välj en intäkt som kategori.";
        QTest::newRow("money in to the bank account")
            << "money_in" << "1930" << "Ett kvitto för pengar in bokförs mot ett intäktskonto. Välj en intäkt som kategori.";
        QTest::newRow("money out to an income account")
            << "money_out" << "3001" << "Ett kvitto för pengar ut bokförs mot ett kostnadskonto. Välj en kostnad som kategori.";
    }
    void aCategoryOfTheOtherDirectionIsRefused() {
        QFETCH(QString, direction);
        QFETCH(QString, category);
        QFETCH(QString, message);
        const QString id = receipt(a, direction, "125", "100", "25", "0.25", account(a, category));
        const QStringList before = state(a, id);
        QCOMPARE(VoucherFixtures::primaryMessage(refusal(a, id)), message);
        QCOMPARE(state(a, id), before);
        QCOMPARE(state(a, id).value(3), QStringLiteral("draft--"));
    }

    // The direction says which way the money went, so an amount is never negative: neither a
    // new receipt nor a saved draft holds one, and the refusal is the owner's Swedish text.
    void aNegativeAmountIsNeverStored_data() {
        QTest::addColumn<QString>("statement");
        QTest::newRow("saved gross") << "update kvitton set gross_amount = -100, net_amount = -80, vat_amount = -20 "
                                        "where id = '{R}'";
        QTest::newRow("saved VAT only") << "update kvitton set vat_amount = -0.01 where id = '{R}'";
        QTest::newRow("inserted") << "insert into kvitton (business_id, file_name, status, gross_amount) "
                                     "select business_id, 'x.pdf', 'draft', -1 from kvitton where id = '{R}'";
    }
    void aNegativeAmountIsNeverStored() {
        QFETCH(QString, statement);
        const QString id = receipt(a, "money_out", "125", "100", "25", "0.25", account(a, "6110"));
        const QString row = backend->exec("select md5(row_to_json(k)::text) from kvitton k where id = $1", {id})
                                .value(0).value(0);
        const QString count = backend->exec("select count(*) from kvitton where business_id = $1", {a.businessID}).value(0).value(0);
        QString error;
        try {
            execAs(*backend, a.userID, statement.replace("{R}", id));
        } catch (const std::runtime_error& e) {
            error = QString::fromUtf8(e.what());
        }
        QCOMPARE(VoucherFixtures::primaryMessage(error),
                 QStringLiteral("Ett kvitto kan inte ha ett negativt belopp. Ange beloppet utan minustecken och välj "
                                "riktning."));
        QCOMPARE(backend->exec("select md5(row_to_json(k)::text) from kvitton k where id = $1", {id}).value(0).value(0),
                 row);
        QCOMPARE(backend->exec("select count(*) from kvitton where business_id = $1", {a.businessID}).value(0).value(0), count);
    }

    // What the owner sends against a receipt: a booked one refuses everything (even put back
    // to draft, it would be booked a second time), a draft only its status and links.
    void onlyADraftsOwnFieldsChange_data() {
        QTest::addColumn<bool>("booked");
        QTest::addColumn<QString>("statement");
        QTest::addColumn<QString>("expected"); // a fragment of the error
        const QString fixed = "Kvittot är bokfört och kan inte ändras. Rätta verifikationen i stället.";
        QTest::newRow("booked: back to draft") << true << "update kvitton set status = 'draft' where id = '{R}'"
                                               << "permission denied";
        QTest::newRow("booked: another amount") << true << "update kvitton set gross_amount = 1 where id = '{R}'"
                                                << fixed;
        QTest::newRow("booked: another supplier") << true << "update kvitton set supplier_name = 'X' where id = '{R}'"
                                                  << fixed;
        QTest::newRow("booked: deleted") << true << "delete from kvitton where id = '{R}'"
                                         << "Kvittot är bokfört och kan inte tas bort. Rätta verifikationen i stället.";
        QTest::newRow("draft: marked booked") << false << "update kvitton set status = 'booked' where id = '{R}'"
                                              << "permission denied";
        QTest::newRow("draft: linked to a voucher") << false << "update kvitton set voucher_id = null where id = '{R}'"
                                                    << "permission denied";
        QTest::newRow("draft: another file") << false << "update kvitton set storage_path = 'x' where id = '{R}'"
                                             << "permission denied";
        QTest::newRow("inserted as booked")
            << false
            << "insert into kvitton (business_id, file_name, status) select business_id, 'x.pdf', 'booked' "
               "from kvitton where id = '{R}'"
            << "Ett nytt kvitto sparas som utkast. Det bokförs sedan med Bokför.";
    }
    void onlyADraftsOwnFieldsChange() {
        QFETCH(bool, booked);
        QFETCH(QString, statement);
        QFETCH(QString, expected);
        const QString id = receipt(a, "money_out", "125", "100", "25", "0.25", account(a, "6110"));
        if (booked)
            book(a, id);
        const QStringList before = state(a, id);
        const QString row = backend->exec("select md5(row_to_json(k)::text) from kvitton k where id = $1", {id})
                                .value(0).value(0);
        QString error;
        try {
            execAs(*backend, a.userID, statement.replace("{R}", id));
        } catch (const std::runtime_error& e) {
            error = QString::fromUtf8(e.what());
        }
        QVERIFY2(error.contains(expected), qPrintable(error.isEmpty() ? "(accepted)" : error));
        QCOMPARE(state(a, id), before);
        QCOMPARE(backend->exec("select md5(row_to_json(k)::text) from kvitton k where id = $1", {id}).value(0).value(0),
                 row);
        if (booked)
            QCOMPARE(VoucherFixtures::primaryMessage(refusal(a, id)), QStringLiteral("Kvittot är redan bokfört."));
    }

    // Beside the refusals: a draft still saves its fields and can be deleted.
    void aDraftStillEditsAndDeletes() {
        const QString id = receipt(a, "money_out", "125", "100", "25", "0.25", account(a, "6110"));
        QCOMPARE(execAs(*backend, a.userID,
                        "with c as (update kvitton set supplier_name = 'Pappershandeln', gross_amount = 250, "
                        "net_amount = 200, vat_amount = 50, receipt_date = '2026-04-01', description = 'Papper' "
                        "where id = '" + id + "' returning 1) select count(*) from c")
                     .value(0).value(0),
                 QStringLiteral("1"));
        QCOMPARE(execAs(*backend, a.userID,
                        "with c as (delete from kvitton where id = '" + id + "' returning 1) select count(*) from c")
                     .value(0).value(0),
                 QStringLiteral("1"));
    }

    // Posting an event that names a receipt would book it with any lines the caller chose.
    void onlyThisFunctionBooksAReceipt() {
        const QString id = receipt(a, "money_out", "125", "100", "25", "0.25", account(a, "6110"));
        const QStringList before = state(a, id);
        try {
            VoucherFixtures::postPurchase(*backend, a, "Eget", 100, "2026-03-15", id);
            QFAIL("a posting booked the receipt");
        } catch (const std::runtime_error& error) {
            QCOMPARE(VoucherFixtures::primaryMessage(QString::fromUtf8(error.what())),
                     QStringLiteral("Ett kvitto bokförs bara med Bokför på kvittot."));
        }
        QCOMPARE(state(a, id), before);
        QVERIFY(!book(a, id).value("voucher_id").toString().isEmpty());
    }

    // A receipt's file lies in the folder of the user who stores the receipt, as the storage
    // policies place it: the owner's own token through the gateway stores a row only with a
    // path in their folder that storage takes as an object name (or none yet). A row stored
    // before with another path stays editable.
    void aReceiptNamesAFileOfItsOwnersFolder_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("stored");
        QTest::newRow("own folder") << "{A}/receipts/2-abc-kvitto.pdf" << true;
        QTest::newRow("no file yet") << "" << true;
        QTest::newRow("another owner's folder") << "{B}/receipts/1-abc-kvitto.pdf" << false;
        QTest::newRow("another owner's folder, own further down") << "{B}/{A}/kvitto.pdf" << false;
        QTest::newRow("no folder") << "kvitto.pdf" << false;
        QTest::newRow("the own id as the file") << "{A}" << false;
        QTest::newRow("a leading slash") << "/{A}/receipts/kvitto.pdf" << false;
        // Only a name storage itself takes: its rule, repeated by the row.
        QTest::newRow("dots inside a file name") << "{A}/receipts/kvitto.v2.pdf" << true;
        QTest::newRow("letters of two bytes") << "{A}/receipts/kvittå.pdf" << true;
        QTest::newRow("the longest name") << "{A}/" + QString(983, 'a') + ".pdf" << true;
        QTest::newRow("a byte too long") << "{A}/" + QString(984, 'a') + ".pdf" << false;
        QTest::newRow("a byte too long, in fewer letters") << "{A}/" + QString(492, QChar(0xe5)) + ".pdf" << false;
        QTest::newRow("up and into another owner's folder") << "{A}/../{B}/receipts/x.pdf" << false;
        QTest::newRow("an empty segment") << "{A}//f.pdf" << false;
        QTest::newRow("a trailing slash") << "{A}/" << false;
        QTest::newRow("a trailing slash after a folder") << "{A}/receipts/" << false;
        QTest::newRow("a dot segment") << "{A}/./f.pdf" << false;
        QTest::newRow("two dots inside a segment") << "{A}/receipts/kvitto..pdf" << false;
        QTest::newRow("a backslash") << "{A}/receipts\\f.pdf" << false;
        QTest::newRow("a tab") << "{A}/receipts/\tf.pdf" << false;
        QTest::newRow("a delete character") << "{A}/receipts/\x7f.pdf" << false;
    }
    void aReceiptNamesAFileOfItsOwnersFolder() {
        QFETCH(QString, path);
        QFETCH(bool, stored);
        path.replace("{A}", a.userID).replace("{B}", b.userID);
        const QString token = BackendSql::accessToken(*backend, a);
        const auto count = [&] {
            return backend->exec("select count(*) from kvitton where business_id = $1", {a.businessID}).value(0).value(0);
        };
        const QString before = count();
        const TestBackend::Reply reply = backend->request(
            "POST", "/rest/v1/kvitton",
            backend->apiHeaders(token) + TestBackend::Headers{{"Prefer", "return=representation"}},
            QJsonDocument(QJsonObject{{"business_id", a.businessID}, {"file_name", "kvitto.pdf"},
                                      {"storage_path", path}, {"uploaded_by", a.userID}, {"status", "draft"}})
                .toJson(QJsonDocument::Compact));
        if (stored) {
            QVERIFY2(reply.status == 201, reply.body.constData());
            return;
        }
        QVERIFY2(reply.status == 400, reply.body.constData());
        QCOMPARE(reply.json().object().value("message").toString(),
                 QStringLiteral("Kvittot kan inte sparas: filen ligger inte i din egen mapp. Ladda upp kvittot igen."));
        QCOMPARE(reply.json().object().value("hint").toString(), QStringLiteral("telmora.refusal"));
        QCOMPARE(count(), before);
    }
    void aReceiptStoredBeforeWithAnotherFolderStaysAsItIs() {
        const QString id = receipt(a, "money_out", "125", "100", "25", "0.25", account(a, "6110"));
        const QString foreign = b.userID + "/receipts/1-abc-kvitto.pdf";
        backend->exec("update kvitton set storage_path = $2 where id = $1", {id, foreign});
        const QString token = BackendSql::accessToken(*backend, a);
        const TestBackend::Reply reply =
            backend->request("PATCH", "/rest/v1/kvitton?id=eq." + id, backend->apiHeaders(token),
                             QByteArray(R"({"supplier_name": "Pappershandeln AB"})"));
        QVERIFY2(reply.status / 100 == 2, reply.body.constData());
        QCOMPARE(backend->exec("select supplier_name || ' ' || storage_path from kvitton where id = $1", {id})
                     .value(0).value(0),
                 "Pappershandeln AB " + foreign);
    }

    // The same through the gateway with the owner's own token: the booked receipt cannot be
    // put back to draft, and a second booking is refused.
    void aBookedReceiptCannotBePatchedBackToDraft() {
        const QString id = receipt(a, "money_out", "125", "100", "25", "0.25", account(a, "6110"));
        book(a, id);
        const QStringList before = state(a, id);
        const QString token = BackendSql::accessToken(*backend, a);
        for (const QByteArray& body : {QByteArray(R"({"status": "draft"})"), QByteArray(R"({"gross_amount": 1})")}) {
            const TestBackend::Reply reply =
                backend->request("PATCH", "/rest/v1/kvitton?id=eq." + id, backend->apiHeaders(token) +
                                 TestBackend::Headers{{"Content-Type", "application/json"}}, body);
            QVERIFY2(reply.status >= 400 && reply.status < 500, reply.body.constData());
        }
        const TestBackend::Reply again =
            backend->request("POST", "/rest/v1/rpc/book_receipt",
                             backend->apiHeaders(token) + TestBackend::Headers{{"Content-Type", "application/json"}},
                             QJsonDocument(QJsonObject{{"_receipt_id", id}}).toJson());
        QCOMPARE(again.status, 409);
        QCOMPARE(again.json().object().value("message").toString(), QStringLiteral("Kvittot är redan bokfört."));
        QCOMPARE(again.json().object().value("hint").toString(), QStringLiteral("telmora.refusal"));
        QCOMPARE(state(a, id), before);
    }
};

QTEST_GUILESS_MAIN(tst_BookReceipt)
#include "tst_BookReceipt.moc"
