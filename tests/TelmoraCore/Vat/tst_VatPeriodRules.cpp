/*
 * Checks the rules for reviewing and closing a VAT period, the decoding of a period's server row,
 * the stepping to neighbouring periods, and the Swedish date labels. The rules are called as plain
 * functions on a state, a readiness and, for closing, a date, so no server or clock is involved.
 * Refusals are compared by their full text, which fixes both the decision and which of several
 * reasons wins. The decoding tests start from one valid row and change or remove single keys.
 */
#include "TelmoraCore/Vat/VatPeriodRules.h"

#include "TelmoraCore/Domain/TelmoraError.h"

#include <QJsonDocument>
#include <QtTest>

// Test data columns carry their values by meta type, so the enums used as columns are declared
// here.
Q_DECLARE_METATYPE(VatPeriodState)
Q_DECLARE_METATYPE(ReadinessStatus)
Q_DECLARE_METATYPE(VatPeriodType)

namespace {

// R1 and R2 refuse a review, R3 and R4 refuse a close. The data tables use them to show which
// reason is given when more than one applies.
const QString R1 = "Momsperioden är redan stängd och kan inte granskas igen.";
const QString R2 = "Åtgärda de problem som blockerar innan du kan markera perioden som granskad.";
const QString R3 = "Momsperioden måste granskas innan den kan stängas.";
const QString R4 = "Åtgärda de problem som blockerar innan du kan stänga momsperioden.";

// The smallest row these tests decode. The deadline is an explicit null, while reviewed_at,
// closed_at and net_vat_at_close are absent, which makes it an open period.
QJsonObject periodRow() {
    return QJsonObject{{"id", "p-1"},          {"business_id", "b-1"},     {"period_type", "quarterly"},
                       {"period_year", 2025},  {"period_index", 0},        {"period_start", "2025-01-01"},
                       {"period_end", "2025-03-31"}, {"deadline", QJsonValue::Null}, {"created_at", "x"}};
}

// Goes through JSON text and back, so the decoder sees values as a parser delivers them and not as
// they were built in memory.
PersistedVatPeriod decode(const QJsonObject& row) {
    return PersistedVatPeriod::fromJson(QJsonDocument::fromJson(QJsonDocument(row).toJson()).object());
}

} // namespace

class tst_VatPeriodRules : public QObject {
    Q_OBJECT

private slots:
    void transitions_data() {
        QTest::addColumn<VatPeriodState>("state");
        QTest::addColumn<ReadinessStatus>("readiness");
        QTest::addColumn<QString>("review"); // empty: allowed
        QTest::addColumn<QString>("close");
        using S = VatPeriodState;
        using R = ReadinessStatus;
        // The nine rows pair each of the three states with each of the three readiness values.
        // Warning gives the same answers as ready throughout; blocking is what changes them.
        QTest::newRow("open ready") << S::open << R::ready << "" << R3;
        QTest::newRow("open warning") << S::open << R::warning << "" << R3;
        // Both reasons against closing hold here, and the missing review is the one reported.
        QTest::newRow("open blocking") << S::open << R::blocking << R2 << R3;
        QTest::newRow("reviewed ready") << S::reviewed << R::ready << "" << "";
        QTest::newRow("reviewed warning") << S::reviewed << R::warning << "" << "";
        QTest::newRow("reviewed blocking") << S::reviewed << R::blocking << R2 << R4;
        // A closed period refuses a review with R1 whatever its readiness. Closing it again is not
        // refused on account of its state: the answer is allowed unless readiness is blocking,
        // which gives R4.
        QTest::newRow("closed ready") << S::closed << R::ready << R1 << "";
        QTest::newRow("closed warning") << S::closed << R::warning << R1 << "";
        QTest::newRow("closed blocking") << S::closed << R::blocking << R1 << R4;
    }

    void transitions() {
        QFETCH(VatPeriodState, state);
        QFETCH(ReadinessStatus, readiness);
        QFETCH(QString, review);
        QFETCH(QString, close);
        // Turns a table cell into a decision: an empty cell is allowed with no reason, and other
        // text is a refusal carrying that text.
        const auto expected = [](const QString& reason) {
            return reason.isEmpty() ? TransitionDecision{true, std::nullopt} : TransitionDecision{false, reason};
        };
        QCOMPARE(VatPeriodRules::canReview(state, readiness), expected(review));
        QCOMPARE(VatPeriodRules::canClose(state, readiness), expected(close));
        // Posting depends on the state alone: open and reviewed periods accept it whatever the
        // readiness, and a closed one does not.
        QCOMPARE(VatPeriodRules::isPostingAllowed(state), state != VatPeriodState::closed);
    }

    // A period is closed from the day after its last day, as the server closes it; until then
    // Close says from which day.
    void closeWaitsForTheDayAfterThePeriod_data() {
        QTest::addColumn<VatPeriodState>("state");
        QTest::addColumn<ReadinessStatus>("readiness");
        QTest::addColumn<QString>("periodEnd");
        QTest::addColumn<QDate>("today");
        QTest::addColumn<QString>("reason"); // empty: allowed
        using S = VatPeriodState;
        using R = ReadinessStatus;
        // The day named is the period's end plus one: 2026-12-31 gives 1 January 2027. It does not
        // depend on today, so the rows for 31 December and 19 December share the text.
        const QString fromNewYear = "Momsperioden kan stängas när den är slut, från och med 1 januari 2027.";
        QTest::newRow("31 December, its last day") << S::reviewed << R::ready << "2026-12-31" << QDate(2026, 12, 31)
                                                   << fromNewYear;
        QTest::newRow("1 January, the day after") << S::reviewed << R::ready << "2026-12-31" << QDate(2027, 1, 1)
                                                  << "";
        QTest::newRow("weeks before the end") << S::reviewed << R::warning << "2026-12-31" << QDate(2026, 12, 19)
                                              << fromNewYear;
        // 2028 is a leap year, so 29 February is a real last day and the day after it is 1 March.
        // On the 29th itself the period still cannot be closed.
        QTest::newRow("29 February, a leap month's last day")
            << S::reviewed << R::ready << "2028-02-29" << QDate(2028, 2, 29)
            << "Momsperioden kan stängas när den är slut, från och med 1 mars 2028.";
        QTest::newRow("1 March after a leap February") << S::reviewed << R::ready << "2028-02-29" << QDate(2028, 3, 1)
                                                       << "";
        // On 1 December the period has not ended either, so this row and the next show that the
        // missing review and the blocking problems are reported ahead of the date.
        QTest::newRow("not reviewed comes first") << S::open << R::ready << "2026-12-31" << QDate(2026, 12, 1) << R3;
        QTest::newRow("blocking comes first") << S::reviewed << R::blocking << "2026-12-31" << QDate(2026, 12, 1) << R4;
        // Today lies before the period's end, yet the answer is allowed: the date holds back a
        // reviewed period but not one that is already closed.
        QTest::newRow("a closed period is not asked") << S::closed << R::ready << "2026-12-31" << QDate(2026, 12, 1)
                                                      << "";
    }
    void closeWaitsForTheDayAfterThePeriod() {
        QFETCH(VatPeriodState, state);
        QFETCH(ReadinessStatus, readiness);
        QFETCH(QString, periodEnd);
        QFETCH(QDate, today);
        QFETCH(QString, reason);
        const TransitionDecision expected =
            reason.isEmpty() ? TransitionDecision::allow() : TransitionDecision::refuse(reason);
        // This overload takes the period's end as ISO text and today as an argument, which lets
        // the table pick the day without depending on the clock.
        QCOMPARE(VatPeriodRules::canClose(state, readiness, periodEnd, today), expected);
    }

    void stateCountsPresenceNotContent() {
        using VatPeriodRules::state;
        QCOMPARE(state(std::nullopt, std::nullopt), VatPeriodState::open);
        // An empty string still counts as a review stamp, because presence decides and not
        // content.
        QCOMPARE(state(QString(""), std::nullopt), VatPeriodState::reviewed);
        QCOMPARE(state(QString("2025-04-02T10:00:00+00:00"), QString("x")), VatPeriodState::closed);
        // A close stamp is enough for closed, even when there is no review stamp.
        QCOMPARE(state(std::nullopt, QString("2025-04-02")), VatPeriodState::closed);
        QCOMPARE(VatPeriodStates::label(VatPeriodState::open), "Öppen");
        QCOMPARE(VatPeriodStates::label(VatPeriodState::reviewed), "Granskad");
        QCOMPARE(VatPeriodStates::label(VatPeriodState::closed), "Stängd");
        QCOMPARE(fromRaw<VatPeriodState>("closed"), VatPeriodState::closed);
        // The Swedish word is a label for display. Raw values are matched against "closed", and an
        // unknown one gives nullopt instead of a default state.
        QCOMPARE(fromRaw<VatPeriodState>("stängd"), std::nullopt);
    }

    void decodesTheServerRow() {
        QJsonObject row = periodRow();
        row.insert("reviewed_at", "2025-04-02T10:00:00+00:00");
        // The amount arrives as text here and is still decoded, to 1250.5. The year gets no such
        // leniency: as text it is refused in the table of broken rows.
        row.insert("net_vat_at_close", "1250.5");
        const PersistedVatPeriod period = decode(row);
        QCOMPARE(period.periodType, VatPeriodType::quarterly);
        QCOMPARE(period.deadline, std::nullopt);
        QCOMPARE(period.netVatAtClose, FlexibleDouble{1250.5});
        QCOMPARE(period.state(), VatPeriodState::reviewed);

        const QJsonObject encoded = decode(periodRow()).toJson();
        // Values that are missing are left out of the encoding and not written as null. Decoding
        // the shorter object gives an equal period, so null and absent mean the same for these two
        // keys.
        QVERIFY(!encoded.contains("deadline"));
        QVERIFY(!encoded.contains("net_vat_at_close"));
        QCOMPARE(decode(encoded), decode(periodRow()));
    }

    void refusesBrokenRows_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QJsonValue>("value");
        QTest::newRow("unknown type") << "period_type" << QJsonValue("weekly");
        QTest::newRow("year as text") << "period_year" << QJsonValue("2025");
        // A fractional index is refused and not rounded to a neighbouring period.
        QTest::newRow("index fraction") << "period_index" << QJsonValue(0.5);
        QTest::newRow("id missing") << "id" << QJsonValue(QJsonValue::Undefined);
        QTest::newRow("start null") << "period_start" << QJsonValue(QJsonValue::Null);
        // Text is accepted for this amount when it reads as a number, so the refusal comes from
        // the word itself.
        QTest::newRow("net not numeric") << "net_vat_at_close" << QJsonValue("mycket");
    }

    void refusesBrokenRows() {
        QFETCH(QString, key);
        QFETCH(QJsonValue, value);
        QJsonObject row = periodRow();
        // Undefined in the table stands for an absent key. It is kept apart from null, which is
        // inserted as a value, so both forms of a lacking required field are tried.
        if (value.isUndefined())
            row.remove(key);
        else
            row.insert(key, value);
        QVERIFY_THROWS_EXCEPTION(TelmoraError, decode(row));
    }

    void descriptorCarriesIntoNeighbouringYears_data() {
        QTest::addColumn<VatPeriodType>("type");
        QTest::addColumn<int>("year");
        QTest::addColumn<int>("index");
        QTest::addColumn<int>("expectedYear");
        QTest::addColumn<int>("expectedIndex");
        QTest::newRow("quarter before Q1") << VatPeriodType::quarterly << 2025 << -1 << 2024 << 3;
        QTest::newRow("quarter after Q4") << VatPeriodType::quarterly << 2025 << 4 << 2026 << 0;
        QTest::newRow("month after December") << VatPeriodType::monthly << 2025 << 12 << 2026 << 0;
        // Twelve months make a year, so -13 is two years back plus 11: index 11, December, of
        // 2023. Division that rounds toward zero would stop one year back with a negative index.
        QTest::newRow("thirteen months back") << VatPeriodType::monthly << 2025 << -13 << 2023 << 11;
        // A year has the single index 0, so one step back changes the year and leaves the index at
        // 0.
        QTest::newRow("year before") << VatPeriodType::yearly << 2025 << -1 << 2024 << 0;
        QTest::newRow("inside the year") << VatPeriodType::monthly << 2025 << 5 << 2025 << 5;
    }

    void descriptorCarriesIntoNeighbouringYears() {
        QFETCH(VatPeriodType, type);
        QFETCH(int, year);
        QFETCH(int, index);
        QFETCH(int, expectedYear);
        QFETCH(int, expectedIndex);
        // The expected side is built from a year and index already in range, so the whole
        // descriptor is compared and not just the two numbers.
        QCOMPARE(VatPeriodRules::descriptor(type, year, index), VatPeriods::descriptor(type, expectedYear, expectedIndex));
    }

    void previousAndNext() {
        const auto q1 = VatPeriods::descriptor(VatPeriodType::quarterly, 2025, 0);
        QCOMPARE(VatPeriodRules::previous(q1).label, "Q4 2024");
        // Stepping back over New Year and forward again has to give an equal descriptor, not
        // merely the same label.
        QCOMPARE(VatPeriodRules::next(VatPeriodRules::previous(q1)), q1);
    }

    void dateLabels_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("label");
        QTest::newRow("plain") << "2025-03-01" << "1 mars 2025";
        QTest::newRow("year end") << "2025-12-31" << "31 december 2025";
        // Splitting at the hyphens gives an empty part between the two in a row. Once it is
        // dropped, three parts remain and the text reads as 2025, 03, 01.
        QTest::newRow("empty parts dropped") << "2025--03-01" << "1 mars 2025";
        // The day is put into the label without a look at the calendar, whereas a month needs a
        // name: 30 February becomes a label, and month 13 in the next row returns the text
        // unchanged.
        QTest::newRow("day not checked") << "2025-02-30" << "30 februari 2025";
        QTest::newRow("month 13") << "2025-13-01" << "2025-13-01";
        QTest::newRow("two parts") << "2025-03" << "2025-03";
        QTest::newRow("empty") << "" << "";
        QTest::newRow("already a label") << "1 mars 2025" << "1 mars 2025";
    }

    void dateLabels() {
        QFETCH(QString, text);
        // QTEST compares with the "label" column directly, so that column needs no fetch of its
        // own.
        QTEST(VatPeriodRules::dateLabel(text), "label");
    }

    void rangeLabel() {
        // Both ends keep their year even when it is the same, and an en dash with spaces stands
        // between them.
        QCOMPARE(VatPeriodRules::rangeLabel("2024-01-01", "2024-12-31"), "1 januari 2024 – 31 december 2024");
    }
};

QTEST_GUILESS_MAIN(tst_VatPeriodRules)
#include "tst_VatPeriodRules.moc"
