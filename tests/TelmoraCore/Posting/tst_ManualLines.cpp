/*
 * Checks the steps between the manual voucher editor and lines ready to post. Text is parsed to
 * amounts and amounts are formatted back, editor rows are built from a preview and turned into
 * manual lines, and validate() checks those against the chart of accounts before returning them
 * rounded. Balance is computed alike for editor rows, draft lines and manual lines. Refusals are
 * thrown as AccountingError, with texts that name the row counted from 1.
 */
#include "TelmoraCore/Posting/ManualLines.h"

#include "support/PostingFixtures.h"

#include <QTest>

#include <limits>

namespace {

// The two special values are handled differently: infinity is refused as an invalid amount, while
// NaN counts as 0.
const double infinity = std::numeric_limits<double>::infinity();
const double notANumber = std::numeric_limits<double>::quiet_NaN();

ManualLine ml(const QString& account, double debit, double credit) {
    return ManualLine{account, debit, credit, std::nullopt};
}

} // namespace

class tst_ManualLines : public QObject {
    Q_OBJECT

private slots:
    void parseAmount_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<double>("value");
        QTest::newRow("grouped with a space") << "1 234,50" << 1234.5;
        QTest::newRow("grouped with a no-break space") << QString("1\u00a0234,50") << 1234.5;
        // Whitespace is removed wherever it stands, so a pasted line break joins the digits to 125
        // instead of ending the number.
        QTest::newRow("line break inside") << "12\n5" << 125.0;
        QTest::newRow("full stop") << "12.5" << 12.5;
        QTest::newRow("negative gives 0") << "-5" << 0.0;
        // With a comma after it, the full stop groups thousands; on its own, as in "12.5", it is
        // the decimal sign.
        QTest::newRow("full stops as thousands") << "1.234,50" << 1234.5;
        QTest::newRow("currency") << "12 kr" << 12.0;
        // U+2212, the typographic minus, is recognised like the hyphen, so the text isn't read as
        // plus 5.
        QTest::newRow("minus sign") << QString("\u22125") << 0.0;
        QTest::newRow("empty") << "" << 0.0;
        QTest::newRow("inf") << "inf" << 0.0;
        QTest::newRow("nan") << "nan" << 0.0;
        QTest::newRow("exponent") << "1e3" << 0.0;
        QTest::newRow("overflow") << "1e400" << 0.0;
        // More than two decimals make the text invalid: the result is 0, not 0.13.
        QTest::newRow("three decimals") << "0,125" << 0.0;
    }

    void parseAmount() {
        QFETCH(QString, text);
        QFETCH(double, value);
        QCOMPARE(ManualLines::parseAmount(text), value);
    }

    void formatAmount() {
        // These texts suit an editable field, without grouping or currency, while the imbalance
        // message below has two decimals, a comma and a no-break space before "kr".
        QCOMPARE(ManualLines::formatAmount(1500.0), QString("1500"));
        QCOMPARE(ManualLines::formatAmount(1500.5), QString("1500.5"));
        QCOMPARE(ManualLines::formatAmount(-0.0), QString("0"));
        QCOMPARE(ManualLines::formatAmount(1e21), QString("1e+21"));
        QCOMPARE(ManualLines::imbalanceMessage(100, 90.5),
                 QString("Verifikationen balanserar inte: debet 100,00\u00a0kr mot kredit 90,50\u00a0kr"));
        // The index counts from 0 and the label from 1.
        QCOMPARE(ManualLines::lineLabel(2), QString("Rad 3: "));
    }

    void balance() {
        const QList<EditableManualLine> rows{{"r1", QString("a"), "100", "", ""},
                                             {"r2", QString("b"), "", "99,5", ""},
                                             {"r3", QString("c"), "", "0,50", ""}};
        // Credit is 99.5 + 0.5 = 100, and the empty fields count as 0.
        QCOMPARE(ManualLines::balance(rows), (BalanceState{100, 100, 0, true}));

        // Equal sums are not enough: with nothing on either side the difference is 0, yet the
        // voucher doesn't count as balanced.
        const QList<DraftVoucherLine> zeros{{"a", 0, 0, 0, std::nullopt, ""},
                                            {"b", 0, 0, 0, std::nullopt, ""}};
        QCOMPARE(ManualLines::balance(zeros), (BalanceState{0, 0, 0, false}));
        QCOMPARE(ManualLines::balance(QList<ManualLine>{}), (BalanceState{0, 0, 0, false}));

        // NaN is taken as 0, and the credit sum 60.004 + 40 = 100.004 is rounded to 100, so the
        // sides agree.
        const QList<ManualLine> withNaN{ml("a", 100, notANumber), ml("b", notANumber, 60.004),
                                        ml("c", 0, 40)};
        QCOMPARE(ManualLines::balance(withNaN), (BalanceState{100, 100, 0, true}));

        // A difference of 0.01 survives the rounding and is enough to make the voucher unbalanced.
        const QList<ManualLine> off{ml("a", 100.01, 0), ml("b", 0, 100)};
        QCOMPARE(ManualLines::balance(off), (BalanceState{100.01, 100, 0.01, false}));
    }

    void editableRowsFromAPreview() {
        const QList<DraftVoucherLine> lines{{"a", 1000, 0, 0, QString("p"), "Text"},
                                            {"v", 250.5, 0, 250.5, QString("p"), "Text"},
                                            {"b", 0, 1250, 0, std::nullopt, "Text"}};
        // Row ids join the account id and the index, as in "a-0", so they stay unique when an
        // account occurs twice. A side that is 0 becomes an empty field, and the preview's
        // description is not carried over.
        const QList<EditableManualLine> rows = ManualLines::editableLines(lines);
        QCOMPARE(rows[0], (EditableManualLine{"a-0", QString("a"), "1000", "", ""}));
        QCOMPARE(rows[1], (EditableManualLine{"v-1", QString("v"), "250.5", "", ""}));
        QCOMPARE(rows[2], (EditableManualLine{"b-2", QString("b"), "", "1250", ""}));
    }

    void manualLinesFromRows() {
        // A row without an account gets an empty account id rather than being dropped, so row
        // numbers still match the editor. Descriptions are trimmed, and a blank one becomes no
        // description.
        const QList<EditableManualLine> rows{{"r1", std::nullopt, "12,50", " ", "  Lunch \n"},
                                             {"r2", QString("b"), "", "12.5", "   "}};
        const QList<ManualLine> lines = ManualLines::manualLines(rows);
        QCOMPARE(lines[0], (ManualLine{"", 12.5, 0, QString("Lunch")}));
        QCOMPARE(lines[1], (ManualLine{"b", 0, 12.5, std::nullopt}));
    }

    // The line editor reads amounts as every other amount field does: a text that is no
    // amount is refused with its line and the reason, never taken as 0 or rounded.
    void manualLinesRefuseWhatIsNoAmount_data() {
        // parseAmount gives 0 for texts such as "1e3" or "0,125"; here similar input has to be
        // refused, since a silent 0 would change the voucher.
        QTest::addColumn<QString>("debit");
        QTest::addColumn<QString>("credit");
        QTest::addColumn<QString>("message");
        QTest::newRow("exponent") << "1e9" << ""
                                  << "Rad 2: Skriv beloppet med siffror utan exponent, till exempel 1000000 i stället för 1e6.";
        QTest::newRow("comma as thousands separator") << "" << "12,345"
                                                      << "Rad 2: Ett belopp har högst två decimaler. Skriv tusental "
                                                         "utan komma, till exempel 12 345.";
        QTest::newRow("letters") << "abc" << ""
                                 << "Rad 2: Beloppet är ogiltigt. Kontrollera beloppet och försök igen.";
    }
    void manualLinesRefuseWhatIsNoAmount() {
        QFETCH(QString, debit);
        QFETCH(QString, credit);
        QFETCH(QString, message);
        // The first row is valid, so the "Rad 2" in the messages shows that the faulty row is the
        // one named.
        const QList<EditableManualLine> rows{{"r1", QString("a"), "100", "", ""}, {"r2", QString("b"), debit, credit, ""}};
        try {
            ManualLines::manualLines(rows);
            QFAIL("no refusal");
        } catch (const AccountingError& error) {
            QCOMPARE(error.userMessage(), message);
        }
    }

    void validation_data() {
        QTest::addColumn<QList<ManualLine>>("lines");
        QTest::addColumn<QString>("message");
        // This voucher is unbalanced too, but the line count is checked first and its message
        // names no row.
        QTest::newRow("one line, no row label") << QList<ManualLine>{ml("acc-1930", 100, 0)}
                                                << "En verifikation måste ha minst två konteringsrader";
        QTest::newRow("unknown account") << QList<ManualLine>{ml("acc-1930", 100, 0), ml("acc-0000", 0, 100)}
                                         << "Rad 2: kontot finns inte i kontoplanen";
        QTest::newRow("inactive account")
            << QList<ManualLine>{ml("acc-inactive", 100, 0), ml("acc-1930", 0, 100)}
            << "Rad 1: kontot är inaktivt";
        QTest::newRow("account of another business")
            << QList<ManualLine>{ml("acc-1930", 100, 0), ml("acc-other", 0, 100)}
            << "Rad 2: kontot tillhör ett annat företag";
        // The sums differ here as well; faults in a single row are reported ahead of the
        // imbalance, which is only named when each row passes.
        QTest::newRow("infinite amount")
            << QList<ManualLine>{ml("acc-1930", infinity, 0), ml("acc-3001", 0, 100)}
            << "Rad 1: ogiltigt belopp";
        QTest::newRow("negative amount") << QList<ManualLine>{ml("acc-1930", 100, 0), ml("acc-3001", 0, -100)}
                                         << "Rad 2: belopp kan inte vara negativa";
        QTest::newRow("both sides") << QList<ManualLine>{ml("acc-1930", 100, 0), ml("acc-3001", 50, 100)}
                                    << "Rad 2: ange antingen debet eller kredit";
        // Credit 0.004 rounds to 0 and the NaN debit counts as 0, so the row has no amount on
        // either side.
        QTest::newRow("no amount, NaN counts as 0")
            << QList<ManualLine>{ml("acc-1930", 100, 0), ml("acc-3001", notANumber, 0.004)}
            << "Rad 2: raden saknar belopp";
        QTest::newRow("imbalance only") << QList<ManualLine>{ml("acc-1930", 100, 0), ml("acc-3001", 0, 90.5)}
                                        << "Verifikationen balanserar inte: debet 100,00\u00a0kr mot kredit 90,50\u00a0kr";
        // An account without a business id belongs to a shared chart and is accepted for any
        // business. The empty message means that nothing is thrown.
        QTest::newRow("shared-chart account passes the business check")
            << QList<ManualLine>{ml("acc-shared", 100, 0), ml("acc-3001", 0, 100)} << QString();
    }

    void validation() {
        QFETCH(QList<ManualLine>, lines);
        QFETCH(QString, message);
        // The fixture accounts are extended with one that is inactive, one of another business and
        // one of no business; the rows above refer to them by these ids.
        QList<Account> accounts = PostingFixtures::accounts();
        Account inactive = PostingFixtures::account("1931", "Stängt konto");
        inactive.id = "acc-inactive";
        inactive.active = false;
        Account other = PostingFixtures::account("1932", "Annat företags konto");
        other.id = "acc-other";
        other.businessID = QString("biz-2");
        Account shared = PostingFixtures::account("1933", "Gemensamt konto");
        shared.id = "acc-shared";
        shared.businessID = std::nullopt;
        accounts << inactive << other << shared;

        // Stays empty when validate() accepts the lines, which is what the row with the empty
        // message expects.
        QString thrown;
        try {
            ManualLines::validate(lines, accounts, "biz-1");
        } catch (const AccountingError& error) {
            thrown = error.message;
            QCOMPARE(error.localizedMessage, std::optional<QString>(error.message));
        }
        QCOMPARE(thrown, message);
    }

    void validationRoundsAndKeepsDescriptions() {
        // The debit 100.004 is rounded to 100.00 before the sides are compared; unrounded, it
        // would not equal the credit.
        const QList<ManualLine> lines{{"acc-1930", 100.004, 0, QString("Bank")},
                                      {"acc-3001", 0, 100, std::nullopt}};
        const QList<ManualLine> kept = ManualLines::validate(lines, PostingFixtures::accounts(), "biz-1");
        // The returned lines hold the rounded amounts, so the caller should post these and not its
        // own input.
        QCOMPARE(kept[0], (ManualLine{"acc-1930", 100.0, 0, QString("Bank")}));
        QCOMPARE(kept[1], lines[1]);
    }

    void laterDuplicateAccountIdCounts() {
        // The copy shares its id with the first account but is inactive and comes last. The lines
        // are otherwise valid, 1 against 1, so the exception shows that the last account with an
        // id decides.
        QList<Account> accounts = PostingFixtures::accounts();
        Account duplicate = accounts.first(); // acc-1930, now inactive
        duplicate.active = false;
        accounts.append(duplicate);
        QVERIFY_THROWS_EXCEPTION(
            AccountingError,
            ManualLines::validate({ml("acc-1930", 1, 0), ml("acc-3001", 0, 1)}, accounts, "biz-1"));
    }
};

QTEST_APPLESS_MAIN(tst_ManualLines)
#include "tst_ManualLines.moc"
