/*
 * Checks the Swedish explanation that PostingExplainer::explain() gives for a VAT profile, a money
 * direction and a gross amount. Rows come from fixture profiles, some altered first, and
 * explanations() compares the headline and the full list of sentences, so wording, order and
 * number format all count. The amounts follow the same rules as the vouchers in the PostingEngine
 * tests. The last rows show that input the engine would refuse still gets an explanation instead
 * of an exception.
 */
#include "TelmoraCore/Posting/PostingExplainer.h"

#include "support/PostingFixtures.h"

#include <QTest>

using PostingFixtures::profile;

class tst_PostingExplainer : public QObject {
    Q_OBJECT

private slots:
    // Non-breaking spaces, the en dash and the minus sign are written as escapes, because in the
    // source they are hard to tell from an ordinary space or hyphen. Replacing one with its plain
    // look-alike makes the row fail.
    void explanations_data() {
        QTest::addColumn<VatProfile>("profile");
        QTest::addColumn<MoneyDirection>("direction");
        QTest::addColumn<double>("gross");
        QTest::addColumn<QString>("headline");
        QTest::addColumn<QStringList>("details");

        constexpr MoneyDirection in = MoneyDirection::moneyIn;
        constexpr MoneyDirection out = MoneyDirection::moneyOut;

        VatProfile withdrawalWithEu = profile("OWN_WITHDRAWAL");
        // The flag would normally add the EU sentence. Setting it here shows that a withdrawal
        // stops after its single sentence.
        withdrawalWithEu.euReporting = true;
        QTest::newRow("own withdrawal: one sentence, never the EU one")
            << withdrawalWithEu << out << 500.0 << "Ingen moms"
            << QStringList{"Privata pengar som du tar ut ur företaget \u2013 ingen moms och ingen kostnad."};
        QTest::newRow("own deposit") << profile("OWN_DEPOSIT") << in << 500.0 << "Ingen moms"
                                     << QStringList{
                                            "Privata pengar som du sätter in i företaget \u2013 ingen moms "
                                            "och ingen intäkt."};
        // 125 × 25 / 125 = 25 is reclaimed, which leaves a cost of 100.
        QTest::newRow("purchase 25 %")
            << profile("PURCHASE_25") << out << 125.0 << "25 % moms"
            << QStringList{"Du får tillbaka 25,00\u00a0kr i ingående moms.", "Kostnad exklusive moms: 100,00\u00a0kr."};
        // Of the 200 VAT in 1000, 100 is reclaimed and 100 stays in the cost, which is therefore
        // 900 and not 800. The middle sentence appears only when some VAT is not deductible.
        QTest::newRow("purchase, half deductible")
            << profile("SE_PURCHASE_CAR_LEASING_50") << out << 1000.0 << "25 % moms"
            << QStringList{"Du får tillbaka 100,00\u00a0kr i ingående moms.",
                           "100,00\u00a0kr i moms är inte avdragsgill och ingår i kostnaden.",
                           "Kostnad exklusive moms: 900,00\u00a0kr."};
        // The amount has a decimal comma and a non-breaking space between thousands and before the
        // currency.
        QTest::newRow("purchase without VAT") << profile("PURCHASE_NO_VAT") << out << 1234.5 << "Momsfritt"
                                              << QStringList{"Ingen moms att dra av på den här kostnaden.",
                                                             "Kostnad exklusive moms: 1\u00a0234,50\u00a0kr."};
        // The VAT is computed on top of 1000, so 250 is both owed and deducted. Because they
        // cancel out, the second sentence says that nothing extra is paid, and no cost sentence
        // follows.
        QTest::newRow("reverse charge, netted")
            << profile("PURCHASE_EU_SERVICES_RC") << out << 1000.0 << "Omvänd skattskyldighet, 25 % moms"
            << QStringList{"Du redovisar 250,00\u00a0kr i utgående moms och drar av 250,00\u00a0kr i ingående moms.",
                           "Netto blir momsen 0\u00a0kr \u2013 du betalar ingenting extra."};
        VatProfile reverseEu = profile("PURCHASE_EU_SERVICES_RC");
        // Differs from the previous row only in this flag, which adds the EU sentence last and
        // leaves the rest unchanged.
        reverseEu.euReporting = true;
        QTest::newRow("reverse charge with EU reporting")
            << reverseEu << out << 1000.0 << "Omvänd skattskyldighet, 25 % moms"
            << QStringList{"Du redovisar 250,00\u00a0kr i utgående moms och drar av 250,00\u00a0kr i ingående moms.",
                           "Netto blir momsen 0\u00a0kr \u2013 du betalar ingenting extra.",
                           "Försäljningen tas med i periodisk sammanställning till EU."};
        VatProfile reverseHalf = profile("PURCHASE_EU_SERVICES_RC");
        reverseHalf.inputVatDeductibleRatio = 0.5;
        // Only 125 of the 250 can be deducted, so the sentence about a zero net gives way to one
        // about the remaining 125.
        QTest::newRow("reverse charge, half deductible")
            << reverseHalf << out << 1000.0 << "Omvänd skattskyldighet, 25 % moms"
            << QStringList{"Du redovisar 250,00\u00a0kr i utgående moms och drar av 125,00\u00a0kr i ingående moms.",
                           "125,00\u00a0kr av momsen är inte avdragsgill och bokförs som kostnad."};
        // 1250 includes the VAT: 1250 × 25 / 125 = 250, leaving 1000 as income.
        QTest::newRow("sale 25 %") << profile("SALES_25") << in << 1250.0 << "25 % moms"
                                   << QStringList{"Du ska redovisa 250,00\u00a0kr i utgående moms.",
                                                  "Intäkt exklusive moms: 1\u00a0000,00\u00a0kr."};
        // Has no VAT, like the exempt sale below, but the first sentence explains that the buyer
        // accounts for it. The EU sentence comes from the fixture profile, as the flag is not set
        // here.
        QTest::newRow("EU sale, the buyer accounts for the VAT")
            << profile("SALES_EU_GOODS") << in << 800.0 << "Momsfritt"
            << QStringList{"Köparen redovisar momsen i sitt land \u2013 du fakturerar utan moms.",
                           "Intäkt exklusive moms: 800,00\u00a0kr.",
                           "Försäljningen tas med i periodisk sammanställning till EU."};
        QTest::newRow("exempt sale") << profile("SALES_EXEMPT") << in << 300.0 << "Momsfritt"
                                     << QStringList{"Ingen utgående moms på den här intäkten.",
                                                    "Intäkt exklusive moms: 300,00\u00a0kr."};
        // The VAT cannot be split for a negative amount, so the details treat the purchase as
        // VAT-free and show the rounded gross as the cost: -5.004 becomes −5,00. The headline
        // still comes from the profile's rate.
        QTest::newRow("refused split: negative amount counts as VAT-free")
            << profile("PURCHASE_25") << out << -5.004 << "25 % moms"
            << QStringList{"Ingen moms att dra av på den här kostnaden.",
                           "Kostnad exklusive moms: \u22125,00\u00a0kr."};
        VatProfile badRate = profile("PURCHASE_25");
        // A rate above 1 is refused by the engine, but the headline still shows it as 150 %. The
        // cost falls back to the rounded gross, 99.999 to 100,00.
        badRate.vatRate = 1.5;
        QTest::newRow("refused split: rate out of range")
            << badRate << out << 99.999 << "150 % moms"
            << QStringList{"Ingen moms att dra av på den här kostnaden.",
                           "Kostnad exklusive moms: 100,00\u00a0kr."};
    }

    void explanations() {
        // Inside this function the fetched variable hides the fixture function of the same name.
        QFETCH(VatProfile, profile);
        QFETCH(MoneyDirection, direction);
        QFETCH(double, gross);
        QFETCH(QString, headline);
        QFETCH(QStringList, details);
        const Explanation explanation = PostingExplainer::explain(profile, direction, gross);
        QCOMPARE(explanation.headline, headline);
        QCOMPARE(explanation.details, details);
    }
};

// Creates no application object, so explain() has to work without one.
QTEST_APPLESS_MAIN(tst_PostingExplainer)
#include "tst_PostingExplainer.moc"
