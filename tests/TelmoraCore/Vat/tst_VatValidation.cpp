/*
 * Checks the VAT return's validation and its readiness summary against small hand-built periods.
 * The helpers in the unnamed namespace make lines, profiles and a computed return, and validate()
 * hands them to VatValidation::validate with defaults, so that a test names only what it varies.
 * issues() and messages() then pick one check's findings out of the answer by its id. The last
 * test passes the checks on to VatValidation::readiness together with unposted events of the
 * period before. Texts are compared word for word in Swedish, so a changed wording or a changed
 * order of checks fails here too.
 */
#include "TelmoraCore/Vat/VatValidation.h"

#include <QtTest>

#include <cmath>
#include <limits>

// requiredBoxes_data stores whole profiles in a table column, and QTest fetches them back by their
// metatype. The macro specialises a Qt template, so it has to stand at global scope, outside the
// unnamed namespace below.
Q_DECLARE_METATYPE(VatProfile)

namespace {

// The date lies inside the default period of validate(), so a line is never at odds with the
// period by accident. Leaving out the last argument gives a line without a VAT profile, which is
// not the same as one naming an unknown profile.
ReportableLine line(const QString& voucher, double debit, double credit, std::optional<QString> profile = {}) {
    // The counter is shared by all tests of the run, so each line gets an id of its own. The
    // numbers depend on which tests ran before; compare vouchers or messages, not these ids.
    static int next = 0;
    return ReportableLine{voucher, "2025-02-10", 1, "l-" + QString::number(++next), "a-1", debit, credit, 0, profile};
}

// vatTreatment, baseBox and vatBox stay as VatProfile leaves them. The tests rely on that: such a
// profile is reported as lacking both its base box and its output VAT box.
VatProfile sales(const QString& id = "p-sales") {
    VatProfile p;
    p.id = id;
    p.code = "MP1";
    p.name = "Försäljning 25 %";
    p.vatRate = 0.25;
    p.direction = "sales";
    return p;
}

// Input VAT is marked deductible, so an input box is expected unless a test takes the deduction
// away, as the row with ratio 0 does. Both calls with different treatments give the same id, so a
// test using it beside another purchase must change the id.
VatProfile purchase(const QString& treatment) {
    VatProfile p;
    p.id = "p-purchase";
    p.code = "IP1";
    p.name = "Inköp";
    p.vatRate = 0.25;
    p.direction = "purchase";
    p.vatTreatment = treatment;
    p.inputVatDeductible = true;
    return p;
}

// Runs the real calculation over no lines and no profiles, so the list of boxes is the one the
// calculation makes. withBoxes() builds on that list instead of spelling it out.
VatReturnResult emptyReturn() {
    return VatReturnMath::calculate("b-1", "2025-01-01", "2025-03-31", {}, {});
}

// Fills in boxes by number and leaves the rest at zero. A number that the computed return has no
// box for is dropped without a word, and of two amounts for the same number the later one stays.
VatReturnResult withBoxes(const QList<std::pair<QString, double>>& amounts, double netVat) {
    VatReturnResult result = emptyReturn();
    for (VatBoxResult& box : result.boxes) {
        // Cleared first, so that a box the caller does not name cannot add to the sums of the net
        // check.
        box.amount = 0;
        for (const auto& [number, amount] : amounts)
            if (box.box == number)
                box.amount = amount;
    }
    // Set apart from box 49 on purpose: netCheck needs returns where the two disagree.
    result.netVat = netVat;
    return result;
}

// The order of arguments differs from VatValidation::validate: what tests vary most comes first,
// the period last. With the defaults the lines are judged against an empty return for the first
// quarter, without voucher references, so labels and transaction ids are absent from the issues.
QList<VatCheck> validate(const QList<ReportableLine>& lines, const QList<VatProfile>& profiles = {},
                         const VatReturnResult& result = emptyReturn(),
                         const QHash<QString, VoucherReference>& vouchers = {},
                         const QList<UnpostedTransaction>& unposted = {}, const QString& start = "2025-01-01",
                         const QString& end = "2025-03-31") {
    return VatValidation::validate(start, end, result, lines, profiles, vouchers, unposted);
}

// Gives an empty list both for a check that found nothing and for an id that no check has.
// emptyPeriodIsReady pins the five ids, which is what gives an isEmpty() test on this result its
// meaning.
QList<VatCheck::Issue> issues(const QList<VatCheck>& checks, const QString& id) {
    for (const VatCheck& check : checks)
        if (check.id == id)
            return check.issues;
    return {};
}

// Keeps the order of the issues, so comparing the list also tests the order in which they are
// reported.
QStringList messages(const QList<VatCheck::Issue>& list) {
    QStringList texts;
    for (const auto& issue : list)
        texts.append(issue.message);
    return texts;
}

} // namespace

class tst_VatValidation : public QObject {
    Q_OBJECT

private slots:
    // An empty period still yields all five checks, each passed. The tests below that index into
    // the checks or look them up by id depend on the count and order pinned here.
    void emptyPeriodIsReady() {
        const QList<VatCheck> checks = validate({});
        // Compared before any indexing: QCOMPARE returns from the test function on failure, so
        // checks[0] below is not reached with a list of another size.
        QCOMPARE(checks.size(), 5);
        QStringList ids;
        for (const VatCheck& check : checks) {
            ids.append(check.id);
            QVERIFY(check.isOK);
        }
        QCOMPARE(ids, (QStringList{"balanced", "treatment", "mapping", "period", "net"}));
        QCOMPARE(checks[0].label, "Alla verifikationer är balanserade");
        const VatReadiness readiness = VatValidation::readiness(checks, {});
        QCOMPARE(readiness.status, ReadinessStatus::ready);
        QCOMPARE(readiness.checks.size(), 5);
        // Index 4 is the check "net", the last of the ids above. A passed check carries a sentence
        // of its own in the readiness, not an empty text.
        QCOMPARE(readiness.checks[4].message, "Ruta 49 stämmer med skillnaden mellan utgående och ingående moms.");
        QCOMPARE(VatValidation::passedMessages().size(), 5);
    }

    void unbalancedVouchers_data() {
        QTest::addColumn<QList<double>>("debits");
        QTest::addColumn<QList<double>>("credits");
        QTest::addColumn<QString>("message"); // empty: balanced
        const double nan = std::numeric_limits<double>::quiet_NaN();
        const double inf = std::numeric_limits<double>::infinity();
        QTest::newRow("worked example") << QList<double>{600, 400} << QList<double>{999.5}
                                        << "Verifikationen är obalanserad: debet 1\u00a0000,00\u00a0kr mot kredit 999,50\u00a0kr.";
        // As doubles 0.1 + 0.2 is a hair more than 0.3, so a plain comparison of the sums would
        // call this voucher unbalanced.
        QTest::newRow("balances after rounding") << QList<double>{0.1, 0.2} << QList<double>{0.3} << "";
        // One hundredth is the smallest difference an amount can show, and it must survive the
        // tolerance for rounding.
        QTest::newRow("cents") << QList<double>{0.01} << QList<double>{0} << "Verifikationen är obalanserad: debet 0,01\u00a0kr mot kredit 0,00\u00a0kr.";
        // A comparison with NaN is false, so a test such as "difference greater than a limit"
        // would let this voucher pass. It must be reported, with the bare "nan" and no currency
        // after it.
        QTest::newRow("not a number") << QList<double>{nan} << QList<double>{0}
                                      << "Verifikationen är obalanserad: debet nan mot kredit 0,00\u00a0kr.";
        // Infinity has to be reported as well, and is written without the currency, as NaN is.
        QTest::newRow("infinite") << QList<double>{inf} << QList<double>{0}
                                  << "Verifikationen är obalanserad: debet inf mot kredit 0,00\u00a0kr.";
    }

    void unbalancedVouchers() {
        QFETCH(QList<double>, debits);
        QFETCH(QList<double>, credits);
        QFETCH(QString, message);
        QList<ReportableLine> lines;
        for (double d : debits)
            lines.append(line("v-1", d, 0));
        for (double c : credits)
            lines.append(line("v-1", 0, c));
        // The reference gives the voucher its label and its transaction, both of which the issue
        // must carry on.
        const QHash<QString, VoucherReference> refs{{"v-1", VoucherReference{QString("A12"), QString("t-1")}}};
        const auto found = issues(validate(lines, {}, emptyReturn(), refs), "balanced");
        if (message.isEmpty()) {
            QVERIFY(found.isEmpty());
            return;
        }
        QCOMPARE(found.size(), 1);
        // Compares the whole issue at once; the last field is the box, which a voucher's issue
        // leaves unset.
        QCOMPARE(found[0], (VatCheck::Issue{message, QString("v-1"), QString("A12"), QString("t-1"), std::nullopt}));
    }

    void unknownProfilesOncePerVoucherThenUnpostedEvents() {
        // Two lines of v-1 name the missing profile and give one issue; v-2 gives one more. The
        // last line names no profile and is not an issue. That makes two issues from three faulty
        // lines.
        const QList<ReportableLine> lines{line("v-1", 100, 0, QString("gone")), line("v-1", 0, 100, QString("gone")),
                                          line("v-2", 50, 0, QString("gone")), line("v-2", 0, 50)};
        // t-9 stands before t-8 so that sorting by id would show. The empty title has to come out
        // as a pair of quotes with nothing between them.
        const QList<UnpostedTransaction> unposted{{"t-9", "", "2025-02-01"}, {"t-8", "Hyra", "2025-02-03"}};
        const auto found = issues(validate(lines, {}, emptyReturn(), {}, unposted), "treatment");
        QCOMPARE(messages(found),
                 (QStringList{"En konteringsrad hänvisar till en momsmall som inte finns.",
                              "En konteringsrad hänvisar till en momsmall som inte finns.",
                              "Händelsen \"\" (2025-02-01) saknar verifikation och ingår inte i momsdeklarationen.",
                              "Händelsen \"Hyra\" (2025-02-03) saknar verifikation och ingår inte i momsdeklarationen."}));
        QCOMPARE(found[0].voucherID, QString("v-1"));
        QCOMPARE(found[0].voucherLabel, std::nullopt); // no reference for the voucher
        // The message was compared above and is reused here, so this line tests the other fields:
        // an unposted event has a transaction but no voucher, label or box.
        QCOMPARE(found[2], (VatCheck::Issue{found[2].message, std::nullopt, std::nullopt, QString("t-9"), std::nullopt}));
    }

    // Each row alters one property of a profile and lists the boxes it then lacks. The order base,
    // output, input is part of the expectation.
    void requiredBoxes_data() {
        QTest::addColumn<VatProfile>("profile");
        QTest::addColumn<QStringList>("missing");
        const QString base = "ruta för beskattningsunderlag";
        const QString output = "ruta för utgående moms";
        const QString input = "ruta för ingående moms";
        VatProfile liable = sales();
        liable.customerLiableForVat = true;
        // The purchase still counts as deductible, but at a ratio of 0 nothing is left to deduct,
        // so the input box is not asked for.
        VatProfile noRatio = purchase("import");
        noRatio.inputVatDeductibleRatio = 0;
        // A standard-rated purchase alone needs only the input box. The flag adds base and output,
        // since the buyer then reports the VAT on the purchase too.
        VatProfile reverse = purchase("standard_rated");
        reverse.reverseCharge = true;
        VatProfile none = sales();
        none.direction = "none";
        VatProfile exempt = sales();
        exempt.vatTreatment = QString("exempt");
        // The boxes are optional texts. An empty one is set, and only an unset one is missing, so
        // this profile lacks nothing.
        VatProfile named = sales();
        named.baseBox = QString("05");
        named.vatBox = QString("");
        VatProfile zeroRate = sales();
        zeroRate.vatRate = 0;
        QTest::newRow("sales, treatment absent") << sales() << QStringList{base, output};
        QTest::newRow("customer liable") << liable << QStringList{base};
        QTest::newRow("zero rate sales") << zeroRate << QStringList{base};
        QTest::newRow("import") << purchase("import") << QStringList{base, output, input};
        QTest::newRow("import, nothing deductible") << noRatio << QStringList{base, output};
        QTest::newRow("domestic purchase") << purchase("standard_rated") << QStringList{input};
        QTest::newRow("reverse charge flag") << reverse << QStringList{base, output, input};
        QTest::newRow("direction none") << none << QStringList{};
        QTest::newRow("exempt") << exempt << QStringList{};
        QTest::newRow("empty text counts as present") << named << QStringList{};
    }

    void requiredBoxes() {
        QFETCH(VatProfile, profile);
        // QTEST compares with the column "missing" of the current row, so the expected list needs
        // no fetching.
        QTEST(VatValidation::missingBoxes(profile), "missing");
    }

    void mappingIssuesPerVoucherAndCode() {
        VatProfile other = purchase("import");
        other.id = "p-imp";
        // Shares its id with the first profile. Were the later one to win, its direction "none"
        // would need no boxes and both messages about the sales profile would disappear.
        VatProfile duplicate = sales();
        duplicate.direction = "none"; // a later profile with the same id is ignored
        const QList<VatProfile> profiles{sales(), other, duplicate};
        // The zero test adds debit and credit of a single line: 50 + (-50) = 0 is skipped. It does
        // not net the voucher: 100 debit and 100 credit are two lines that each count, and
        // together they give one issue. Left are v-1 with the sales profile and v-2 with both.
        const QList<ReportableLine> lines{
            line("v-1", 100, 0, QString("p-sales")), line("v-1", 0, 100, QString("p-sales")),
            line("v-1", 0, 0, QString("p-imp")),     // zero line: skipped
            line("v-1", 50, -50, QString("p-imp")),  // sums to zero: skipped
            line("v-2", 10, 0, QString("p-sales")),  line("v-2", 10, 0, QString("p-imp"))};
        const QHash<QString, VoucherReference> refs{{"v-2", VoucherReference{QString("A3"), std::nullopt}}};
        const auto found = issues(validate(lines, profiles, emptyReturn(), refs), "mapping");
        // One issue for each pair of voucher and profile, in the order of the lines. With three
        // boxes missing, the names are joined by "och" throughout, without a comma.
        QCOMPARE(messages(found),
                 (QStringList{"Momsmallen \"Försäljning 25 %\" saknar ruta för beskattningsunderlag och ruta för "
                              "utgående moms i momsdeklarationen.",
                              "Momsmallen \"Försäljning 25 %\" saknar ruta för beskattningsunderlag och ruta för "
                              "utgående moms i momsdeklarationen.",
                              "Momsmallen \"Inköp\" saknar ruta för beskattningsunderlag och ruta för utgående moms och "
                              "ruta för ingående moms i momsdeklarationen."}));
        QCOMPARE(found[1].voucherLabel, QString("A3"));
    }

    void periodDates() {
        // The start lies after the end. The next line shows the limit: a period of a single day,
        // start equal to end, is accepted.
        QCOMPARE(issues(validate({}, {}, emptyReturn(), {}, {}, "2025-03-01", "2025-01-31"), "period").size(), 1);
        QVERIFY(issues(validate({}, {}, emptyReturn(), {}, {}, "2025-03-01", "2025-03-01"), "period").isEmpty());
    }

    // The net check compares three figures: box 10 less box 48, box 49 and netVat. The rows put
    // one of them off at a time.
    void netCheck_data() {
        QTest::addColumn<double>("box10");
        QTest::addColumn<double>("box48");
        QTest::addColumn<double>("box49");
        QTest::addColumn<double>("netVat");
        QTest::addColumn<bool>("ok");
        QTest::newRow("all zero") << 0.0 << 0.0 << 0.0 << 0.0 << true;
        // 125.00 - 25.01 = 99.99, which both box 49 and netVat state. The next two rows raise one
        // of them to 100.00, so a check looking at only one of the two would fail a row.
        QTest::newRow("matching") << 125.0 << 25.01 << 99.99 << 99.99 << true;
        QTest::newRow("box 49 off") << 125.0 << 25.01 << 100.0 << 99.99 << false;
        QTest::newRow("net VAT off") << 125.0 << 25.01 << 99.99 << 100.0 << false;
        // The boxes agree, 125 - 25 = 100, so only the NaN in netVat can cause the issue.
        QTest::newRow("not a number") << 125.0 << 25.0 << 100.0 << std::nan("") << false;
    }

    void netCheck() {
        QFETCH(double, box10);
        QFETCH(double, box48);
        QFETCH(double, box49);
        QFETCH(double, netVat);
        const auto result = withBoxes({{"10", box10}, {"48", box48}, {"49", box49}}, netVat);
        const auto found = issues(validate({}, {}, result), "net");
        QTEST(found.isEmpty(), "ok");
        if (!found.isEmpty())
            QCOMPARE(found[0].box, QString("49"));
    }

    void readinessLines() {
        // One blocking check with three issues, one with one issue.
        QList<ReportableLine> lines{line("v-1", 1, 0), line("v-2", 2, 0), line("v-3", 3, 0),
                                    line("v-4", 0, 0, QString("gone"))};
        // v-1 to v-3 have a debit and no credit: three issues under "balanced". v-4 has zero
        // amounts, so it balances, yet its unknown profile is still reported under "treatment";
        // zero lines are skipped only for the mapping.
        const auto checks = validate(lines);
        const QList<UnpostedTransaction> before{{"t-1", "Kaffe", "2024-12-01"}};
        // Unposted events of the period before add a sixth line after the five checks. It only
        // warns, so the blocking checks decide the overall status.
        const VatReadiness readiness = VatValidation::readiness(checks, before);
        QCOMPARE(readiness.status, ReadinessStatus::blocking);
        QCOMPARE(readiness.checks.size(), 6);
        // Several issues are summed up by their number, while a check with a single issue, as on
        // the next line, shows that issue's own message.
        QCOMPARE(readiness.checks[0].message, "3 problem måste åtgärdas.");
        QCOMPARE(readiness.checks[1].message, "En konteringsrad hänvisar till en momsmall som inte finns.");
        QCOMPARE(readiness.checks[5].id, "previous_period");
        QCOMPARE(readiness.checks[5].status, ReadinessStatus::warning);
        QCOMPARE(readiness.checks[5].message, "1 händelse i föregående period är inte bokförd ännu.");
        QCOMPARE(readiness.checks[5].issues[0],
                 (VatCheck::Issue{"\"Kaffe\" (2024-12-01) saknar verifikation.", std::nullopt, std::nullopt,
                                  QString("t-1"), std::nullopt}));

        const QList<UnpostedTransaction> four{{"a", "", "2024-12-01"}, {"b", "", "2024-12-02"},
                                              {"c", "", "2024-12-03"}, {"d", "", "2024-12-04"}};
        // With all checks passed, the warning alone sets the status. Four events also need the
        // Swedish plural, in the noun and in the participle.
        const VatReadiness warning = VatValidation::readiness(validate({}), four);
        QCOMPARE(warning.status, ReadinessStatus::warning);
        QCOMPARE(warning.checks.last().message, "4 händelser i föregående period är inte bokförda ännu.");

        // A failed check without issues has no single message to show, so it must take the
        // counting text with 0.
        VatCheck empty{"balanced", "x", false, {}};
        QCOMPARE(VatValidation::readiness({empty}, {}).checks[0].message, "0 problem måste åtgärdas.");
        // No checks at all means nothing stands in the way, so the answer is ready.
        QCOMPARE(VatValidation::readiness({}, {}).status, ReadinessStatus::ready);
    }
};

// Starts a QCoreApplication, so no display is needed. The class with Q_OBJECT is defined in a
// .cpp, so the generated .moc has to be included after it.
QTEST_GUILESS_MAIN(tst_VatValidation)
#include "tst_VatValidation.moc"
