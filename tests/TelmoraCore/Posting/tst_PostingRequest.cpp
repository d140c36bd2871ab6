/*
 * Tests the request that books a voucher: its line checks, the parameters it is sent with, and the
 * receipt read from the reply. A PreparedPosting goes into PostingRequest::make, with an edited
 * plan if there is one; validateLines throws if the lines break a rule, and rpcParameters turns
 * the request into an object whose keys start with an underscore. The reply goes the other way,
 * from JSON to a PostingReceipt.
 */
#include "TelmoraCore/Posting/PostingRequest.h"

#include "TelmoraCore/Domain/TelmoraError.h"
#include "support/PostingFixtures.h"

#include <QJsonDocument>
#include <QTest>

#include <limits>

namespace {

// Builds a line without VAT: amount 0 and no profile id. Tests that need a profile id on a line
// spell out all six fields instead.
DraftVoucherLine dl(const QString& account, double debit, double credit) {
    return DraftVoucherLine{account, debit, credit, 0, std::nullopt, "Rad"};
}

// Only the lines vary; the header amounts are the fixture's and need not match them. In the
// parameter test the lines total 100 while the gross sent is 125.
PostingRequest request(QList<DraftVoucherLine> lines) {
    return PostingFixtures::postingRequest(std::move(lines));
}

const double infinity = std::numeric_limits<double>::infinity();

} // namespace

class tst_PostingRequest : public QObject {
    Q_OBJECT

private slots:
    // The rows fix the order of the checks as well as their texts. A wrong line count or a faulty
    // line is reported before the imbalance it causes: a single debit of 100 does not balance
    // either, yet the count is named. Line numbers in the messages start at 1.
    void lineCheck_data() {
        QTest::addColumn<QList<DraftVoucherLine>>("lines");
        QTest::addColumn<QString>("message");
        QTest::newRow("one line") << QList<DraftVoucherLine>{dl("a", 100, 0)}
                                  << "En verifikation måste ha minst två konteringsrader";
        // Whitespace alone counts as no account. The amounts on this line are negative too, so the
        // row shows that the account is checked first.
        QTest::newRow("blank account wins over wrong amounts")
            << QList<DraftVoucherLine>{dl(" \n", -1, -1), dl("b", 0, 1)}
            << "Rad 1: kontot finns inte i kontoplanen";
        QTest::newRow("infinite") << QList<DraftVoucherLine>{dl("a", 100, 0), dl("b", 0, infinity)}
                                  << "Rad 2: ogiltigt belopp";
        // NaN compares false with any number, so a test for less than zero would let it through;
        // it needs a check of its own.
        QTest::newRow("NaN") << QList<DraftVoucherLine>{dl("a", std::numeric_limits<double>::quiet_NaN(), 0),
                                                        dl("b", 0, 1)}
                             << "Rad 1: ogiltigt belopp";
        QTest::newRow("negative") << QList<DraftVoucherLine>{dl("a", 100, 0), dl("b", 0, -100)}
                                  << "Rad 2: belopp kan inte vara negativa";
        QTest::newRow("both sides") << QList<DraftVoucherLine>{dl("a", 100, 0), dl("b", 100, 50)}
                                    << "Rad 2: ange antingen debet eller kredit";
        // Both sides total 0 and so agree, which means a balance check alone would accept these
        // lines.
        QTest::newRow("no amount") << QList<DraftVoucherLine>{dl("a", 0, 0), dl("b", 0, 0)}
                                   << "Rad 1: raden saknar belopp";
        // Amounts in the text get two decimals, a decimal comma and a no-break space before kr, so
        // 90.5 becomes 90,50.
        QTest::newRow("unbalanced") << QList<DraftVoucherLine>{dl("a", 100, 0), dl("b", 0, 90.5)}
                                    << "Verifikationen balanserar inte: debet 100,00\u00a0kr mot kredit 90,50\u00a0kr";
        QTest::newRow("balanced") << QList<DraftVoucherLine>{dl("a", 1500, 0), dl("b", 0, 1500)} << QString();
    }

    void lineCheck() {
        QFETCH(QList<DraftVoucherLine>, lines);
        QFETCH(QString, message);
        // Stays empty when nothing is thrown, as the balanced row expects. On a refusal the
        // localized text must be present and equal to the message.
        QString thrown;
        try {
            request(lines).validateLines();
        } catch (const AccountingError& error) {
            thrown = error.message;
            QCOMPARE(error.localizedMessage, std::optional<QString>(error.message));
        }
        QCOMPARE(thrown, message);
    }

    void parametersAlwaysCarryFourteenKeys() {
        PostingRequest r = request({{"acc-5420", 100, 0, 0, QString("vp-1"), "Rad"}, dl("acc-1930", 0, 100)});
        r.counterpartyName = QString(""); // empty: left out like an absent one
        r.customerID = QString("cust-1"); // never sent
        const JSONValue::Object params = r.rpcParameters();
        // The expected names are in alphabetical order, the order keys() gives. The empty name and
        // the customer id set above must not add a key.
        QCOMPARE(params.keys(),
                 QStringList({"_business_id", "_category_account_id", "_currency", "_date", "_description",
                              "_direction", "_exchange_rate", "_gross", "_lines", "_net",
                              "_payment_account_id", "_transaction_type", "_vat", "_vat_profile_id"}));
        QCOMPARE(params.value("_direction"), JSONValue::string("money_out"));
        QCOMPARE(params.value("_gross"), JSONValue::number(125));
        QCOMPARE(params.value("_exchange_rate"), JSONValue::number(1.0));
        QCOMPARE(params.value("_currency"), JSONValue::string("SEK"));
        const JSONValue::Array lines = params.value("_lines").toArray();
        QCOMPARE(lines.size(), 2);
        QCOMPARE(lines[0], r.lines[0].rpcObject());
        QCOMPARE(lines[0].toObject().value("vat_profile_id"), JSONValue::string("vp-1"));
        // A missing profile id is sent as null; the key list below shows that the key itself
        // stays.
        QVERIFY(lines[1].toObject().value("vat_profile_id").isNull());
        QCOMPARE(lines[1].toObject().keys(), QStringList({"account_id", "credit", "debit", "description",
                                                          "vat_amount", "vat_profile_id"}));
    }

    void optionalKeysWhenPresent() {
        PostingRequest r = request({dl("a", 1, 0), dl("b", 0, 1)});
        r.direction = MoneyDirection::moneyIn;
        r.counterpartyName = QString(" Kund AB ");
        r.counterpartyCountry = QString("DE");
        r.receiptID = QString("rc-1");
        r.recurringTransactionID = QString("tpl-1");
        r.recurringExecutionDate = QString("2026-03-01");
        r.clientRequestID = QString("6f1c2a52-3d0e-4b9a-9d51-2f6f0c8a7e11");
        const JSONValue::Object params = r.rpcParameters();
        // Six optional keys join the fourteen fixed ones: 14 + 6 = 20.
        QCOMPARE(params.size(), 20);
        QCOMPARE(params.value("_client_request_id"), JSONValue::string("6f1c2a52-3d0e-4b9a-9d51-2f6f0c8a7e11"));
        QCOMPARE(params.value("_direction"), JSONValue::string("money_in"));
        // Surrounding spaces are passed on as they are, without trimming.
        QCOMPARE(params.value("_counterparty_name"), JSONValue::string(" Kund AB "));
        QCOMPARE(params.value("_counterparty_country"), JSONValue::string("DE"));
        QCOMPARE(params.value("_receipt_id"), JSONValue::string("rc-1"));
        QCOMPARE(params.value("_recurring_transaction_id"), JSONValue::string("tpl-1"));
        QCOMPARE(params.value("_recurring_execution_date"), JSONValue::string("2026-03-01"));
        QVERIFY(!params.contains("_customer_id"));
    }

    void madeFromAPreview() {
        PrepareInput input =
            PostingFixtures::prepareInput("software", MoneyDirection::moneyOut, 125, "Licens");
        input.counterpartyName = QString("Leverantör AB");
        input.counterpartyCountry = QString("SE");
        const PreparedPosting prepared =
            PostingPreparation::prepare(input, PostingFixtures::profiles(), PostingFixtures::accounts());

        // Without a plan, lines and amounts are those of the preview: 125 gross as 100 net and 25
        // VAT.
        const PostingRequest r = PostingRequest::make(prepared, input, std::nullopt);
        QCOMPARE(r.businessID, QString("biz-1"));
        QCOMPARE(r.transactionType, QString("software"));
        QCOMPARE(r.vatProfileID, QString("vp-PURCHASE_25"));
        QCOMPARE(r.categoryAccountID, QString("acc-5420"));
        QCOMPARE(r.paymentAccountID, QString("acc-1930"));
        QCOMPARE(r.lines, prepared.draftLines);
        QCOMPARE(r.grossAmount, 125.0);
        QCOMPARE(r.netAmount, 100.0);
        QCOMPARE(r.vatAmount, 25.0);
        QCOMPARE(r.currency, QString("SEK"));
        QCOMPARE(r.exchangeRate, 1.0);
        QCOMPARE(r.counterpartyName, std::optional<QString>("Leverantör AB"));
        // The links are the caller's: a preview's request has none.
        QCOMPARE(r.customerID, std::nullopt);
        QCOMPARE(r.receiptID, std::nullopt);
        QCOMPARE(r.recurringTransactionID, std::nullopt);
        QCOMPARE(r.recurringExecutionDate, std::nullopt);
        // No comparison is needed: a broken rule throws, and the uncaught exception would fail the
        // slot.
        r.validateLines();

        // An edited plan replaces lines and amounts together. Its vatAmount is not set here and
        // arrives as 0, not as the preview's 25, so old and new figures do not mix: gross and net
        // are both 130.
        AdvancedPostingPlan plan;
        plan.lines = {dl("acc-5420", 130, 0), dl("acc-1930", 0, 130)};
        plan.grossAmount = 130;
        plan.netAmount = 130;
        const PostingRequest edited = PostingRequest::make(prepared, input, plan);
        QCOMPARE(edited.lines, plan.lines);
        QCOMPARE(edited.grossAmount, 130.0);
        QCOMPARE(edited.vatAmount, 0.0);
        QCOMPARE(edited.recurringTransactionID, std::nullopt);
    }

    void receiptDecoding() {
        const QJsonValue reply =
            QJsonDocument::fromJson(R"({"transaction_id":"t-1","voucher_id":"v-1","voucher_number":12})")
                .object();
        // The parentheses around the receipt keep the commas inside its braces from splitting the
        // macro arguments. voucher_number in the reply leaves no trace in the receipt.
        QCOMPARE(PostingReceipt::fromJson(reply), (PostingReceipt{"t-1", "v-1", std::nullopt, std::nullopt}));
        const QJsonValue missing = QJsonDocument::fromJson(R"({"transaction_id":"t-1"})").object();
        QVERIFY_THROWS_EXCEPTION(TelmoraError, PostingReceipt::fromJson(missing));
        // A numeric voucher_id is refused, not converted to text.
        const QJsonValue number =
            QJsonDocument::fromJson(R"({"transaction_id":"t-1","voucher_id":5})").object();
        QVERIFY_THROWS_EXCEPTION(TelmoraError, PostingReceipt::fromJson(number));
        // The warning is held in memory only: toJson writes just the two ids, so a receipt read
        // back from that JSON would lose it.
        const PostingReceipt withWarning{"t-1", "v-1", QString("varning"), std::nullopt};
        QCOMPARE(withWarning.toJson().keys(), QStringList({"transaction_id", "voucher_id"}));
    }
};

QTEST_GUILESS_MAIN(tst_PostingRequest)
#include "tst_PostingRequest.moc"
