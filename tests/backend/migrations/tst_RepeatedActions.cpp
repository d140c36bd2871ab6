// telmora-test: backend
// The server functions of a payment, a receipt booking, a reversal and a VAT close take a
// request key: asked again with it they answer what they made, with another key or none they
// refuse as before. A key whose action is still under way is answered at once; the functions
// that do the work without a key are not the user's to call.
#include "support/BackendSql.h"
#include "support/HeldSession.h"
#include "support/VoucherFixtures.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <QUuid>

#include <stdexcept>

using BackendSql::execAs;

class tst_RepeatedActions : public QObject {
    Q_OBJECT

    std::optional<TestBackend> backend;
    BackendSql::Owner a;

    static QString newKey() { return QUuid::createUuid().toString(QUuid::WithoutBraces); }

    // The reversal of the voucher on 20 March with the key (none when empty), as the owner.
    static JSONValue::Object reversal(const QString& voucherID, const QString& key) {
        JSONValue::Object params{{"_voucher_id", JSONValue::string(voucherID)},
                                 {"_reversal_date", JSONValue::string("2026-03-20")}};
        if (!key.isEmpty())
            params.insert("_client_request_id", JSONValue::string(key));
        return params;
    }
    QString reverse(const QString& voucherID, const QString& key) const {
        return execAs(*backend, a.userID, BackendSql::functionCall("reverse_voucher", reversal(voucherID, key)))
            .value(0).value(0);
    }

private slots:
    void initTestCase() {
        backend.emplace();
        a = BackendSql::createOwner(*backend, "repeated");
    }

    void theKeyedBookingAnswersItsFirstResult() {
        const QString receipt = VoucherFixtures::readyReceipt(*backend, a);
        const QString key = newKey();
        const JSONValue::Object params{{"_receipt_id", JSONValue::string(receipt)},
                                       {"_client_request_id", JSONValue::string(key)}};
        const QString first = execAs(*backend, a.userID, BackendSql::functionCall("book_receipt", params)).value(0).value(0);
        const QString again = execAs(*backend, a.userID, BackendSql::functionCall("book_receipt", params)).value(0).value(0);
        QCOMPARE(QJsonDocument::fromJson(again.toUtf8()).object(), QJsonDocument::fromJson(first.toUtf8()).object());
        QCOMPARE(backend->exec("select count(*) from bookkeeping_transactions where receipt_id = $1", {receipt})
                     .value(0).value(0),
                 QStringLiteral("1"));
        // Without the key, as an earlier build asks, it is refused as before.
        QCOMPARE(VoucherFixtures::failureOf([&] { VoucherFixtures::bookReceipt(*backend, a, receipt); }),
                 QStringLiteral("Kvittot är redan bokfört."));
    }

    // Held open in a transaction of its own, a reversal under a key makes a second attempt with
    // it answer at once that it is under way; once the first has ended, the second answers its
    // reversal.
    void aKeyUnderWayAnswersAtOnce() {
        const QString voucher = VoucherFixtures::postPurchase(*backend, a, "Programvara", 100, "2026-03-15").voucherID;
        const QString key = newKey();
        HeldSession first(*backend, a.userID);
        const QString made = first.run(BackendSql::functionCall("reverse_voucher", reversal(voucher, key)));
        QVERIFY(!made.isEmpty());

        const auto send = [&] {
            return backend->request("POST", "/rest/v1/rpc/reverse_voucher",
                                    backend->apiHeaders(BackendSql::accessToken(*backend, a)),
                                    JSONValue::object(reversal(voucher, key)).encoded());
        };
        QElapsedTimer timer;
        timer.start();
        const TestBackend::Reply busy = send();
        QVERIFY2(timer.elapsed() < 2000, qPrintable(QString::number(timer.elapsed()) + " ms"));
        QCOMPARE(busy.status, 409);
        QCOMPARE(busy.json().object().value("message").toString(),
                 QStringLiteral("Åtgärden pågår redan. Vänta en stund och försök sedan igen."));
        QCOMPARE(busy.json().object().value("hint").toString(), QStringLiteral("telmora.refusal"));

        first.run("commit");
        const TestBackend::Reply again = send();
        QCOMPARE(again.status, 200);
        QCOMPARE(QString::fromUtf8(again.body), "\"" + made + "\"");
        // Another key is another reversal, refused.
        QVERIFY(VoucherFixtures::failureOf([&] { reverse(voucher, newKey()); }).endsWith("has already been reversed"));
    }

    void theInternalFunctionsAreNotCallable_data() {
        QTest::addColumn<QString>("call");
        QTest::newRow("payment") << "select public.pay_invoice_unkeyed(gen_random_uuid())";
        QTest::newRow("booking") << "select public.book_receipt_unkeyed(gen_random_uuid())";
        QTest::newRow("reversal") << "select public.reverse_voucher_unkeyed(gen_random_uuid(), current_date, null)";
        QTest::newRow("close") << "select public.close_vat_period_unkeyed(gen_random_uuid(), 'monthly', 2026, 2, 0)";
        QTest::newRow("key lock") << "select public.lock_request_key('reverse_voucher', gen_random_uuid())";
        QTest::newRow("foreign key refusal") << "select public.refuse_foreign_request_key()";
        QTest::newRow("kept keys") << "select count(*) from public.request_keys";
    }
    void theInternalFunctionsAreNotCallable() {
        QFETCH(QString, call);
        try {
            execAs(*backend, a.userID, call);
            QFAIL("the internal function answered a user");
        } catch (const std::runtime_error& error) {
            QVERIFY2(QString::fromUtf8(error.what()).contains("permission denied"), error.what());
        }
    }
};

QTEST_GUILESS_MAIN(tst_RepeatedActions)
#include "tst_RepeatedActions.moc"
