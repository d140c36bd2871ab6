/*
 * Checks the arithmetic, validation and text rules that invoices are built on. Line amounts are
 * rounded first and then summed into totals and VAT groups, while validation throws an
 * InvoiceError whose message the tests compare. The remaining tests cover date steps, file names,
 * VAT rate texts and what each invoice status permits. Expected amounts are exact decimals, so a
 * change in where or how rounding happens shows up here.
 */
#include "TelmoraCore/Invoicing/InvoiceMath.h"

#include <QtTest>
#include <cmath>
#include <functional>
#include <limits>

// Lets QTest carry the type in a data column; the macro has to stand outside any namespace.
Q_DECLARE_METATYPE(InvoiceLineInput)

namespace {

// NaN plays the part of a number that could not be read. A comparison with NaN is false, so a
// check written as "quantity <= 0" would let it through; the cases that use this value guard
// against that.
const double missing = std::numeric_limits<double>::quiet_NaN();

// Runs the work and returns the InvoiceError message, or an empty string when nothing was thrown.
QString failure(const std::function<void()>& work) {
    try {
        work();
    } catch (const InvoiceError& error) {
        return error.message();
    }
    return {};
}

// The values are filled in by position, so their order must follow the fields of InvoiceLineInput.
// The supply type is goods here; build() changes it where services are needed.
InvoiceLineInput line(QString description, double quantity, double price, double rate) {
    return {std::move(description), quantity, price, rate, InvoiceSupplyType::goods};
}

} // namespace

class InvoiceMathTest : public QObject {
    Q_OBJECT
private slots:
    void lineAmounts_data() {
        QTest::addColumn<double>("quantity");
        QTest::addColumn<double>("price");
        QTest::addColumn<double>("rate");
        QTest::addColumn<double>("net");
        QTest::addColumn<double>("vat");
        QTest::addColumn<double>("total");
        // The price is multiplied before rounding: 2 × 12.345 is 24.69. Rounding the price to
        // 12.35 first would give 24.70. VAT is 6.1725, rounded to 6.17.
        QTest::newRow("half öre up") << 2.0 << 12.345 << 0.25 << 24.69 << 6.17 << 30.86;
        // The net of 0.125 rounds up to 0.13, VAT on it is 0.0325 and becomes 0.03, and the total
        // is the sum of the two rounded amounts, 0.16.
        QTest::newRow("small price") << 1.0 << 0.125 << 0.25 << 0.13 << 0.03 << 0.16;
        // As a double, 1.005 lies slightly below the decimal value, so plain rounding to two
        // decimals would give 1.00.
        QTest::newRow("1.005 nudged up") << 1.0 << 1.005 << 0.0 << 1.01 << 0.0 << 1.01;
        QTest::newRow("fraction quantity") << 1.5 << 1000.0 << 0.25 << 1500.0 << 375.0 << 1875.0;
        // 3 × 0.335 is 1.005, which becomes 1.01. VAT at 12 % is 0.1212, so 0.12, and the total is
        // 1.13.
        QTest::newRow("vat from rounded net") << 3.0 << 0.335 << 0.12 << 1.01 << 0.12 << 1.13;
        QTest::newRow("six per cent") << 7.0 << 99.99 << 0.06 << 699.93 << 42.0 << 741.93;
        // The net at its rate lands on half an öre, which a product of doubles falls just short of.
        QTest::newRow("half öre of VAT at 25 %") << 1.0 << 8.54 << 0.25 << 8.54 << 2.14 << 10.68;
        // 6 % of 34.25 is exactly 2.055, which has to become 2.06. In the case above, 25 % of 8.54
        // is 2.135 and becomes 2.14.
        QTest::newRow("half öre of VAT at 6 %") << 1.0 << 34.25 << 0.06 << 34.25 << 2.06 << 36.31;
    }
    void lineAmounts() {
        QFETCH(double, quantity);
        QFETCH(double, price);
        QFETCH(double, rate);
        QFETCH(double, net);
        QFETCH(double, vat);
        QFETCH(double, total);
        QCOMPARE(InvoiceMath::lineAmounts(quantity, price, rate), (InvoiceLineAmounts{net, vat, total}));
    }

    void unreadableNumbersGiveNaN() {
        // An unreadable quantity must stay visible as NaN in the total, not turn into zero.
        QVERIFY(std::isnan(InvoiceMath::lineAmounts(missing, 10, 0.25).total));
    }

    void totals() {
        // Net and VAT are rounded separately and then added: 0.11 + 0.03 = 0.14. Rounding the raw
        // sum of 0.13 would give another total.
        QCOMPARE(InvoiceMath::totals(QList<std::pair<double, double>>{{0.105, 0.025}}),
                 (InvoiceTotals{0.11, 0.03, 0.14}));
        // The list type is spelled out because totals() also accepts lists of invoice lines, and
        // bare braces would not say which is meant.
        QCOMPARE(InvoiceMath::totals(QList<std::pair<double, double>>{}), InvoiceTotals::zero());
        // Many small lines sum without drifting: 0.1 added ten times is 1.00, not 0.9999…
        QList<std::pair<double, double>> tenths(10, {0.1, 0.025});
        QCOMPARE(InvoiceMath::totals(tenths), (InvoiceTotals{1.0, 0.25, 1.25}));
    }

    void totalsOfStoredLinesUseStoredAmounts() {
        InvoiceLine stored;
        stored.quantity = 3;
        stored.unitPrice = 100;
        stored.netAmount = 250; // as stored, not 300
        stored.vatAmount = 62.5;
        // Twice the stored 250 and 62.50. Recalculating from 3 × 100 would give 600 net, and the
        // totals would no longer match the stored lines.
        QCOMPARE(InvoiceMath::totals(QList<InvoiceLine>{stored, stored}), (InvoiceTotals{500, 125, 625}));
    }

    void vatGroups() {
        // The lines come in mixed order and must leave as one group per rate, highest rate first.
        // Minus zero has to join the zero group.
        const QList<InvoiceVatGroup> groups = InvoiceMath::vatGroups(
            {{0.12, 100.004, 12.0}, {0.25, 200, 50}, {0.12, 50, 6}, {0.0, 10, 0}, {-0.0, 5, 0}});
        QCOMPARE(groups.size(), 3);
        QCOMPARE(groups.at(0), (InvoiceVatGroup{0.25, 200, 50, 1}));
        // 100.004 + 50 is 150.004, rounded to 150.00 after summing. The last number counts the
        // lines in the group.
        QCOMPARE(groups.at(1), (InvoiceVatGroup{0.12, 150.0, 18, 2}));
        QCOMPARE(groups.at(2), (InvoiceVatGroup{0.0, 15, 0, 2}));
    }

    void validate_data() {
        QTest::addColumn<InvoiceLineInput>("input");
        QTest::addColumn<QString>("message");
        QTest::newRow("valid") << line("Konsult", 1, 100, 0.25) << QString();
        // All four fields are bad, so the message shows that the description is checked first. A
        // line break and a tab count as blank here.
        QTest::newRow("blank description first") << line(" \n\t", missing, -1, 7) << "Beskrivning saknas";
        QTest::newRow("quantity 0") << line("x", 0, 1, 0.25) << "Antal måste vara större än 0";
        QTest::newRow("negative quantity") << line("x", -1, 1, 0.25) << "Antal måste vara större än 0";
        QTest::newRow("missing quantity") << line("x", missing, 1, 0.25) << "Antal måste vara större än 0";
        // A price of 0 is allowed, unlike a quantity of 0.
        QTest::newRow("price 0") << line("x", 1, 0, 0.25) << QString();
        QTest::newRow("negative price") << line("x", 1, -0.01, 0.25) << "Pris får inte vara negativt";
        QTest::newRow("missing price") << line("x", 1, missing, 0.25) << "Pris får inte vara negativt";
        QTest::newRow("rate 0") << line("x", 1, 1, 0) << QString();
        // Both ends of the range, 0 and 1, are valid rates; the next two cases step just outside
        // them.
        QTest::newRow("rate 1") << line("x", 1, 1, 1) << QString();
        QTest::newRow("rate 1.01") << line("x", 1, 1, 1.01) << "Momsgrad måste vara mellan 0 och 1";
        QTest::newRow("rate -0.01") << line("x", 1, 1, -0.01) << "Momsgrad måste vara mellan 0 och 1";
        QTest::newRow("rate NaN") << line("x", 1, 1, missing) << "Momsgrad måste vara mellan 0 och 1";
    }
    void validate() {
        QFETCH(InvoiceLineInput, input);
        QFETCH(QString, message);
        QCOMPARE(failure([&] { InvoiceMath::validate(input); }), message);
    }

    void validateForSending_data() {
        QTest::addColumn<QString>("date");
        QTest::addColumn<QList<InvoiceLineInput>>("lines");
        QTest::addColumn<QString>("message");
        // The list is empty too, so this fixes the order: the date is checked before the lines.
        QTest::newRow("date first") << "" << QList<InvoiceLineInput>{} << "Fakturadatum saknas";
        QTest::newRow("spaces only") << " \t" << QList<InvoiceLineInput>{} << "Fakturadatum saknas";
        QTest::newRow("no lines") << "2024-01-01" << QList<InvoiceLineInput>{} << "Fakturan måste ha minst en rad";
        // Spaces and tabs are blank, but a line break is not, and the date's format is not checked
        // at this point.
        QTest::newRow("line break is a date") << "\n" << QList{line("x", 1, 1, 0.25)} << QString();
        // The failing line is not named here. The "Rad 2:" prefix seen with the draft form is not
        // part of this check.
        QTest::newRow("second line fails, no prefix")
            << "2024-01-01" << QList{line("x", 1, 1, 0.25), line("y", 0, 1, 0.25)} << "Antal måste vara större än 0";
    }
    void validateForSending() {
        QFETCH(QString, date);
        QFETCH(QList<InvoiceLineInput>, lines);
        QFETCH(QString, message);
        QCOMPARE(failure([&] { InvoiceMath::validateForSending(date, lines); }), message);
    }

    void build() {
        InvoiceLineInput services = line("  Konsult\n", 2, 12.345, 0.25);
        services.supplyType = InvoiceSupplyType::services;
        const QList<BuiltInvoiceLine> built = InvoiceMath::build({services});
        // The description is trimmed, line break included, while the price keeps its three
        // decimals. Only the amounts are rounded.
        QCOMPARE(built, (QList<BuiltInvoiceLine>{
                            {"Konsult", 2, 12.345, 0.25, InvoiceSupplyType::services, 24.69, 6.17, 30.86}}));
        QVERIFY(InvoiceMath::build({}).isEmpty());
        // One bad line makes the whole build throw, so a caller never gets a list with just the
        // good lines.
        QCOMPARE(failure([&] { InvoiceMath::build({services, line("", 1, 1, 0.25)}); }), QString("Beskrivning saknas"));
    }

    void addDays_data() {
        QTest::addColumn<QString>("date");
        QTest::addColumn<int>("days");
        QTest::addColumn<QString>("result");
        // The step counts days across the leap day; a month's step would have ended in February.
        QTest::newRow("leap year") << "2024-01-31" << 30 << "2024-03-01";
        QTest::newRow("year end") << "2026-12-15" << 30 << "2027-01-14";
        QTest::newRow("backwards") << "2024-03-01" << -1 << "2024-02-29";
        // Text that is not a year-month-day date comes back unchanged instead of throwing or
        // turning empty, as the next case also shows.
        QTest::newRow("empty") << "" << 30 << "";
        QTest::newRow("other format") << "31.01.2024" << 30 << "31.01.2024";
    }
    void addDays() {
        QFETCH(QString, date);
        QFETCH(int, days);
        QFETCH(QString, result);
        QCOMPARE(InvoiceMath::addDays(date, days), result);
    }

    void namesAndTexts() {
        // The storage path uses the plain number, while the file name pads it to four digits.
        QCOMPARE(InvoiceMath::pdfStoragePath("u1", 7), QString("u1/invoices/7.pdf"));
        QCOMPARE(InvoiceMath::pdfFileName(7), QString("faktura-0007.pdf"));
        QCOMPARE(InvoiceMath::pdfFileName(123), QString("faktura-0123.pdf"));
        QCOMPARE(InvoiceMath::pdfFileName(0), QString("faktura-0000.pdf"));
        QCOMPARE(InvoiceMath::pdfFileName(9999), QString("faktura-9999.pdf"));
        // Four digits is a minimum width: 10000 is neither cut nor given a thousands separator.
        QCOMPARE(InvoiceMath::formatNumber(10000), QString("10000"));
    }

    void formatVatRate_data() {
        QTest::addColumn<double>("rate");
        QTest::addColumn<QString>("text");
        QTest::newRow("25") << 0.25 << "25 %";
        QTest::newRow("6") << 0.06 << "6 %";
        QTest::newRow("0") << 0.0 << "0 %";
        QTest::newRow("12") << 0.12 << "12 %";
        QTest::newRow("7, not 7.000000000000001") << 0.07 << "7 %";
        // A rate stored outside the usual ones is written as it is, with a decimal comma.
        QTest::newRow("12,5") << 0.125 << "12,5 %";
        QTest::newRow("15,5") << 0.155 << "15,5 %";
        QTest::newRow("0,5") << 0.005 << "0,5 %";
        // The text shows as many decimals as the rate needs, here two, and none for whole
        // percentages.
        QTest::newRow("0,01") << 0.0001 << "0,01 %";
        QTest::newRow("100") << 1.0 << "100 %";
    }
    void formatVatRate() {
        QFETCH(double, rate);
        QFETCH(QString, text);
        QCOMPARE(InvoiceMath::formatVatRate(rate), text);
    }

    void statusRules() {
        // One day after the due date a sent invoice shows as overdue. The paid one with the same
        // dates stays paid.
        QCOMPARE(InvoiceMath::effectiveStatus(InvoiceStatus::sent, QString("2024-01-31"), "2024-02-01"),
                 InvoiceDisplayStatus::overdue);
        QCOMPARE(InvoiceMath::effectiveStatus(InvoiceStatus::paid, QString("2024-01-31"), "2024-02-01"),
                 InvoiceDisplayStatus::paid);
        // Runs through the statuses from allCases(), so one added later is held to the same rules:
        // only a draft can be edited, sent or deleted, and only a sent invoice can be marked as
        // paid.
        for (InvoiceStatus status : allCases<InvoiceStatus>()) {
            const bool draft = status == InvoiceStatus::draft;
            QCOMPARE(InvoiceMath::canEdit(status), draft);
            QCOMPARE(InvoiceMath::canSend(status), draft);
            QCOMPARE(InvoiceMath::canDelete(status), draft);
            QCOMPARE(InvoiceMath::canMarkPaid(status), status == InvoiceStatus::sent);
        }
        // The due dates expected for new draft forms are built on this number.
        QCOMPARE(InvoiceMath::defaultPaymentDays, 30);
    }
};

QTEST_GUILESS_MAIN(InvoiceMathTest)
#include "tst_InvoiceMath.moc"
