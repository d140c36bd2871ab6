/*
 * Checks what happens when the owner edits the lines of a prepared posting.
 * ManualLines::draftLines() gives the edited rows their VAT attribution back from the prepared
 * lines, vatImpact() compares the two sets and lists reasons, and AdvancedPosting::plan() refuses
 * a changed VAT effect until the draft acknowledges it. The last test follows the whole path, from
 * preparation through an unchanged plan to the PostingRequest. The tests share no state; accounts
 * and profiles come from PostingFixtures.
 */
#include "TelmoraCore/Posting/AdvancedPosting.h"

#include "TelmoraCore/Posting/PostingEngine.h"
#include "TelmoraCore/Posting/PostingPreparation.h"
#include "TelmoraCore/Posting/PostingRequest.h"
#include "support/PostingFixtures.h"

#include <QTest>

using PostingFixtures::profile;

namespace {

// A prepared purchase of 125 kr at 25 %: cost, input VAT and settlement.
QList<DraftVoucherLine> preparedPurchase() {
    // The cost and VAT lines carry the profile and the settlement line carries none. That
    // difference decides which edits count as a VAT change.
    const QString p = "vp-PURCHASE_25";
    return {{"acc-5420", 100, 0, 0, p, "Inköp"},
            {"acc-2641", 25, 0, 25, p, "Inköp"},
            {"acc-1930", 0, 125, 0, std::nullopt, "Inköp"}};
}

// Left out, the text is nullopt and draftLines() fills in the description of the posting.
ManualLine ml(const QString& account, double debit, double credit,
              std::optional<QString> text = std::nullopt) {
    return ManualLine{account, debit, credit, std::move(text)};
}

// The full Swedish texts the owner sees, compared word for word. A change in the wording has to be
// made here too.
const QString removed = "En momsrelaterad rad har tagits bort.";
const QString changedAmount = "Ett momsrelaterat belopp har ändrats.";
const QString added = "En ny rad påverkar momsredovisningen.";

} // namespace

class tst_AdvancedPosting : public QObject {
    Q_OBJECT

private slots:
    void impact_data() {
        QTest::addColumn<QList<ManualLine>>("edited");
        QTest::addColumn<QStringList>("reasons");
        QTest::addColumn<double>("vatAmount");
        QTest::addColumn<double>("gross");
        QTest::addColumn<double>("net");

        // In each row the net is the gross less the VAT of the edited lines: 125 less 25 is 100
        // here, and 125 less 30 is 95 where the amounts are changed.
        QTest::newRow("texts only") << QList<ManualLine>{ml("acc-5420", 100, 0, "Ny text"),
                                                         ml("acc-2641", 25, 0), ml("acc-1930", 0, 125)}
                                    << QStringList{} << 25.0 << 125.0 << 100.0;
        // The settlement line has no VAT profile, so another account for it needs no confirmation.
        QTest::newRow("settlement moved")
            << QList<ManualLine>{ml("acc-5420", 100, 0), ml("acc-2641", 25, 0), ml("acc-6570", 0, 125)}
            << QStringList{} << 25.0 << 125.0 << 100.0;
        // 60 and 40 on the same account add up to the prepared 100, so the split is no change.
        QTest::newRow("cost split on its account")
            << QList<ManualLine>{ml("acc-5420", 60, 0), ml("acc-5420", 40, 0), ml("acc-2641", 25, 0),
                                 ml("acc-1930", 0, 125)}
            << QStringList{} << 25.0 << 125.0 << 100.0;
        // The cost line with the profile is gone, and the row on the new account gets no profile.
        // It counts as a line removed and not as one added, though the VAT is still 25.
        QTest::newRow("cost moved to a new account")
            << QList<ManualLine>{ml("acc-6991", 100, 0), ml("acc-2641", 25, 0), ml("acc-1930", 0, 125)}
            << QStringList{removed} << 25.0 << 125.0 << 100.0;
        QTest::newRow("two amounts changed, one reason")
            << QList<ManualLine>{ml("acc-5420", 95, 0), ml("acc-2641", 30, 0), ml("acc-1930", 0, 125)}
            << QStringList{changedAmount} << 30.0 << 125.0 << 95.0;
        // Two reasons at once: the cost rose from 100 to 125, and the VAT line is missing. Their
        // order is part of what is compared.
        QTest::newRow("VAT line removed") << QList<ManualLine>{ml("acc-5420", 125, 0), ml("acc-1930", 0, 125)}
                                          << QStringList{changedAmount, removed} << 0.0 << 125.0 << 125.0;
    }

    void impact() {
        QFETCH(QList<ManualLine>, edited);
        QFETCH(QStringList, reasons);
        QFETCH(double, vatAmount);
        QFETCH(double, gross);
        QFETCH(double, net);

        // A ManualLine holds no VAT data, so the rows need their attribution before the impact can
        // be judged.
        const QList<DraftVoucherLine> lines = ManualLines::draftLines(edited, preparedPurchase(), "Inköp");
        const VatImpactChange impact = ManualLines::vatImpact(preparedPurchase(), lines);
        QCOMPARE(impact.reasons, reasons);
        QCOMPARE(impact.changed, !reasons.isEmpty());
        QCOMPARE(impact.vatAmount, vatAmount);

        AdvancedPostingDraft draft{edited, false};
        // Captures the draft by reference: the acknowledgement set further down applies to the
        // second call without building the plan anew.
        auto plan = [&] {
            return AdvancedPosting::plan(draft, preparedPurchase(), profile("PURCHASE_25"), "Inköp",
                                         PostingFixtures::accounts(), "biz-1");
        };
        // A changed VAT effect has to be refused first, with the reasons in the message, and
        // accepted once it is acknowledged. Unchanged rows go straight to the plan.
        if (impact.changed) {
            try {
                plan();
                QFAIL("an unconfirmed VAT change was accepted");
            } catch (const AccountingError& error) {
                QCOMPARE(error.message, AdvancedPosting::confirmationMessage(reasons));
                QCOMPARE(error.localizedMessage, std::optional<QString>(error.message));
            }
            draft.acknowledgesVatChange = true;
        }
        const AdvancedPostingPlan result = plan();
        QCOMPARE(result.grossAmount, gross);
        QCOMPARE(result.netAmount, net);
        QCOMPARE(result.vatAmount, vatAmount);
        QCOMPARE(result.vatImpact, impact);
        QVERIFY(result.balanced);
        QCOMPARE(result.totalDebit(), gross);
    }

    void newVatRelatedLine() {
        QList<DraftVoucherLine> edited = preparedPurchase();
        // Written as a draft line because draftLines() gives no profile to an account that the
        // prepared lines lack.
        edited.append({"acc-2645", 10, 0, 10, QString("vp-PURCHASE_25"), ""});
        // The settlement grows by the same 10, so the voucher still balances at 135.
        edited[2].credit = 135;
        const VatImpactChange impact = ManualLines::vatImpact(preparedPurchase(), edited);
        QCOMPARE(impact.reasons, QStringList{added});
        QCOMPARE(impact.vatAmount, 35.0);
    }

    void draftLinesCarryTheAttribution() {
        // Three edge cases: 100.004 is rounded to 100, a text of spaces is kept as it is while an
        // empty one is replaced by the description, and an account without a prepared line gets
        // neither profile nor VAT.
        const QList<ManualLine> edited{ml("acc-5420", 100.004, 0, "   "), ml("acc-2641", 25, 0, ""),
                                       ml("acc-6991", 0, 125)};
        const QList<DraftVoucherLine> lines = ManualLines::draftLines(edited, preparedPurchase(), "Inköp");
        QCOMPARE(lines[0], (DraftVoucherLine{"acc-5420", 100, 0, 0, QString("vp-PURCHASE_25"), "   "}));
        QCOMPARE(lines[1], (DraftVoucherLine{"acc-2641", 25, 0, 25, QString("vp-PURCHASE_25"), "Inköp"}));
        QCOMPARE(lines[2], (DraftVoucherLine{"acc-6991", 0, 125, 0, std::nullopt, "Inköp"}));
    }

    void confirmationTexts() {
        // With no reasons the two sentences keep the space on either side of the gap, hence the
        // double space.
        QCOMPARE(AdvancedPosting::confirmationMessage({}),
                 QString("Konteringen påverkar momsredovisningen.  Bekräfta ändringen för att bokföra."));
        QCOMPARE(AdvancedPosting::confirmationMessage({removed, changedAmount}),
                 QString("Konteringen påverkar momsredovisningen. En momsrelaterad rad har tagits bort. Ett "
                         "momsrelaterat belopp har ändrats. Bekräfta ändringen för att bokföra."));
    }

    void invalidLinesFailBeforeTheImpact() {
        // A single line, with the VAT change already acknowledged, so the refusal can only concern
        // the number of lines.
        const AdvancedPostingDraft draft{{ml("acc-5420", 100, 0)}, true};
        try {
            AdvancedPosting::plan(draft, preparedPurchase(), profile("PURCHASE_25"), "x",
                                  PostingFixtures::accounts(), "biz-1");
            QFAIL("accepted");
        } catch (const AccountingError& error) {
            QCOMPARE(error.message, ManualLines::minimumLinesMessage);
        }
    }

    // An edited reverse-charge purchase records what is settled as its gross, as the unedited one
    // does: the buyer's own VAT on top of it is not part of the purchase amount.
    void reverseChargeGrossIsWhatIsSettled_data() {
        QTest::addColumn<double>("ratio");
        QTest::addColumn<double>("nonDeductible");
        QTest::newRow("fully deductible") << 1.0 << 0.0;
        // The VAT on 1000 kr at 25 % is 250, and half of it is 125.
        QTest::newRow("half deductible") << 0.5 << 125.0;
    }

    void reverseChargeGrossIsWhatIsSettled() {
        QFETCH(double, ratio);
        QFETCH(double, nonDeductible);
        QList<VatProfile> profiles = PostingFixtures::profiles();
        // Changes a local copy, which both the preparation and the plan below read. With different
        // ratios the two would not agree on the VAT.
        for (VatProfile& p : profiles)
            if (p.code == "PURCHASE_EU_SERVICES_RC")
                p.inputVatDeductibleRatio = ratio;

        PrepareInput input =
            PostingFixtures::prepareInput("software", MoneyDirection::moneyOut, 1000, "Molntjänst");
        input.region = VatRegion::eu;
        input.selectedProfileCode =
            QString("PURCHASE_EU_SERVICES_RC"); // partly deductible: only when asked for
        const PreparedPosting prepared =
            PostingPreparation::prepare(input, profiles, PostingFixtures::accounts());
        QCOMPARE(prepared.profileCode, QString("PURCHASE_EU_SERVICES_RC"));
        QCOMPARE(prepared.nonDeductibleVat, nonDeductible);

        // The rows are rebuilt from account, debit and credit alone, as an editor would send them
        // back. Profile, VAT amount and text have to be recovered by the plan.
        QList<ManualLine> unchanged;
        for (const DraftVoucherLine& line : prepared.draftLines)
            unchanged.append(ml(line.accountID, line.debit, line.credit));
        VatProfile chosen;
        for (const VatProfile& p : profiles)
            if (p.id == prepared.vatProfileID)
                chosen = p;
        // Not acknowledged, so the plan would throw if it took the unchanged rows for a VAT
        // change.
        const AdvancedPostingPlan plan =
            AdvancedPosting::plan({unchanged, false}, prepared.draftLines, chosen, input.description,
                                  PostingFixtures::accounts(), "biz-1");
        // Unchanged rows keep their own attribution, also the second line on the cost account.
        QVERIFY(!plan.vatImpact.changed);
        QCOMPARE(plan.lines, prepared.draftLines);
        // The purchase of 1000 plus the buyer's VAT of 250 is debited. The gross must therefore
        // not be read from the debit total, which is 1250 while 1000 is settled.
        QCOMPARE(plan.totalDebit(), 1250.0);

        // The same preparation without and with a plan: both requests have to carry the same
        // amounts.
        const PostingRequest direct = PostingRequest::make(prepared, input, std::nullopt);
        const PostingRequest edited = PostingRequest::make(prepared, input, plan);
        QCOMPARE(direct.grossAmount, 1000.0);
        QCOMPARE(edited.grossAmount, 1000.0);
        QCOMPARE(edited.netAmount, direct.netAmount);
        QCOMPARE(edited.vatAmount, direct.vatAmount);
        // The full 250 in both rows, also where only half of it is deductible.
        QCOMPARE(edited.vatAmount, 250.0);
        edited.validateLines();
    }
};

QTEST_GUILESS_MAIN(tst_AdvancedPosting)
#include "tst_AdvancedPosting.moc"
