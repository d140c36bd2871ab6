/*
 * Checks how the texts typed into a receipt form become amounts, a JSON payload and input for the
 * booking check. Each test fills a ReceiptDraft, by hand or from a stored Receipt, and reads back
 * what it derives: the amounts follow from grossText and vatRate, payload() turns blanks into
 * nulls, and bookingInput() feeds ReceiptValidation. The tests share no state and use no network,
 * so they can run in any order.
 */
#include "TelmoraCore/Receipts/ReceiptDraft.h"

#include "TelmoraCore/Domain/Receipt.h"

#include <QtTest>

// Qt Test runs each private slot as a test. A slot ending in _data fills the table for the slot of
// the same name, which then runs once per row and reads its columns with QFETCH.
class ReceiptDraftTest : public QObject {
    Q_OBJECT
private slots:
    void trimmedOrNull_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<JSONValue>("expected");
        QTest::newRow("empty") << "" << JSONValue::null();
        QTest::newRow("spaces") << "   " << JSONValue::null();
        QTest::newRow("line breaks and tabs") << "\n\t\r\n" << JSONValue::null();
        // Unicode blanks count as blank too, so a text made of U+00A0 and U+2003 alone still gives
        // null.
        QTest::newRow("no-break and em spaces") << "\u00a0\u2003" << JSONValue::null();
        QTest::newRow("plain") << "Kontorsvaror" << JSONValue::string("Kontorsvaror");
        QTest::newRow("trimmed both ends") << " 08-123 \n" << JSONValue::string("08-123");
        QTest::newRow("inner spaces kept") << "  Acme  AB " << JSONValue::string("Acme  AB");
        QTest::newRow("case kept") << "se" << JSONValue::string("se");
    }
    void trimmedOrNull() {
        QFETCH(QString, text);
        QFETCH(JSONValue, expected);
        // The leading :: is needed: inside the class the plain name finds this slot, which takes
        // no argument, before the free function.
        QCOMPARE(::trimmedOrNull(text), expected);
    }

    void defaultDraft() {
        const ReceiptDraft draft;
        QCOMPARE(draft.grossAmount(), 0.0);
        QCOMPARE(draft.netAmount(), 0.0);
        QCOMPARE(draft.vatAmount(), 0.0);
        const JSONValue::Object expected{{"supplier_name", JSONValue::null()},
                                         {"receipt_date", JSONValue::null()},
                                         {"direction", JSONValue::string("money_out")},
                                         {"gross_amount", JSONValue::number(0)},
                                         {"net_amount", JSONValue::number(0)},
                                         {"vat_amount", JSONValue::number(0)},
                                         {"vat_rate", JSONValue::number(0.25)},
                                         {"description", JSONValue::null()},
                                         {"category_id", JSONValue::null()}};
        QCOMPARE(draft.payload(), expected);
        // The extra parentheses keep the commas inside the braces from being read as further macro
        // arguments.
        QCOMPARE(ReceiptDraft::vatRateOptions(), (QList<double>{0.25, 0.12, 0.06, 0.0}));
    }

    // The net is gross / (1 + rate) rounded to two decimals: 100 / 1.12 = 89.2857 gives 89.29,
    // which leaves 10.71 as VAT. In each row net and VAT add up to the gross again, as in 94.33 +
    // 5.66 = 99.99. Text that is no number counts as 0.
    void splitFromTheGrossAmount_data() {
        QTest::addColumn<QString>("gross");
        QTest::addColumn<double>("rate");
        QTest::addColumn<double>("net");
        QTest::addColumn<double>("vat");
        QTest::newRow("125 at 25 %") << "125" << 0.25 << 100.0 << 25.0;
        QTest::newRow("100 at 12 %") << "100" << 0.12 << 89.29 << 10.71;
        QTest::newRow("99,99 at 6 %") << "99,99" << 0.06 << 94.33 << 5.66;
        QTest::newRow("19,99 at 25 %") << "19,99" << 0.25 << 15.99 << 4.0;
        QTest::newRow("100 at 0 %") << "100" << 0.0 << 100.0 << 0.0;
        QTest::newRow("letters") << "abc" << 0.25 << 0.0 << 0.0;
        QTest::newRow("empty") << "" << 0.25 << 0.0 << 0.0;
    }
    void splitFromTheGrossAmount() {
        QFETCH(QString, gross);
        QFETCH(double, rate);
        QFETCH(double, net);
        QFETCH(double, vat);
        ReceiptDraft draft;
        draft.grossText = gross;
        draft.vatRate = rate;
        QCOMPARE(draft.netAmount(), net);
        QCOMPARE(draft.vatAmount(), vat);
        const ReceiptValidation::BookingInput input = draft.bookingInput();
        QCOMPARE(input.grossAmount, std::optional<double>(draft.grossAmount()));
        // QCOMPARE allows a tiny relative difference between plain doubles, but optionals are
        // compared with ==, so the rounded net must be the very double the literal gives.
        QCOMPARE(input.netAmount, std::optional<double>(net));
        QCOMPARE(input.vatAmount, std::optional<double>(vat));
        QCOMPARE(draft.payload().value("net_amount"), JSONValue::number(net));
    }

    void draftWithoutAnAmountIsNotReady_data() {
        QTest::addColumn<QString>("gross");
        QTest::addColumn<bool>("ready");
        QTest::newRow("empty") << "" << false;
        QTest::newRow("unreadable") << "abc" << false;
        QTest::newRow("zero") << "0,00" << false;
        QTest::newRow("an amount") << "125,00" << true;
    }
    void draftWithoutAnAmountIsNotReady() {
        QFETCH(QString, gross);
        QFETCH(bool, ready);
        ReceiptDraft draft;
        // Everything but the amount is filled in, so the amount alone decides whether the
        // validation passes.
        draft.receiptDate = "2026-03-04";
        draft.grossText = gross;
        draft.vatRate = 0.25;
        draft.categoryID = "acc-1";
        ReceiptValidation::BookingInput input = draft.bookingInput();
        // A draft's booking input carries no storage path, so the test supplies one.
        input.storagePath = "u-1/b-1/kvitto.pdf";
        QCOMPARE(!ReceiptValidation::validate(input).has_value(), ready);
    }

    void fromAStoredRow() {
        Receipt row;
        row.supplierName = "Kontorsvaror AB";
        row.grossAmount = 1234.5;
        row.categoryID = "acc-1";
        const ReceiptDraft draft(row);
        QCOMPARE(draft.grossText, QStringLiteral("1234,50"));
        // A row without a rate (a fresh upload) opens at the default draft's 25 %, so input VAT
        // is not left out by an owner who does not change it.
        QCOMPARE(draft.vatRate, ReceiptDraft().vatRate);
        QCOMPARE(draft.vatRate, 0.25);
        // 1234.5 / 1.25 = 987.6, so the default rate takes part in the split and is not just
        // shown.
        QCOMPARE(draft.netAmount(), 987.6);
        QCOMPARE(draft.direction, MoneyDirection::moneyOut);
        QCOMPARE(draft.categoryID, std::optional<QString>("acc-1"));
        QCOMPARE(draft.payload().value("category_id"), JSONValue::string("acc-1"));
        // A row without an amount opens with an empty field, not with 0,00.
        QCOMPARE(ReceiptDraft(Receipt()).grossText, QString());
    }

    // A stored amount opens as the text it is read back from: a negative one stays what it was
    // (and is refused as such), never 0.
    void aStoredAmountReadsBack_data() {
        QTest::addColumn<double>("gross");
        QTest::addColumn<QString>("text");
        QTest::newRow("negative") << -100.0 << QString("\u2212100,00");
        QTest::newRow("negative with grouping") << -1234.5 << QString("\u22121234,50");
        QTest::newRow("positive") << 1234.5 << QString("1234,50");
    }
    void aStoredAmountReadsBack() {
        QFETCH(double, gross);
        QFETCH(QString, text);
        Receipt row;
        row.grossAmount = gross;
        row.vatRate = 0.0;
        const ReceiptDraft draft(row);
        QCOMPARE(draft.grossText, text);
        QCOMPARE(draft.grossAmount(), gross);
        QCOMPARE(draft.payload().value("gross_amount"), JSONValue::number(gross));
    }

    // Why the typed amount cannot be stored, in the owner's words; none when it can.
    void amountRefusal_data() {
        QTest::addColumn<QString>("gross");
        QTest::addColumn<QString>("refusal");
        const QString negative =
            "Ett kvitto kan inte ha ett negativt belopp. Ange beloppet utan minustecken och välj riktning.";
        QTest::newRow("negative with a hyphen") << "-100" << negative;
        QTest::newRow("negative as the formatting writes it") << QString("\u2212100,00") << negative;
        QTest::newRow("exponent") << "1e9"
                                  << "Skriv beloppet med siffror utan exponent, till exempel 1000000 i stället för 1e6.";
        // Three digits after a comma could be decimals or a group of thousands, so the text is
        // refused rather than guessed at; the message shows the spelling with a space.
        QTest::newRow("three decimals") << "12,345"
                                        << "Ett belopp har högst två decimaler. Skriv tusental utan komma, till "
                                           "exempel 12 345.";
        QTest::newRow("letters") << "abc" << "Beloppet är ogiltigt. Kontrollera beloppet och försök igen.";
        // No refusal does not mean ready to book: draftWithoutAnAmountIsNotReady shows that an
        // empty or zero amount is still turned down by the validation.
        QTest::newRow("blank") << " " << QString();
        QTest::newRow("zero") << "0" << QString();
        QTest::newRow("an amount") << "1 234,50 kr" << QString();
    }
    void amountRefusal() {
        QFETCH(QString, gross);
        QFETCH(QString, refusal);
        ReceiptDraft draft;
        draft.grossText = gross;
        QCOMPARE(draft.amountRefusal().value_or(QString()), refusal);
    }

    void blanksInTextsAndDates() {
        ReceiptDraft draft;
        draft.supplierName = " \n ";
        draft.description = "  Lunch ";
        draft.receiptDate = " ";
        QCOMPARE(draft.payload().value("supplier_name"), JSONValue::null());
        QCOMPARE(draft.payload().value("description"), JSONValue::string("Lunch"));
        QCOMPARE(draft.payload().value("receipt_date"), JSONValue::null());
        // payload() turns the blank date into null, but the booking input hands it on as typed, so
        // judging a blank date is left to the validation.
        QCOMPARE(draft.bookingInput().receiptDate, std::optional<QString>(" "));
        QVERIFY(!draft.bookingInput().storagePath);
    }
};

QTEST_MAIN(ReceiptDraftTest)
#include "tst_ReceiptDraft.moc"
