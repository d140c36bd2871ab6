/*
 * Pins down how PostingEngine turns a PostingInput into a balanced voucher, which inputs it
 * refuses and with what message, and how its checks of dates, voucher lines and deductible ratios
 * behave. input() builds a valid event around a fixture VAT profile, the data rows vary it, and
 * post() or refusals() hands it to PostingEngine::post(). Resulting lines go through describe(),
 * so that their order, accounts and amounts can be compared as plain text. The tests share no
 * mutable state and can run in any order.
 */
#include "TelmoraCore/Posting/PostingEngine.h"

#include "TelmoraCore/Domain/Money.h"
#include "support/PostingFixtures.h"

#include <QTest>

#include <limits>

using PostingFixtures::profile;

namespace {

// Builds an event that the engine accepts as long as the direction suits the profile. Business,
// date, description and settlement account are fixed, and post() checks against these same
// literals, so change both together. Source and exchange rate keep the defaults of PostingInput.
PostingInput input(const QString& code, MoneyDirection direction, double gross,
                   const QString& categoryAccount) {
    PostingInput in;
    in.businessID = "biz-1";
    in.date = "2026-03-05";
    in.direction = direction;
    in.grossAmount = gross;
    in.description = "Händelse";
    in.profile = profile(code);
    in.settlementAccountID = "acc-1930";
    in.categoryAccountID = categoryAccount;
    return in;
}

// "account D<debit> C<credit> V<vat> <profile or ->" per line, for readable comparisons.
QStringList describe(const QList<DraftVoucherLine>& lines) {
    // Amounts use the default number format of arg(), which keeps six significant digits: 123.45
    // prints in full, but 12345.67 would print as 12345.7. Keep the amounts in the rows short
    // enough for that, or differences in the last decimals disappear from the comparison.
    QStringList out;
    for (const DraftVoucherLine& l : lines)
        out.append(QStringLiteral("%1 D%2 C%3 V%4 %5")
                       .arg(l.accountID)
                       .arg(l.debit)
                       .arg(l.credit)
                       .arg(l.vatAmount)
                       .arg(l.vatProfileID.value_or("-")));
    return out;
}

// Comparisons such as x <= 0 or x > 1 are false for NaN, so a range check written that way would
// let it through. The NaN rows below require the engine's checks to catch it anyway.
const double notANumber = std::numeric_limits<double>::quiet_NaN();
constexpr MoneyDirection in = MoneyDirection::moneyIn;
constexpr MoneyDirection out = MoneyDirection::moneyOut;

} // namespace

// Qt Test runs the private slots as tests and pairs a slot with its data function by the name plus
// _data. Rename both together, or the QFETCH calls find no data.
class tst_PostingEngine : public QObject {
    Q_OBJECT

private slots:
    // The order of the expected lines matters. Sales start with the settlement account, ordinary
    // purchases end with it, and reverse charge places it second, before the VAT lines. Values
    // streamed into a row must have exactly the column's type, which is why the amounts are
    // written 80.0 and not 80.
    void post_data() {
        QTest::addColumn<PostingInput>("event");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<double>("net");
        QTest::addColumn<double>("vat");
        QTest::addColumn<double>("nonDeductible");

        // The gross amount includes the VAT: 100 × 25 / 125 = 20, leaving 80 as net.
        QTest::newRow("sale 25 %") << input("SALES_25", in, 100, "acc-3041")
                                   << QStringList{"acc-1930 D100 C0 V0 -", "acc-3041 D0 C80 V0 vp-SALES_25",
                                                  "acc-2611 D0 C20 V20 vp-SALES_25"}
                                   << 80.0 << 20.0 << 0.0;
        // 100 × 12 / 112 = 10.714…, rounded to 10.71. The net is what remains, 89.29, so the two
        // credits still add up to 100.
        QTest::newRow("sale 12 %") << input("SALES_12", in, 100, "acc-3042")
                                   << QStringList{"acc-1930 D100 C0 V0 -",
                                                  "acc-3042 D0 C89.29 V0 vp-SALES_12",
                                                  "acc-2621 D0 C10.71 V10.71 vp-SALES_12"}
                                   << 89.29 << 10.71 << 0.0;
        QTest::newRow("sale 6 %") << input("SALES_6", in, 100, "acc-3043")
                                  << QStringList{"acc-1930 D100 C0 V0 -", "acc-3043 D0 C94.34 V0 vp-SALES_6",
                                                 "acc-2631 D0 C5.66 V5.66 vp-SALES_6"}
                                  << 94.34 << 5.66 << 0.0;
        // With no VAT there is no VAT line at all. A line with amount 0 would be refused by the
        // line check.
        QTest::newRow("sale 0 % (exempt)")
            << input("SALES_EXEMPT", in, 100, "acc-3999")
            << QStringList{"acc-1930 D100 C0 V0 -", "acc-3999 D0 C100 V0 vp-SALES_EXEMPT"} << 100.0 << 0.0
            << 0.0;
        QTest::newRow("sale 123.45 at 25 % balances to the cent")
            << input("SALES_25", in, 123.45, "acc-3041")
            << QStringList{"acc-1930 D123.45 C0 V0 -", "acc-3041 D0 C98.76 V0 vp-SALES_25",
                           "acc-2611 D0 C24.69 V24.69 vp-SALES_25"}
            << 98.76 << 24.69 << 0.0;
        // 0.01 × 25 / 125 = 0.002, which rounds to 0. The VAT line is dropped and the whole 0.01
        // becomes revenue, although the profile has a rate.
        QTest::newRow("sale 0.01: the VAT rounds away")
            << input("SALES_25", in, 0.01, "acc-3041")
            << QStringList{"acc-1930 D0.01 C0 V0 -", "acc-3041 D0 C0.01 V0 vp-SALES_25"} << 0.01 << 0.0
            << 0.0;
        QTest::newRow("purchase, full deduction")
            << input("PURCHASE_25", out, 125, "acc-5420")
            << QStringList{"acc-5420 D100 C0 V0 vp-PURCHASE_25", "acc-2641 D25 C0 V25 vp-PURCHASE_25",
                           "acc-1930 D0 C125 V0 -"}
            << 100.0 << 25.0 << 0.0;
        QTest::newRow("purchase 12 %")
            << input("PURCHASE_12", out, 112, "acc-5810")
            << QStringList{"acc-5810 D100 C0 V0 vp-PURCHASE_12", "acc-2641 D12 C0 V12 vp-PURCHASE_12",
                           "acc-1930 D0 C112 V0 -"}
            << 100.0 << 12.0 << 0.0;
        // The 1000 contains 200 VAT. Half of it, 100, goes to the input VAT account and the other
        // half joins the cost: 800 + 100 = 900. For an ordinary purchase the net therefore
        // includes the non-deductible part, and the VAT amount is the deductible part only.
        QTest::newRow("purchase, half deductible")
            << input("SE_PURCHASE_CAR_LEASING_50", out, 1000, "acc-5615")
            << QStringList{"acc-5615 D900 C0 V0 vp-SE_PURCHASE_CAR_LEASING_50",
                           "acc-2641 D100 C0 V100 vp-SE_PURCHASE_CAR_LEASING_50", "acc-1930 D0 C1000 V0 -"}
            << 900.0 << 100.0 << 100.0;
        // The 200 VAT contained in 1000 stays in the cost, so there is no VAT line and the VAT
        // amount is 0. The 200 is still reported as non-deductible.
        QTest::newRow("purchase, no deduction")
            << input("PURCHASE_VAT_NOT_DEDUCTIBLE", out, 1000, "acc-6072")
            << QStringList{"acc-6072 D1000 C0 V0 vp-PURCHASE_VAT_NOT_DEDUCTIBLE", "acc-1930 D0 C1000 V0 -"}
            << 1000.0 << 0.0 << 200.0;
        QTest::newRow("purchase without VAT")
            << input("PURCHASE_NO_VAT", out, 500, "acc-6310")
            << QStringList{"acc-6310 D500 C0 V0 vp-PURCHASE_NO_VAT", "acc-1930 D0 C500 V0 -"} << 500.0 << 0.0
            << 0.0;
        // The VAT is added on top of the amount paid: 1000 × 0.25 = 250. The supplier gets 1000,
        // and the 250 appears both as input VAT in debit and as output VAT in credit, so both
        // sides total 1250.
        QTest::newRow("reverse charge, fully deductible")
            << input("PURCHASE_EU_SERVICES_RC", out, 1000, "acc-4531")
            << QStringList{"acc-4531 D1000 C0 V0 vp-PURCHASE_EU_SERVICES_RC", "acc-1930 D0 C1000 V0 -",
                           "acc-2645 D250 C0 V250 vp-PURCHASE_EU_SERVICES_RC",
                           "acc-2614 D0 C250 V250 vp-PURCHASE_EU_SERVICES_RC"}
            << 1000.0 << 250.0 << 0.0;
        PostingInput halfReverse = input("PURCHASE_EU_SERVICES_RC", out, 1000, "acc-4531");
        halfReverse.profile.inputVatDeductibleRatio = 0.5;
        // Of the 250 VAT, 125 is deducted and 125 becomes a separate cost line with no profile and
        // no VAT amount. Debits are 1000 + 125 + 125 and credits 1000 + 250. Unlike an ordinary
        // purchase, the net stays at 1000 and the VAT amount is the full 250.
        QTest::newRow("reverse charge, half deductible")
            << halfReverse
            << QStringList{"acc-4531 D1000 C0 V0 vp-PURCHASE_EU_SERVICES_RC", "acc-1930 D0 C1000 V0 -",
                           "acc-2645 D125 C0 V125 vp-PURCHASE_EU_SERVICES_RC", "acc-4531 D125 C0 V0 -",
                           "acc-2614 D0 C250 V250 vp-PURCHASE_EU_SERVICES_RC"}
            << 1000.0 << 250.0 << 125.0;
        PostingInput noDeduction = input("PURCHASE_EU_SERVICES_RC", out, 1000, "acc-4531");
        // Switching off deduction gives ratio 0, so the input VAT line vanishes and the whole 250
        // becomes cost. The output VAT is owed in full regardless.
        noDeduction.profile.inputVatDeductible = false;
        QTest::newRow("reverse charge, not deductible")
            << noDeduction
            << QStringList{"acc-4531 D1000 C0 V0 vp-PURCHASE_EU_SERVICES_RC", "acc-1930 D0 C1000 V0 -",
                           "acc-4531 D250 C0 V0 -", "acc-2614 D0 C250 V250 vp-PURCHASE_EU_SERVICES_RC"}
            << 1000.0 << 250.0 << 250.0;
        // Money moving between owner and business carries no VAT, but the category line still
        // names its profile.
        QTest::newRow("own withdrawal")
            << input("OWN_WITHDRAWAL", out, 500, "acc-2013")
            << QStringList{"acc-2013 D500 C0 V0 vp-OWN_WITHDRAWAL", "acc-1930 D0 C500 V0 -"} << 500.0 << 0.0
            << 0.0;
        QTest::newRow("own deposit") << input("OWN_DEPOSIT", in, 500, "acc-2018")
                                     << QStringList{"acc-1930 D500 C0 V0 -",
                                                    "acc-2018 D0 C500 V0 vp-OWN_DEPOSIT"}
                                     << 500.0 << 0.0 << 0.0;
    }

    void post() {
        QFETCH(PostingInput, event);
        QFETCH(QStringList, lines);
        QFETCH(double, net);
        QFETCH(double, vat);
        QFETCH(double, nonDeductible);
        const PostingResult result = PostingEngine::post(event);
        QCOMPARE(describe(result.voucher.lines), lines);
        // The engine reports the gross after rounding to cents, so the expectation is rounded the
        // same way.
        QCOMPARE(result.grossAmount, Money::round(event.grossAmount));
        // QCOMPARE allows a tiny relative difference between doubles, but none when the expected
        // value is 0.0. Rows that expect 0.0 therefore require an exact zero and not a leftover
        // from subtraction.
        QCOMPARE(result.netAmount, net);
        QCOMPARE(result.vatAmount, vat);
        QCOMPARE(result.nonDeductibleVat, nonDeductible);
        QVERIFY(result.voucher.isBalanced());
        QCOMPARE(result.voucher.businessID, QString("biz-1"));
        QCOMPARE(result.voucher.voucherDate, QString("2026-03-05"));
        // input() sets no source type, so this is the default.
        // voucherCarriesSourceAndDefaultAccount() covers an explicit one.
        QCOMPARE(result.voucher.sourceType, QString("bookkeeping_transaction"));
        for (const DraftVoucherLine& line : result.voucher.lines)
            QCOMPARE(line.description, QString("Händelse"));
    }

    void voucherCarriesSourceAndDefaultAccount() {
        PostingInput event = input("SALES_25", in, 100, "x");
        // Only an absent category account falls back to the profile's default. An empty string is
        // refused, as a row in refusals_data() shows.
        event.categoryAccountID = std::nullopt; // the profile's default account
        event.sourceType = QString("invoice");
        event.sourceID = QString("inv-9");
        event.exchangeRate = 10.5;
        const PostingResult result = PostingEngine::post(event);
        // Index 1 is the category line, because a sale puts the settlement line first.
        QCOMPARE(result.voucher.lines[1].accountID, QString("acc-3001"));
        QCOMPARE(result.voucher.sourceType, QString("invoice"));
        QCOMPARE(result.voucher.sourceID, std::optional<QString>("inv-9"));
    }

    // Rows start from an event that would be accepted and break it. Where a row breaks two things,
    // it fixes which check comes first. The texts must match in full, and userMessages_data() in
    // the failure mapper's tests uses many of the same ones to find the user's wording.
    void refusals_data() {
        QTest::addColumn<PostingInput>("event");
        QTest::addColumn<QString>("message");

        auto sale = [] { return input("SALES_25", in, 100, "acc-3041"); };
        auto purchase = [] { return input("PURCHASE_25", out, 125, "acc-5420"); };
        // One variable is reused because streaming it into a row stores a copy. Assign a fresh
        // event before each change, or the previous row's fault carries over.
        PostingInput e;

        e = sale();
        e.businessID = "";
        QTest::newRow("no business") << e << "A posting must belong to a business";
        e = sale();
        // Both the business and the amount are wrong, and the business must be the one reported.
        e.businessID = "";
        e.grossAmount = -5;
        QTest::newRow("business comes before the amount") << e << "A posting must belong to a business";
        e = sale();
        e.date = "2023-02-29";
        QTest::newRow("date that does not exist") << e << "Invalid date: 2023-02-29";
        e = sale();
        e.settlementAccountID = "";
        QTest::newRow("no settlement account") << e << "A payment/settlement account is required";
        e = sale();
        e.exchangeRate = 0;
        QTest::newRow("exchange rate 0") << e << "Exchange rate must be greater than zero";
        e = sale();
        e.exchangeRate = notANumber;
        QTest::newRow("exchange rate NaN") << e << "Exchange rate must be greater than zero";
        e = sale();
        e.direction = out;
        QTest::newRow("sales profile paying out")
            << e << "VAT profile SALES_25 is a sales profile and requires an incoming payment";
        e = purchase();
        e.direction = in;
        QTest::newRow("purchase profile paid in")
            << e << "VAT profile PURCHASE_25 is a purchase profile and requires an outgoing payment";
        e = sale();
        // SALES_25 has a default account, acc-3001, but an empty string counts as a given account
        // and does not fall back to it.
        e.categoryAccountID = "";
        QTest::newRow("empty category account despite a default")
            << e << "No category account for VAT profile SALES_25";
        e = purchase();
        e.categoryAccountID = std::nullopt;
        QTest::newRow("no category account at all") << e << "No category account for VAT profile PURCHASE_25";
        e = sale();
        // This is the settlement account that input() fills in. Debiting and crediting the same
        // account would record nothing.
        e.categoryAccountID = "acc-1930";
        QTest::newRow("same accounts") << e << "The category account and the payment account must differ";
        e = sale();
        e.grossAmount = -5;
        QTest::newRow("negative amount") << e << "Amount must be zero or positive";
        e = sale();
        e.grossAmount = notANumber;
        QTest::newRow("NaN amount") << e << "Amount must be zero or positive";
        e = sale();
        // 0.004 passes the check for negative amounts but rounds to 0.00, so it gets a different
        // message from -5.
        e.grossAmount = 0.004;
        QTest::newRow("amount rounds to zero") << e << "Amount must be greater than zero";
        e = sale();
        e.profile.vatRate = 1.5;
        QTest::newRow("rate above 1") << e << "Invalid VAT rate on profile SALES_25";
        e = input("OWN_WITHDRAWAL", out, 100, "acc-2013");
        e.profile.vatRate = 0.25;
        QTest::newRow("outside VAT with a rate")
            << e << "Profile OWN_WITHDRAWAL is outside the VAT system but has a VAT rate";
        e = input("PURCHASE_EU_SERVICES_RC", out, 100, "acc-4531");
        // At rate 0 the ratio could not affect any amount, yet it must still be checked.
        e.profile.vatRate = 0;
        e.profile.inputVatDeductibleRatio = 1.5;
        QTest::newRow("bad ratio although no VAT arises")
            << e << "Invalid deductible ratio on profile PURCHASE_EU_SERVICES_RC";
        e = purchase();
        e.profile.inputVatDeductibleRatio = notANumber;
        QTest::newRow("NaN ratio") << e << "Invalid deductible ratio on profile PURCHASE_25";
        e = purchase();
        e.profile.inputVatAccountID = std::nullopt;
        QTest::newRow("purchase lacks input VAT account")
            << e << "VAT profile PURCHASE_25 lacks an input VAT account";
        e = sale();
        e.profile.outputVatAccountID = std::nullopt;
        QTest::newRow("sale lacks output VAT account")
            << e << "VAT profile SALES_25 lacks an output VAT account";
        e = input("PURCHASE_EU_SERVICES_RC", out, 100, "acc-4531");
        // Reverse charge needs both VAT accounts. With both absent, the message names the output
        // account.
        e.profile.outputVatAccountID = std::nullopt;
        e.profile.inputVatAccountID = std::nullopt;
        QTest::newRow("reverse charge tests the output account first")
            << e << "VAT profile PURCHASE_EU_SERVICES_RC lacks an output VAT account";
        e = input("PURCHASE_EU_SERVICES_RC", out, 100, "acc-4531");
        e.profile.inputVatAccountID = std::nullopt;
        QTest::newRow("reverse charge lacks input VAT account")
            << e << "VAT profile PURCHASE_EU_SERVICES_RC lacks an input VAT account";
        e = sale();
        // An empty account id counts as present, so the "lacks an output VAT account" check
        // passes. The refusal comes from the line check, with the same text that validation_data()
        // expects.
        e.profile.outputVatAccountID = QString("");
        QTest::newRow("empty VAT account is left to the line check")
            << e << "Every line must reference an account";
    }

    void refusals() {
        QFETCH(PostingInput, event);
        QFETCH(QString, message);
        try {
            // Only AccountingError is caught below, so another exception type would escape and
            // fail the test.
            PostingEngine::post(event);
            QFAIL("posting was accepted");
        } catch (const AccountingError& error) {
            QCOMPARE(error.message, message);
            // The engine supplies no localized text. The user's wording is then looked up from the
            // message, as userMessages() in the failure mapper's tests shows.
            QCOMPARE(error.localizedMessage, std::nullopt);
        }
    }

    // Feeds hand-made lines straight to PostingEngine::validate(), to reach faults that post()
    // would not easily produce. An empty message means that the lines are accepted.
    void validation_data() {
        QTest::addColumn<QList<DraftVoucherLine>>("lines");
        QTest::addColumn<QString>("message");
        auto l = [](const QString& account, double debit, double credit) {
            return DraftVoucherLine{account, debit, credit, 0, std::nullopt, ""};
        };
        QTest::newRow("one line") << QList<DraftVoucherLine>{l("a", 1, 0)}
                                  << "A voucher must contain at least two lines";
        QTest::newRow("negative") << QList<DraftVoucherLine>{l("a", -1, 0), l("b", 0, 1)}
                                  << "Debit and credit must be positive";
        QTest::newRow("both sides") << QList<DraftVoucherLine>{l("a", 10, 10), l("b", 0, 1)}
                                    << "A line cannot be both debit and credit";
        QTest::newRow("no amount") << QList<DraftVoucherLine>{l("a", 10, 0), l("b", 0, 0)}
                                   << "A line must have an amount";
        QTest::newRow("no account") << QList<DraftVoucherLine>{l("a", 10, 0), l("", 0, 10)}
                                    << "Every line must reference an account";
        // The totals are rounded, not the single lines: 100.004 + 100.001 = 200.005 becomes
        // 200.01. Rounding line by line would give 100.00 + 100.00 and hide the difference.
        QTest::newRow("unbalanced after rounding the totals")
            << QList<DraftVoucherLine>{l("a", 100.004, 0), l("b", 100.001, 0), l("c", 0, 200)}
            << "Unbalanced voucher: debit 200.01 does not equal credit 200.0";
        // The credit 99.999 rounds to 100.00 and so equals the debit.
        QTest::newRow("balanced") << QList<DraftVoucherLine>{l("a", 100, 0), l("b", 0, 99.999)} << QString();
    }

    void validation() {
        QFETCH(QList<DraftVoucherLine>, lines);
        QFETCH(QString, message);
        // Stays empty when nothing is thrown, so the same comparison serves accepted and refused
        // rows.
        QString thrown;
        try {
            PostingEngine::validate(lines);
        } catch (const AccountingError& error) {
            thrown = error.message;
        }
        QCOMPARE(thrown, message);
    }

    void dates_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::newRow("leap day") << "2024-02-29" << true;
        QTest::newRow("plain") << "2026-12-31" << true;
        QTest::newRow("no leap day") << "2023-02-29" << false;
        QTest::newRow("thirteenth month") << "2024-13-01" << false;
        // Month and day need two digits, and lenient parsing would accept this one.
        QTest::newRow("short month") << "2024-2-05" << false;
        QTest::newRow("slashes") << "2024/02/05" << false;
        QTest::newRow("with time") << "2024-02-05T10" << false;
        QTest::newRow("empty") << "" << false;
        // QChar::isDigit() also accepts digits of other scripts, so a check built on it alone
        // would let this through.
        QTest::newRow("other digits") << QString::fromUtf8("٢٠٢٤-02-05") << false;
        // Ten characters with the hyphens in the right places, but a number parser would read +024
        // as 24.
        QTest::newRow("sign") << "+024-02-05" << false;
    }

    void dates() {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QCOMPARE(PostingEngine::isValidDate(text), valid);
    }

    void deductibleRatio() {
        VatProfile p = profile("PURCHASE_25");
        QCOMPARE(PostingEngine::deductibleRatio(p), 1.0);
        p.inputVatDeductibleRatio = 0.5;
        QCOMPARE(PostingEngine::deductibleRatio(p), 0.5);
        p.inputVatDeductibleRatio = 1.0;
        QCOMPARE(PostingEngine::deductibleRatio(p), 1.0);
        // The flag outranks the ratio: 1.0 is still set, and the result is 0.
        p.inputVatDeductible = false;
        QCOMPARE(PostingEngine::deductibleRatio(p), 0.0);
        QVERIFY(PostingEngine::isReverseChargePurchase(profile("PURCHASE_EU_GOODS_RC")));
        QVERIFY(!PostingEngine::isReverseChargePurchase(profile("PURCHASE_25")));
    }

    // checkDirection() reports a mismatch by throwing, so the first two calls pass simply by
    // returning.
    void directionNoneWorksBothWays() {
        PostingEngine::checkDirection(profile("OWN_WITHDRAWAL"), in);
        PostingEngine::checkDirection(profile("OWN_WITHDRAWAL"), out);
        // Negative zero is not less than zero and must not be refused as a negative amount.
        // vatSplit() accepts a zero gross, whereas post() refuses an amount that rounds to zero.
        VatSplit split = PostingEngine::vatSplit(profile("SALES_25"), -0.0);
        QCOMPARE(split.gross, 0.0);
    }
};

// Runs the tests with a QCoreApplication and no GUI. The .moc include after it is needed because
// the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(tst_PostingEngine)
#include "tst_PostingEngine.moc"
