/*
 * Checks the arithmetic that turns ledger lines and VAT profiles into the boxes of a Swedish VAT
 * return. A line is tied to a profile by its id, and the profile together with the line's account
 * decides which box the amount goes to, if any. Box 49 is the net, output VAT less deductible
 * input VAT. Lines are written with a small builder, run through VatReturnMath and compared box by
 * box, and further tests cover the recorded ids, the period bounds, the EU listing, unusual
 * profiles and JSON.
 */
#include "TelmoraCore/Vat/VatReturnMath.h"

#include "support/PostingFixtures.h"

#include <QTest>

using PostingFixtures::profile;

namespace {

using Amounts = QHash<QString, double>;

// By default a line lies in February 2026, inside the quarter most tests use, and belongs to
// voucher v-1.
ReportableLine line(const QString& id, const QString& account, double debit, double credit,
                    std::optional<QString> profileCode, const QString& date = "2026-02-10",
                    const QString& voucher = "v-1") {
    std::optional<QString> profileID;
    // Without a code the id stays unset, as on a bank line. "SALES_25" becomes "vp-SALES_25".
    if (profileCode)
        profileID = "vp-" + *profileCode;
    return ReportableLine{voucher, date, 7, id, account, debit, credit, 0, profileID};
}

// Comparing this with a full map catches an amount in an unexpected box as well as a missing one.
Amounts nonZeroBoxes(const VatReturnResult& result) {
    Amounts amounts;
    for (const VatBoxResult& box : result.boxes)
        if (box.amount != 0)
            amounts.insert(box.box, box.amount);
    return amounts;
}

// The reference points into the result, which must outlive it.
const VatBoxResult& box(const VatReturnResult& result, const QString& number) {
    for (const VatBoxResult& entry : result.boxes)
        if (entry.box == number)
            return entry;
    // A missing box is a broken setup and not a zero. qFatal does not return, so no value is
    // needed after it.
    qFatal("no box %s", qPrintable(number));
}

} // namespace

class tst_VatReturnMath : public QObject {
    Q_OBJECT

private slots:
    void workedExamples_data() {
        QTest::addColumn<QList<ReportableLine>>("lines");
        QTest::addColumn<Amounts>("boxes");
        QTest::addColumn<double>("netVat");

        // The credits of 1000 and 250 become positive amounts, and the bank line without a profile
        // counts nowhere.
        QTest::newRow("domestic sale 25 %")
            << QList<ReportableLine>{line("l1", "acc-1930", 1250, 0, std::nullopt),
                                     line("l2", "acc-3001", 0, 1000, "SALES_25"),
                                     line("l3", "acc-2611", 0, 250, "SALES_25")}
            << Amounts{{"05", 1000}, {"10", 250}, {"49", 250}} << 250.0;
        // Both rates share box 05, 89.29 + 94.34 = 183.63, while the VAT is kept apart in 11 and
        // 12 and nets to 10.71 + 5.66 = 16.37.
        QTest::newRow("domestic sales at 12 and 6 %")
            << QList<ReportableLine>{line("l1", "acc-3042", 0, 89.29, "SALES_12"),
                                     line("l2", "acc-2621", 0, 10.71, "SALES_12"),
                                     line("l3", "acc-3043", 0, 94.34, "SALES_6"),
                                     line("l4", "acc-2631", 0, 5.66, "SALES_6")}
            << Amounts{{"05", 183.63}, {"11", 10.71}, {"12", 5.66}, {"49", 16.37}} << 16.37;
        // The purchase base has no box. Only the 25 of input VAT counts, and the net is 0 - 25 =
        // -25.
        QTest::newRow("purchase with deduction")
            << QList<ReportableLine>{line("l1", "acc-5420", 100, 0, "PURCHASE_25"),
                                     line("l2", "acc-2641", 25, 0, "PURCHASE_25"),
                                     line("l3", "acc-1930", 0, 125, std::nullopt)}
            << Amounts{{"48", 25}, {"49", -25}} << -25.0;
        // Account 2641 is the one that fills box 48 in the row above; here the profile gives no
        // right to deduct, so the same line is left out.
        QTest::newRow("purchase without deduction: the VAT line counts nowhere")
            << QList<ReportableLine>{line("l1", "acc-6072", 100, 0, "PURCHASE_VAT_NOT_DEDUCTIBLE"),
                                     line("l2", "acc-2641", 25, 0, "PURCHASE_VAT_NOT_DEDUCTIBLE"),
                                     line("l3", "acc-1930", 0, 125, std::nullopt)}
            << Amounts{} << 0.0;
        // The same 250 is owed in box 30 and deducted in box 48, so box 49 is zero and missing
        // from the expected map.
        QTest::newRow("EU reverse charge on services")
            << QList<ReportableLine>{line("l1", "acc-4531", 1000, 0, "PURCHASE_EU_SERVICES_RC"),
                                     line("l2", "acc-1930", 0, 1000, std::nullopt),
                                     line("l3", "acc-2645", 250, 0, "PURCHASE_EU_SERVICES_RC"),
                                     line("l4", "acc-2614", 0, 250, "PURCHASE_EU_SERVICES_RC")}
            << Amounts{{"21", 1000}, {"30", 250}, {"48", 250}} << 0.0;
        // The half that cannot be deducted is booked as cost without a profile, so box 20 stays at
        // 1000 and not 1125. The net is 250 - 125 = 125.
        QTest::newRow("EU reverse charge, half deductible")
            << QList<ReportableLine>{line("l1", "acc-4056", 1000, 0, "PURCHASE_EU_GOODS_RC"),
                                     line("l2", "acc-1930", 0, 1000, std::nullopt),
                                     line("l3", "acc-2645", 125, 0, "PURCHASE_EU_GOODS_RC"),
                                     line("l4", "acc-4056", 125, 0, std::nullopt),
                                     line("l5", "acc-2614", 0, 250, "PURCHASE_EU_GOODS_RC")}
            << Amounts{{"20", 1000}, {"30", 250}, {"48", 125}, {"49", 125}} << 125.0;
        // These sales carry no VAT, so the bases are reported but the net stays zero.
        QTest::newRow("EU sales of goods and services")
            << QList<ReportableLine>{line("l1", "acc-3106", 0, 500, "SALES_EU_GOODS"),
                                     line("l2", "acc-3308", 0, 300, "SALES_EU_SERVICES"),
                                     line("l3", "acc-1930", 800, 0, std::nullopt)}
            << Amounts{{"35", 500}, {"39", 300}} << 0.0;
        // The second voucher debits what the first one credited, 1000 - 1000 and 250 - 250, so
        // every box ends at zero.
        QTest::newRow("credit note reverses the sale")
            << QList<ReportableLine>{line("l1", "acc-3001", 0, 1000, "SALES_25"),
                                     line("l2", "acc-2611", 0, 250, "SALES_25"),
                                     line("l3", "acc-3001", 1000, 0, "SALES_25", "2026-02-11", "v-2"),
                                     line("l4", "acc-2611", 250, 0, "SALES_25", "2026-02-11", "v-2")}
            << Amounts{} << 0.0;
        // A debit on a sales account counts as negative, and -0.004 rounds to zero at two
        // decimals.
        QTest::newRow("rounded to zero leaves no trace")
            << QList<ReportableLine>{line("l1", "acc-3001", 0.004, 0, "SALES_25")} << Amounts{} << 0.0;
        // A profile id that matches nothing is treated like no id at all and raises no error.
        QTest::newRow("line without or with an unknown profile is skipped")
            << QList<ReportableLine>{line("l1", "acc-3001", 0, 100, std::nullopt),
                                     line("l2", "acc-3001", 0, 100, "NO_SUCH_PROFILE")}
            << Amounts{} << 0.0;
        QTest::newRow("no lines") << QList<ReportableLine>{} << Amounts{} << 0.0;
    }

    void workedExamples() {
        QFETCH(QList<ReportableLine>, lines);
        QFETCH(Amounts, boxes);
        QFETCH(double, netVat);
        const VatReturnResult result =
            VatReturnMath::calculate("biz-1", "2026-01-01", "2026-03-31", lines, PostingFixtures::profiles());
        QCOMPARE(result.businessID, QString("biz-1"));
        QCOMPARE(result.boxes.size(), 29);
        // The boxes must also come in the order of the form's own list, not only in the right
        // number.
        for (qsizetype i = 0; i < result.boxes.size(); ++i)
            QCOMPARE(result.boxes[i].box, VatBoxes::boxes()[i].box);
        // The maps compare their doubles exactly, so a sum such as 183.63 has to come back rounded
        // and free of floating point residue.
        QCOMPARE(nonZeroBoxes(result), boxes);
        QCOMPARE(result.netVat, netVat);
        // The net is given twice, as a field and as box 49, and the two must agree.
        QCOMPARE(box(result, "49").amount, netVat);
    }

    // An event's preview boxes: for each profile alone, the boxes of the return over the same
    // lines that have an amount, in the same order and with the same amounts.
    void changedBoxesAreTheReturnsBoxesWithAnAmount_data() { workedExamples_data(); }
    // Runs on the rows of the worked examples but uses only their lines; the expected boxes are
    // computed here, profile by profile.
    void changedBoxesAreTheReturnsBoxesWithAnAmount() {
        QFETCH(QList<ReportableLine>, lines);
        for (const VatProfile& profile : PostingFixtures::profiles()) {
            QList<VatBoxResult> expected;
            // The entry is a copy so that it can be changed below. The loop keeps the whole
            // temporary result alive, since it ranges over one of its members.
            for (VatBoxResult entry : VatReturnMath::calculate("biz-1", "2026-01-01", "2026-03-31", lines, {profile}).boxes) {
                // The preview gives amounts without saying where they came from, so the ids are
                // removed before comparing.
                entry.voucherIDs.clear();
                entry.lineIDs.clear();
                if (entry.amount != 0)
                    expected.append(entry);
            }
            QCOMPARE(VatReturnMath::changedBoxes(lines, profile), expected);
        }
    }

    void boxesRecordTheirVouchersAndLines() {
        const QList<ReportableLine> lines{line("l1", "acc-1930", 1250, 0, std::nullopt),
                                          line("l2", "acc-3001", 0, 1000, "SALES_25"),
                                          line("l3", "acc-2611", 0, 250, "SALES_25"),
                                          line("l4", "acc-2641", 40, 0, "PURCHASE_25", "2026-02-12", "v-2")};
        const VatReturnResult result =
            VatReturnMath::calculate("biz-1", "2026-01-01", "2026-03-31", lines, PostingFixtures::profiles());
        QCOMPARE(box(result, "05").lineIDs, QStringList{"l2"});
        QCOMPARE(box(result, "10").voucherIDs, QStringList{"v-1"});
        QCOMPARE(box(result, "48").lineIDs, QStringList{"l4"});
        // Sorted because the test does not rely on the order in which box 49 gathers ids from the
        // other boxes.
        QStringList netLines = box(result, "49").lineIDs;
        netLines.sort();
        // Box 49 names the VAT lines behind it, 250 out and 40 in. The base line l2 is not among
        // them.
        QCOMPARE(netLines, QStringList({"l3", "l4"}));
        // The net draws on both vouchers, v-1 for the sale and v-2 for the purchase.
        QCOMPARE(box(result, "49").voucherIDs.size(), 2);
        QCOMPARE(box(result, "06").lineIDs, QStringList{});
        // 250 of output VAT less 40 of input VAT.
        QCOMPARE(result.netVat, 210.0);
    }

    // An amount that cancels out is still made up of lines, so the zero box keeps both ids and can
    // be traced.
    void reversedSaleKeepsItsLineIDs() {
        const QList<ReportableLine> lines{line("l1", "acc-3001", 0, 1000, "SALES_25"),
                                          line("l2", "acc-3001", 1000, 0, "SALES_25", "2026-02-11", "v-2")};
        const VatReturnResult result =
            VatReturnMath::calculate("biz-1", "2026-01-01", "2026-03-31", lines, PostingFixtures::profiles());
        QCOMPARE(box(result, "05").amount, 0.0);
        QCOMPARE(box(result, "05").lineIDs, QStringList({"l1", "l2"}));
    }

    void periodBounds_data() {
        QTest::addColumn<QString>("date");
        QTest::addColumn<bool>("counted");
        QTest::newRow("first day") << "2026-01-01" << true;
        QTest::newRow("last day") << "2026-03-31" << true;
        QTest::newRow("day before") << "2025-12-31" << false;
        QTest::newRow("day after") << "2026-04-01" << false;
        // Dates are compared as text, and the longer string sorts after "2026-03-31", so a line
        // with a time on the last day falls outside.
        QTest::newRow("last day with a time sorts after it") << "2026-03-31T10:00:00Z" << false;
    }

    void periodBounds() {
        QFETCH(QString, date);
        QFETCH(bool, counted);
        const QList<ReportableLine> lines{line("l1", "acc-2611", 0, 250, "SALES_25", date)};
        const VatReturnResult result =
            VatReturnMath::calculate("biz-1", "2026-01-01", "2026-03-31", lines, PostingFixtures::profiles());
        // The VAT line alone gives the 250: box 10 is read from the booked VAT and not worked out
        // from a base.
        QCOMPARE(box(result, "10").amount, counted ? 250.0 : 0.0);
    }

    void singleDayPeriodCountsThatDayOnly() {
        const QList<ReportableLine> lines{line("l1", "acc-2611", 0, 250, "SALES_25", "2026-02-10"),
                                          line("l2", "acc-2611", 0, 100, "SALES_25", "2026-02-11")};
        // Both bounds are inclusive, so a period that starts and ends on the same day still covers
        // that day.
        const VatReturnResult result =
            VatReturnMath::calculate("biz-1", "2026-02-10", "2026-02-10", lines, PostingFixtures::profiles());
        QCOMPARE(box(result, "10").amount, 250.0);
        QCOMPARE(result.periodStart, QString("2026-02-10"));
    }

    void euSalesListing() {
        VatProfile euPurchase = profile("PURCHASE_EU_GOODS_RC");
        // Changed on a copy, so that a purchase appears in the EU listing beside the sales.
        euPurchase.euReporting = true;
        QList<VatProfile> profiles = PostingFixtures::profiles();
        profiles.append(euPurchase);
        // Run after the append: the condition on euReporting removes the fixture's profile and
        // spares the changed copy with the same code.
        profiles.removeIf(
            [&](const VatProfile& p) { return p.code == "PURCHASE_EU_GOODS_RC" && !p.euReporting; });

        // The goods come to 500.005 - 20 = 480.005, listed as 480.01. The services come to 300 -
        // 300 = 0.
        const QList<ReportableLine> lines{line("l1", "acc-3308", 0, 300, "SALES_EU_SERVICES"),
                                          line("l2", "acc-3106", 0, 500.005, "SALES_EU_GOODS"),
                                          line("l3", "acc-3106", 20, 0, "SALES_EU_GOODS"),
                                          line("l4", "acc-4056", 400, 0, "PURCHASE_EU_GOODS_RC"),
                                          line("l5", "acc-3308", 300, 0, "SALES_EU_SERVICES")};
        const VatReturnResult result =
            VatReturnMath::calculate("biz-1", "2026-01-01", "2026-03-31", lines, profiles);
        using Sale = VatReturnResult::EUSale;
        // Sorted by code; a sum back at zero stays listed; purchases add debit less credit.
        QCOMPARE(result.euSales,
                 (QList<Sale>{
                     {"PURCHASE_EU_GOODS_RC", 400}, {"SALES_EU_GOODS", 480.01}, {"SALES_EU_SERVICES", 0}}));
        // Being in the EU listing does not take the purchase out of its ordinary box.
        QCOMPARE(box(result, "20").amount, 400.0);
    }

    void accountNamedAsBothVatAccountsIsOutputVat() {
        VatProfile odd = profile("SALES_25");
        // One account now fits both roles, so the line could count as output or input VAT. It must
        // count once, as output.
        odd.inputVatAccountID = odd.outputVatAccountID;
        odd.inputVatDeductible = true;
        const QList<ReportableLine> lines{line("l1", "acc-2611", 0, 250, "SALES_25")};
        const VatReturnResult result =
            VatReturnMath::calculate("biz-1", "2026-01-01", "2026-03-31", lines, {odd});
        QCOMPARE(box(result, "10").amount, 250.0);
        QCOMPARE(box(result, "48").amount, 0.0);
    }

    void inputVatWithoutBoxGoesTo48() {
        VatProfile purchase = profile("PURCHASE_25");
        // The profile still allows the deduction but names no box for it, so 48 is the default and
        // the 250 is not lost.
        purchase.inputVatBox = std::nullopt;
        const QList<ReportableLine> lines{line("l1", "acc-2641", 250, 0, "PURCHASE_25")};
        const VatReturnResult result =
            VatReturnMath::calculate("biz-1", "2026-01-01", "2026-03-31", lines, {purchase});
        QCOMPARE(box(result, "48").amount, 250.0);
        QCOMPARE(result.netVat, -250.0);
    }

    void resultRoundTripsThroughJson() {
        const QList<ReportableLine> lines{line("l1", "acc-3106", 0, 500, "SALES_EU_GOODS"),
                                          line("l2", "acc-2611", 0, 250, "SALES_25")};
        const VatReturnResult result =
            VatReturnMath::calculate("biz-1", "2026-01-01", "2026-03-31", lines, PostingFixtures::profiles());
        // The ids of vouchers and lines are part of the result, so they have to survive the round
        // trip too.
        QCOMPARE(VatReturnResult::fromJson(result.toJson()), result);
        for (const ReportableLine& entry : lines)
            QCOMPARE(ReportableLine::fromJson(entry.toJson()), entry);
        ReportableLine bare = line("l3", "acc-1930", 1, 0, std::nullopt);
        bare.voucherNumber = std::nullopt;
        // A value that is not set is left out of the JSON instead of being written as null, and
        // reading it back gives an unset value again.
        QVERIFY(!bare.toJson().contains("vat_profile_id"));
        QVERIFY(!bare.toJson().contains("voucher_number"));
        QCOMPARE(ReportableLine::fromJson(bare.toJson()), bare);
    }
};

// Pure calculation needs neither an application object nor an event loop.
QTEST_APPLESS_MAIN(tst_VatReturnMath)
#include "tst_VatReturnMath.moc"
