/*
 * Checks how a business row is decoded and written back, and what is worked out from it: the
 * fiscal period, its label and the accounting method. The fiscal period is the stored pair of
 * dates when both are filled in, otherwise the calendar year of a given moment. That year is the
 * one in Stockholm, so several cases sit close to midnight there. Required columns must fail when
 * absent or null, while an unknown accounting method only gives an empty result.
 */
#include "TelmoraCore/Domain/Business.h"
#include "support/RowFixtures.h"

#include <QTimeZone>
#include <QtTest>

using RowFixtures::failsAsDecoding;
using RowFixtures::json;

namespace {

// Every column here must survive decoding and encoding, because decodesAndEncodes compares the
// output with this whole row. A column that Business doesn't hold would break that test.
const char* businessRow = R"({"id": "b1", "owner_id": "u1", "company_name": "Ekström Snickeri",
    "company_type": "enskild_firma", "org_number": "19800101-1234", "address_line": "Storgatan 1",
    "postal_code": "111 22", "city": "Stockholm", "country_code": "SE", "currency": "SEK",
    "fiscal_year_start": "2025-07-01", "fiscal_year_end": "2026-06-30", "vat_registered": true,
    "vat_period": "quarterly", "accounting_method": "kontantmetoden", "accounting_year": 2026,
    "ocr_enabled": false, "default_payment_account_id": "acc1930"})";

Business business() {
    return Business::fromJson(json(businessRow));
}

QJsonObject businessWith(const QString& key, const QJsonValue& value) {
    return RowFixtures::withColumn(businessRow, key, value);
}

// Fixed UTC times keep the cases independent of the time zone of the machine running them.
QDateTime utc(int year, int month, int day, int hour, int minute) {
    return QDateTime(QDate(year, month, day), QTime(hour, minute), Qt::UTC);
}

} // namespace

class BusinessTest : public QObject {
    Q_OBJECT
private slots:
    void decodesAndEncodes() {
        const Business decoded = business();
        QCOMPARE(decoded.companyName, QStringLiteral("Ekström Snickeri"));
        QCOMPARE(decoded.accountingYear, std::optional<int>(2026));
        QCOMPARE(decoded.ocrEnabled, std::optional<bool>(false));
        QCOMPARE(decoded.toJson(), json(businessRow).toObject());
        QCOMPARE(Business::fromJson(decoded.toJson()), decoded);
    }

    void optionalColumns() {
        const Business decoded = Business::fromJson(businessWith("ocr_enabled", QJsonValue::Null));
        QCOMPARE(decoded.ocrEnabled, std::optional<bool>());
        // A null column is dropped on encoding, so "unknown" stays distinct from the stored value
        // false.
        QVERIFY(!decoded.toJson().contains("ocr_enabled"));
        QCOMPARE(Business::fromJson(businessWith("vat_period", QJsonValue::Undefined)).vatPeriod,
                 std::optional<QString>());
    }

    void strictFailures_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QJsonValue>("value");
        // Gives sixteen rows: eight required columns, each once absent and once null.
        for (const char* key : {"id", "owner_id", "company_name", "country_code", "currency",
                                "fiscal_year_start", "fiscal_year_end", "vat_registered"}) {
            QTest::addRow("%s absent", key) << key << QJsonValue(QJsonValue::Undefined);
            QTest::addRow("%s null", key) << key << QJsonValue(QJsonValue::Null);
        }
        // The text "true" isn't accepted as a boolean.
        QTest::newRow("vat_registered as a text") << "vat_registered" << QJsonValue("true");
        QTest::newRow("accounting_year as a text") << "accounting_year" << QJsonValue("2026");
        // The year is optional, but a fraction must fail instead of being cut to 2026.
        QTest::newRow("accounting_year as a fraction") << "accounting_year" << QJsonValue(2026.5);
    }
    void strictFailures() {
        QFETCH(QString, key);
        QFETCH(QJsonValue, value);
        const QJsonObject row = businessWith(key, value);
        QVERIFY(failsAsDecoding([&] { Business::fromJson(row); }));
    }

    void fiscalPeriod_data() {
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("end");
        QTest::addColumn<QDateTime>("date");
        QTest::addColumn<QString>("expectedStart");
        QTest::addColumn<QString>("expectedEnd");
        QTest::newRow("stored year") << "2025-07-01"
                                     << "2026-06-30" << utc(2026, 1, 1, 12, 0) << "2025-07-01"
                                     << "2026-06-30";
        // When both dates are stored the given moment has no say: 2030 still gives the period that
        // ends in 2026.
        QTest::newRow("stored year, date outside it")
            << "2025-07-01"
            << "2026-06-30" << utc(2030, 5, 1, 12, 0) << "2025-07-01"
            << "2026-06-30";
        // One empty date is enough to discard the other: the stored start 2025-07-01 is not used,
        // and the period is the whole of 2026.
        QTest::newRow("empty end") << "2025-07-01"
                                   << "" << utc(2026, 5, 1, 12, 0) << "2026-01-01"
                                   << "2026-12-31";
        QTest::newRow("both empty") << ""
                                    << "" << utc(2026, 5, 1, 12, 0) << "2026-01-01"
                                    << "2026-12-31";
        // Only an empty text counts as missing. A space isn't trimmed, so it is returned as if it
        // were a date.
        QTest::newRow("single spaces are kept") << " "
                                                << " " << utc(2026, 5, 1, 12, 0) << " "
                                                << " ";
        // 23:30 UTC on 31 December is 00:30 on 1 January in Stockholm, so the year is 2027. Taking
        // the year from the UTC date would give 2026.
        QTest::newRow("new year's night in Stockholm") << ""
                                                       << "" << utc(2026, 12, 31, 23, 30) << "2027-01-01"
                                                       << "2027-12-31";
    }
    void fiscalPeriod() {
        QFETCH(QString, start);
        QFETCH(QString, end);
        QFETCH(QDateTime, date);
        QFETCH(QString, expectedStart);
        QFETCH(QString, expectedEnd);
        Business company = business();
        // The dates are set on the decoded object, so the cases don't depend on how fromJson
        // treats empty or blank dates.
        company.fiscalYearStart = start;
        company.fiscalYearEnd = end;
        QCOMPARE(company.fiscalPeriod(date), (FiscalPeriod{expectedStart, expectedEnd}));
    }

    void calendarYears() {
        QCOMPARE(FiscalPeriod::calendarYear(utc(2026, 12, 31, 23, 30)),
                 (FiscalPeriod{"2027-01-01", "2027-12-31"}));
        // 22:59 UTC is 23:59 in Stockholm, the last minute that still belongs to 2026. Together
        // with the check before it, this holds the change of year to Stockholm midnight.
        QCOMPARE(FiscalPeriod::calendarYear(utc(2026, 12, 31, 22, 59)),
                 (FiscalPeriod{"2026-01-01", "2026-12-31"}));
        QCOMPARE(FiscalPeriod::previousCalendarYear(utc(2026, 6, 1, 12, 0)),
                 (FiscalPeriod{"2025-01-01", "2025-12-31"}));
        // This moment is 23:05 UTC on 31 December 2026. Counted in UTC the previous year would be
        // 2025; in Stockholm it is already 2027, so 2026 is right.
        const QDateTime stockholmNewYear(QDate(2027, 1, 1), QTime(0, 5), QTimeZone("Europe/Stockholm"));
        QCOMPARE(FiscalPeriod::previousCalendarYear(stockholmNewYear),
                 (FiscalPeriod{"2026-01-01", "2026-12-31"}));
    }

    void displayLabel() {
        QCOMPARE((FiscalPeriod{"2026-01-01", "2026-12-31"}).displayLabel(),
                 QStringLiteral("1 januari 2026 \u2013 31 december 2026"));
        // Each end is formatted on its own, and a text that can't be read as a date is shown as
        // stored instead of spoiling the whole label.
        QCOMPARE((FiscalPeriod{"2026-01-01", "31/12"}).displayLabel(),
                 QStringLiteral("1 januari 2026 \u2013 31/12"));
    }

    void fiscalPeriodCoding() {
        const FiscalPeriod period =
            FiscalPeriod::fromJson(json(R"({"start": "2026-01-01", "end": "2026-12-31"})"));
        QCOMPARE(period, (FiscalPeriod{"2026-01-01", "2026-12-31"}));
        QCOMPARE(period.toJson(), json(R"({"start": "2026-01-01", "end": "2026-12-31"})").toObject());
        // Both ends are required here, unlike the empty dates that Business::fiscalPeriod accepts;
        // a null end fails just like a missing one.
        QVERIFY(failsAsDecoding([] { FiscalPeriod::fromJson(json(R"({"start": "2026-01-01"})")); }));
        QVERIFY(
            failsAsDecoding([] { FiscalPeriod::fromJson(json(R"({"start": "2026-01-01", "end": null})")); }));
    }

    void accountingMethod_data() {
        QTest::addColumn<QJsonValue>("stored");
        QTest::addColumn<std::optional<AccountingMethod>>("expected");
        QTest::newRow("kontant") << QJsonValue("kontant") << std::optional(AccountingMethod::kontant);
        QTest::newRow("faktura") << QJsonValue("faktura") << std::optional(AccountingMethod::faktura);
        // The long forms are not recognised as a method, and businessRow itself holds one of them.
        // The row still decodes and keeps the text; only accountingMethodKind comes back empty.
        QTest::newRow("settings text kontantmetoden")
            << QJsonValue("kontantmetoden") << std::optional<AccountingMethod>();
        QTest::newRow("settings text faktureringsmetoden")
            << QJsonValue("faktureringsmetoden") << std::optional<AccountingMethod>();
        QTest::newRow("capital letter") << QJsonValue("Kontant") << std::optional<AccountingMethod>();
        QTest::newRow("absent") << QJsonValue(QJsonValue::Undefined) << std::optional<AccountingMethod>();
    }
    void accountingMethod() {
        QFETCH(QJsonValue, stored);
        QFETCH(std::optional<AccountingMethod>, expected);
        QCOMPARE(Business::fromJson(businessWith("accounting_method", stored)).accountingMethodKind(),
                 expected);
    }
};

QTEST_MAIN(BusinessTest)
#include "tst_Business.moc"
