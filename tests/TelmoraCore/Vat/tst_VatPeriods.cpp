/*
 * Checks the calendar side of VAT periods: how a type, a year and an index become labels and first
 * and last dates, and how the periods of a year are listed. Most expectations are written out as
 * literal Swedish labels and ISO dates, so a change of wording or format shows up here. The
 * remaining tests cover the raw names of the types, the month length helper, and the JSON form,
 * equality and hash of a descriptor.
 */
#include "TelmoraCore/Vat/VatPeriods.h"

#include <QJsonDocument>
#include <QtTest>

// Needed for the type column of the descriptor rows.
Q_DECLARE_METATYPE(VatPeriodType)

class tst_VatPeriods : public QObject {
    Q_OBJECT

private slots:
    void descriptor_data() {
        QTest::addColumn<VatPeriodType>("type");
        QTest::addColumn<int>("year");
        // Counts from zero within the year: month 8 is September, and quarter 3 begins in month 3
        // * 3 + 1 = 10, October.
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("rangeLabel");
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("end");

        // 2024 is a leap year, so the end moves to the 29th. The month has a capital in the label
        // but not in the range.
        QTest::newRow("leap February") << VatPeriodType::monthly << 2024 << 1 << "Februari 2024"
                                       << "1 februari 2024 – 29 februari 2024" << "2024-02-01" << "2024-02-29";
        QTest::newRow("common February") << VatPeriodType::monthly << 2025 << 1 << "Februari 2025"
                                         << "1 februari 2025 – 28 februari 2025" << "2025-02-01" << "2025-02-28";
        QTest::newRow("September") << VatPeriodType::monthly << 2025 << 8 << "September 2025"
                                   << "1 september 2025 – 30 september 2025" << "2025-09-01" << "2025-09-30";
        QTest::newRow("December") << VatPeriodType::monthly << 2025 << 11 << "December 2025"
                                  << "1 december 2025 – 31 december 2025" << "2025-12-01" << "2025-12-31";
        QTest::newRow("Q1") << VatPeriodType::quarterly << 2025 << 0 << "Q1 2025"
                            << "1 januari 2025 – 31 mars 2025" << "2025-01-01" << "2025-03-31";
        QTest::newRow("Q2") << VatPeriodType::quarterly << 2025 << 1 << "Q2 2025"
                            << "1 april 2025 – 30 juni 2025" << "2025-04-01" << "2025-06-30";
        QTest::newRow("Q4") << VatPeriodType::quarterly << 2025 << 3 << "Q4 2025"
                            << "1 oktober 2025 – 31 december 2025" << "2025-10-01" << "2025-12-31";
        // A year has one period, so index 3 does not move the dates, yet the descriptor still
        // carries it.
        QTest::newRow("year, index kept") << VatPeriodType::yearly << 2025 << 3 << "2025"
                                          << "1 januari 2025 – 31 december 2025" << "2025-01-01" << "2025-12-31";
    }

    void descriptor() {
        QFETCH(VatPeriodType, type);
        QFETCH(int, year);
        QFETCH(int, index);
        const VatPeriodDescriptor d = VatPeriods::descriptor(type, year, index);
        QCOMPARE(d.periodType, type);
        QCOMPARE(d.year, year);
        // The index comes back as it was given, also for a year, where it has no effect on the
        // range.
        QCOMPARE(d.index, index);
        QTEST(d.label, "label");
        QTEST(d.rangeLabel, "rangeLabel");
        QTEST(d.periodStart, "start");
        QTEST(d.periodEnd, "end");
    }

    void descriptorsAreNewestFirst() {
        const auto months = VatPeriods::descriptors(VatPeriodType::monthly, 2025);
        QCOMPARE(months.size(), 12);
        // Position 0 holds index 11, December, and position 11 holds index 0, January.
        for (int i = 0; i < 12; ++i)
            QCOMPARE(months[i].index, 11 - i);
        QCOMPARE(months.first().label, "December 2025");
        QCOMPARE(months.last().label, "Januari 2025");
        QCOMPARE(VatPeriods::descriptors(VatPeriodType::quarterly, 2025).first().label, "Q4 2025");
        const auto years = VatPeriods::descriptors(VatPeriodType::yearly, 2025);
        QCOMPARE(years.size(), 1);
        // The list gives the year index 0, unlike the row above that passes 3 by hand.
        QCOMPARE(years.first().index, 0);
    }

    void typesAndTheirRawValues() {
        // The order is part of the check, from the shortest period to the longest.
        QCOMPARE(allCases<VatPeriodType>(),
                 (QList<VatPeriodType>{VatPeriodType::monthly, VatPeriodType::quarterly, VatPeriodType::yearly}));
        QCOMPARE(toRaw(VatPeriodType::quarterly), "quarterly");
        QCOMPARE(fromRaw<VatPeriodType>("yearly"), VatPeriodType::yearly);
        // Raw names are matched with their case, so a capital letter gives no value instead of a
        // near match.
        QCOMPARE(fromRaw<VatPeriodType>("Monthly"), std::nullopt);
        for (VatPeriodType type : allCases<VatPeriodType>()) {
            const QString label = VatPeriodTypes::label(type);
            // Rejects a label that is still a text key, and prints it when the check fails.
            QVERIFY2(!label.startsWith("vat.period."), qPrintable(label));
        }
    }

    void lastDayFallsBackTo30() {
        QCOMPARE(VatPeriods::lastDay(2024, 2), 29);
        // 2100 is divisible by 100 but not by 400, so it is no leap year.
        QCOMPARE(VatPeriods::lastDay(2100, 2), 28);
        // There is no month 13; the helper answers 30 instead of failing.
        QCOMPARE(VatPeriods::lastDay(2025, 13), 30);
    }

    void jsonRoundTripAndEquality() {
        const VatPeriodDescriptor d = VatPeriods::descriptor(VatPeriodType::monthly, 2025, 2);
        const QJsonObject json = d.toJson();
        QCOMPARE(json.value("range_label").toString(), d.rangeLabel);
        QCOMPARE(json.value("period_type").toString(), "monthly");
        // Goes through JSON text and not just the object, so the values must also survive being
        // written and parsed.
        QCOMPARE(VatPeriodDescriptor::fromJson(QJsonDocument::fromJson(QJsonDocument(json).toJson()).object()), d);
        VatPeriodDescriptor relabelled = d;
        // The label takes part in equality, so the same dates under another label are another
        // descriptor.
        relabelled.label = "Mars";
        QVERIFY(!(relabelled == d));
        // Equal descriptors must hash alike to work as keys in a QHash; this one is built
        // separately.
        QVERIFY(qHash(d) == qHash(VatPeriods::descriptor(VatPeriodType::monthly, 2025, 2)));
    }
};

// The checks are synchronous, and a core application without a GUI is enough.
QTEST_GUILESS_MAIN(tst_VatPeriods)
#include "tst_VatPeriods.moc"
