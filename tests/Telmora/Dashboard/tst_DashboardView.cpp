/*
 * Tests the dashboard from its smallest parts up: axis amounts, colours and ticks first, then the
 * single charts, the section that lays them out, and the whole screen. Chart tests build widgets
 * straight from values, while screen tests use a Fixture that puts fakes behind a real view model
 * and wait with QTRY_COMPARE for the view's content to change. Reloads are proven by counting
 * calls on a fake, since the content can be the same before and after. An answer or failure has to
 * be queued on a fake before the step that starts the load meant to receive it.
 */
#include "Telmora/Dashboard/ChartBuildingBlocks.h"
#include "Telmora/Dashboard/DashboardChartViews.h"
#include "Telmora/Dashboard/DashboardView.h"
#include "Telmora/Shell/SharedViews.h"
#include "TelmoraCore/Domain/BookkeepingNotifications.h"
#include "TelmoraCore/Domain/L10n.h"
#include "TelmoraCore/Domain/Money.h"

#include "support/AwaitTask.h"
#include "support/ReportFakes.h"
#include "support/Screenshots.h"
#include "support/ShellFakes.h"

#include <QBarSeries>
#include <QBarSet>
#include <QChart>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QToolButton>
#include <QtTest>

namespace {

// Expected texts come from the same string table the widgets use, so a changed wording does not
// break the tests, while a wrong key does.
QString dash(const char* key) { return L10n::string(QString::fromLatin1(key), QStringLiteral("Dashboard")); }
QString sek(double amount) { return Money::formatCurrency(amount, QStringLiteral("SEK")); }

// The key is the month's first day as yyyy-MM-dd and identifies the month; the label is only what
// the axis shows and may occur twice.
MonthPoint month(const QString& key, const QString& label, double income, double expenses, double cumulative,
                 double bank) {
    // The result is derived here, not passed in: February's 35500 - 41200 gives the -5700 that the
    // callout test expects.
    return {key, label, income, expenses, Money::round(income - expenses), cumulative, bank};
}

// A year's charts with every kind of content.
DashboardCharts richCharts() {
    DashboardCharts charts;
    // The cumulative column is the running sum of the results, so a changed income or expense
    // means changing it from that month on: 23500, then 23500 - 5700 = 17800, then 17800 + 28600 =
    // 46400. June has no income and a negative bank balance, which puts values below zero in the
    // charts.
    charts.months = {month("2026-01-01", "jan", 42000, 18500, 23500, 30000),
                     month("2026-02-01", "feb", 35500, 41200, 17800, 21000),
                     month("2026-03-01", "mar", 51000, 22400, 46400, 47500),
                     month("2026-04-01", "apr", 28000, 30500, 43900, 39000),
                     month("2026-05-01", "maj", 61000, 25000, 79900, 72000),
                     month("2026-06-01", "jun", 0, 3200, 76700, -1500)};
    // The second name is long on purpose, to strain the label's width. The last slice has no
    // account number, which makes it the collected rest, and its share is far below one percent.
    charts.topExpenses = {{"5010", "Lokalhyra", 36000, 0.26},
                          {"4010", "Inköp av varor och material med ett mycket långt kontonamn", 30000, 0.22},
                          {"6540", "IT-tjänster", 12000, 0.09},
                          {"5800", "Resekostnader", 9000, 0.07},
                          {"6110", "Kontorsmateriel", 3000, 0.02},
                          {std::nullopt, dash("dashboard.otherExpenses"), 50, 0.0004}};
    // Amounts come first, then counts: 12500 not yet due over 3 invoices, 4800 overdue on 1.
    charts.invoices = {12500, 4800, 3, 1};
    charts.hasActivity = true;
    return charts;
}

// The fakes are shared with the view model, so a test can still change their answers after
// construction. Members are destroyed in reverse order, so the model goes before the shell and the
// fakes. Tests declare the view after the fixture, so the view goes first of all.
struct Fixture {
    FakeEnvironment shell;
    std::shared_ptr<FakeLedger> ledger = std::make_shared<FakeLedger>();
    std::shared_ptr<FakeVat> vat = std::make_shared<FakeVat>();
    std::shared_ptr<FakeReports> reports = std::make_shared<FakeReports>();
    std::unique_ptr<DashboardViewModel> model;

    Fixture() {
        reports->report = sampleReport();
        // A negative net VAT is money to get back; the VAT card is expected to turn it into 250
        // with the refund caption.
        vat->result.netVat = -250;
        model = std::make_unique<DashboardViewModel>(ledger, vat, reports, nullptr,
                                                     std::make_shared<SystemClock>());
    }
};

} // namespace

class tst_DashboardView : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs the slot of the same name once for each row. The rows fix the rules: one
    // decimal below ten units (1,5 tkr), none from ten up (12345 gives 12 tkr), and mkr as the
    // largest unit, so 1.5 billion reads 1500 mkr.
    void compactAxisAmount_data() {
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("text");
        // The sign is U+2212, not the keyboard hyphen, and the unit is joined by a no-break space.
        // Both look like their plain forms in a failure message but do not compare equal.
        const QString minus(QChar(0x2212));
        QTest::newRow("0") << 0.0 << "0\u00a0kr";
        QTest::newRow("999.4") << 999.4 << "999\u00a0kr";
        // The unit is chosen before rounding: 999.6 is below 1000, so it stays in kr and reads
        // 1000 kr, not 1 tkr.
        QTest::newRow("999.6") << 999.6 << "1000\u00a0kr";
        QTest::newRow("1000") << 1000.0 << "1\u00a0tkr";
        QTest::newRow("1500") << 1500.0 << "1,5\u00a0tkr";
        QTest::newRow("12345") << 12345.0 << "12\u00a0tkr";
        QTest::newRow("2.5M") << 2500000.0 << "2,5\u00a0mkr";
        QTest::newRow("15M") << 15000000.0 << "15\u00a0mkr";
        QTest::newRow("1.5G") << 1500000000.0 << "1500\u00a0mkr";
        QTest::newRow("-1500") << -1500.0 << minus + "1,5\u00a0tkr";
        // The sign follows the value, not the rounded text, so -0.4 keeps its minus in front of
        // the zero.
        QTest::newRow("-0.4") << -0.4 << minus + "0\u00a0kr";
    }
    void compactAxisAmount() {
        QFETCH(double, value);
        QFETCH(QString, text);
        // The leading :: is needed because this slot has the same name as the function under test
        // and would hide it.
        QCOMPARE(::compactAxisAmount(value), text);
    }

    void chartColoursBySchemeAndTicks() {
        QCOMPARE(chartAccent(true), QColor(57, 135, 229));
        QCOMPARE(chartAccent(false), QColor(42, 120, 214));
        QCOMPARE(chartExpense(false), QColor(235, 104, 52));
        QCOMPARE(chartExpense(true), QColor(217, 89, 38));
        QCOMPARE(chartOverdue(), QColor(208, 59, 59));
        // Ticks always cover zero and the values.
        const QList<double> ticks = amountAxisTicks(-1500, 61000);
        QVERIFY(ticks.first() <= -1500);
        QVERIFY(ticks.last() >= 61000);
        // An exact comparison: zero must be one of the ticks itself, not a sum of steps that lands
        // close to it.
        QVERIFY(ticks.contains(0.0));
    }

    void calloutRowsAndCapitalisedTitle() {
        IncomeExpensesChart chart(richCharts().months);
        chart.resize(700, 320);
        chart.show();
        // Six months with two bars each. The list runs month by month, income before expenses, so
        // index 1 is January's expenses of 18500.
        QVERIFY(chart.bars().size() == 12);
        // A bar's id joins the month key and the series name, which keeps it unique even when two
        // months share a label.
        QCOMPARE(chart.bars()[0].id(), QString("2026-01-01") + dash("chart.income"));
        QCOMPARE(chart.bars()[1].amount, 18500.0);
        chart.setSelected(QStringLiteral("2026-02-01"));
        QVERIFY(chart.callout());
        QCOMPARE(chart.callout()->title(), QString("Feb 2026"));
        QCOMPARE(chart.callout()->rows().size(), 3);
        QCOMPARE(chart.callout()->rows()[2].label, dash("chart.result"));
        // The third row is the month's result, 35500 - 41200 = -5700. It has no swatch, as the two
        // bars of a month stand for income and expenses only.
        QCOMPARE(chart.callout()->rows()[2].value, -5700.0);
        QVERIFY(!chart.callout()->rows()[2].swatch);
        QVERIFY(chart.callout()->width() >= 170);
        // The callout has to stay inside the chart, wherever the selected month lies.
        QVERIFY(chart.callout()->x() >= 0 && chart.callout()->geometry().right() <= chart.width());
        saveScreenshot(&chart, "dashboard-income-expenses-selected");
        // Clearing the selection must remove the callout altogether, not just empty it.
        chart.setSelected(std::nullopt);
        QVERIFY(!chart.callout());
    }

    void monthsWithTheSameLabelKeepTheirOwnCallout_data() {
        QTest::addColumn<QString>("pointed");
        QTest::addColumn<QString>("title");
        QTest::addColumn<double>("result");
        QTest::newRow("first March") << "2025-03-01" << "Mar 2025" << 100.0;
        QTest::newRow("second March") << "2026-03-01" << "Mar 2026" << 300.0;
    }
    void monthsWithTheSameLabelKeepTheirOwnCallout() {
        QFETCH(QString, pointed);
        QFETCH(QString, title);
        QFETCH(double, result);
        // A fiscal year of 13 months holds two Marches.
        const QStringList labels{"mar", "apr", "maj", "jun", "jul", "aug", "sep",
                                 "okt", "nov", "dec", "jan", "feb", "mar"};
        QList<MonthPoint> months;
        // Keys run from 2025-03-01 to 2026-03-01. Only the two Marches have income, 100 and 300,
        // so the value in a callout tells which of them was found.
        for (int index = 0; index < 13; ++index)
            months << month(QDate(2025, 3, 1).addMonths(index).toString("yyyy-MM-dd"), labels[index],
                            index == 0 ? 100 : (index == 12 ? 300 : 0), 0, 0, 0);
        // Secures the premise: with equal labels, a lookup by label could not tell the first month
        // from the last.
        QCOMPARE(months.first().label, months.last().label);
        IncomeExpensesChart bars(months);
        bars.resize(900, 320);
        bars.show();
        // The member pointer picks the field the line draws; income is used here so both charts
        // expect the same number.
        MonthLineChart line("Resultat", "", months, &MonthPoint::income);
        line.resize(900, 240);
        line.show();
        bars.setSelected(pointed);
        line.setSelected(pointed);
        QVERIFY(bars.callout() && line.callout());
        QCOMPARE(bars.callout()->title(), title);
        QCOMPARE(bars.callout()->rows()[0].value, result);
        QCOMPARE(line.callout()->title(), title);
        QCOMPARE(line.callout()->rows()[0].value, result);
        // Only the pointed bar is highlighted.
        const auto* series = static_cast<QBarSeries*>(bars.chart()->series().first());
        // The callouts above show that the right month was found; this count shows that its
        // namesake was not marked along with it.
        QCOMPARE(series->barSets().first()->selectedBars().size(), 1);
    }

    // The header takes the last month in the list, June's -1500, even though it is negative.
    // Without months there is no latest value, and the text is empty rather than a zero amount.
    void lineChartHeaderShowsTheLatestValue() {
        MonthLineChart bank("Bank", "1930", richCharts().months, &MonthPoint::bankBalance);
        QCOMPARE(bank.latestText(), sek(-1500));
        MonthLineChart empty("Bank", "1930", {}, &MonthPoint::bankBalance);
        QCOMPARE(empty.latestText(), QString());
    }

    void receivablesCountsAndEmptyTexts() {
        QCOMPARE(ReceivablesChart::countText(1), dash("chart.invoiceCount.one"));
        // Only exactly one takes the singular text; zero uses the plural form with its number
        // filled in.
        QCOMPARE(ReceivablesChart::countText(0), L10n::fill(dash("chart.invoiceCount.many"), {"0"}));
        QCOMPARE(ReceivablesChart::countText(3), L10n::fill(dash("chart.invoiceCount.many"), {"3"}));
        ReceivablesChart none(InvoiceSplit{0, 0, 0, 0});
        // The labels are found by object name, here and below, so a name changed in the widget has
        // to change here too.
        QCOMPARE(none.findChild<QLabel*>("total")->text(), sek(0));
        QCOMPARE(none.findChild<QLabel*>("emptyText")->text(), dash("chart.receivables.none"));
        ReceivablesChart overdueOnly(InvoiceSplit{0, 800, 0, 2});
        // Overdue invoices alone are enough to replace the empty text, and the row for amounts not
        // yet due stays, showing zero.
        QVERIFY(!overdueOnly.findChild<QLabel*>("emptyText"));
        QCOMPARE(overdueOnly.findChild<QWidget*>("notDueRow")->findChild<QLabel*>("amount")->text(), sek(0));
        TopExpensesChart noSlices({});
        QCOMPARE(noSlices.findChild<QLabel*>("emptyText")->text(), dash("chart.topExpenses.empty"));
        TopExpensesChart slices(richCharts().topExpenses);
        // A slice without an account number is named slice-other and shows its name alone; the
        // others are named after the number and show number and name together.
        QCOMPARE(slices.findChild<QWidget*>("slice-other")->findChild<QLabel*>("account")->text(),
                 dash("dashboard.otherExpenses"));
        QCOMPARE(slices.findChild<QWidget*>("slice-5010")->findChild<QLabel*>("account")->text(),
                 QString("5010 Lokalhyra"));
    }

    void sectionIsEmptyOnlyWithoutActivityAndInvoices() {
        DashboardCharts quiet;
        // A bank balance of 900 without income or expenses does not count as activity, so the
        // section still shows its empty text.
        quiet.months = {month("2026-01-01", "jan", 0, 0, 0, 900)};
        DashboardChartsSection empty(quiet);
        QVERIFY(!empty.showsCharts());
        QCOMPARE(empty.findChild<QLabel*>("emptyText")->text(), dash("chart.empty"));
        // One invoice not yet due is enough to bring the charts out, although the months remain at
        // zero.
        quiet.invoices = {100, 0, 1, 0};
        DashboardChartsSection withInvoice(quiet);
        QVERIFY(withInvoice.showsCharts());
    }

    // Each row of charts folds at its own width: 870 is under 874 but over 848, so only the second
    // row stays wide. At 874 exactly the first row is already wide.
    void sectionRowsFollowTheWidth_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("one");
        QTest::addColumn<bool>("two");
        QTest::newRow("wide") << 1200 << true << true;
        QTest::newRow("row one needs 874") << 870 << false << true;
        QTest::newRow("row two needs 848") << 840 << false << false;
        QTest::newRow("exactly both") << 874 << true << true;
        QTest::newRow("narrow") << 600 << false << false;
    }
    void sectionRowsFollowTheWidth() {
        QFETCH(int, width);
        QFETCH(bool, one);
        QFETCH(bool, two);
        DashboardChartsSection section(richCharts());
        section.resize(width, 900);
        section.show();
        // Lets the pending layout events run, so that the checks below read the final arrangement.
        QCoreApplication::processEvents();
        QCOMPARE(section.width(), width); // nothing holds the section wider than it is given
        QCOMPARE(section.rowOneIsWide(), one);
        QCOMPARE(section.rowTwoIsWide(), two);
    }

    void screenShowsTheSnapshot() {
        Fixture f;
        f.shell.startSignedIn();
        f.reports->report = sampleReport();
        // The second transaction has no counterparty, which is what makes the third column of its
        // row show a dash.
        f.ledger->rows = {makeTransaction("t-1", "2026-03-02", "Hyra mars", QString("Fastighets AB")),
                          makeTransaction("t-2", "2026-03-01", "Kontorsmaterial")};
        DashboardView view(f.shell.model(), *f.model);
        view.resize(1280, 1600);
        view.show();
        // The load is asynchronous, so the test polls here; the checks after it need the finished
        // snapshot.
        QTRY_COMPARE(view.content(), DashboardView::Content::snapshot);
        const QList<StatCard*> cards = view.statCards();
        QCOMPARE(cards.size(), 5);
        // Matches the result rows checked below: 12500 - 2000 = 10500.
        QCOMPARE(cards[0]->value(), sek(10500));
        QCOMPARE(cards[3]->value(), sek(5000)); // bank 1930
        // Net VAT is -250, but the card shows the amount without its sign and lets the caption say
        // that it is a refund.
        QCOMPARE(cards[4]->value(), sek(250));
        QCOMPARE(cards[4]->caption(), L10n::string("dashboard.vatRefund"));
        // 28 pixels for each of the two rows and a fixed 34 on top, 90 in all.
        QCOMPARE(view.recentTable()->height(), 28 * 2 + 34);
        QCOMPARE(view.recentTable()->model()->index(1, 2).data().toString(), QString::fromUtf8("—"));
        const QList<QStringList> rows = view.resultRowTexts();
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows[0], (QStringList{"3001", "Försäljning inom Sverige", sek(12500)}));
        QCOMPARE(rows[1], (QStringList{"5410", "Förbrukningsinventarier", sek(2000)}));
        // Showing the view loads once. The later steps each add one call, and each waits for its
        // count before the next begins.
        QCOMPARE(f.reports->calls.size(), 1);
        // The bookkeeping changed elsewhere: a forced reload.
        BookkeepingNotifications::shared().postChanged();
        QTRY_COMPARE(f.reports->calls.size(), 2);
        QTest::mouseClick(view.refreshButton(), Qt::LeftButton);
        QTRY_COMPARE(f.reports->calls.size(), 3);
        saveScreenshot(&view, "dashboard-loaded");
    }

    // At the laptop size each recent event's date reads on one line, the longest month's too.
    void recentDatesReadOnOneLine() {
        Fixture f;
        f.shell.startSignedIn();
        f.ledger->rows = {makeTransaction("t-1", "2026-09-30", "Hyra september", QString("Fastighets AB")),
                          makeTransaction("t-2", "2026-11-28", "Kontorsmaterial")};
        DashboardView view(f.shell.model(), *f.model);
        view.resize(1280, 800);
        view.show();
        QTRY_COMPARE(view.content(), DashboardView::Content::snapshot);
        QTableView* table = view.recentTable();
        QCOMPARE(table->model()->index(0, 0).data().toString(), QStringLiteral("30 september 2026"));
        QVERIFY(!table->wordWrap());
        // QTableView makes sizeHintForColumn protected while QAbstractItemView has it public, so
        // the call goes through the base type. It is virtual, so the table's own measuring still
        // runs.
        const int needed = static_cast<QAbstractItemView*>(table)->sizeHintForColumn(0);
        QVERIFY2(table->columnWidth(0) >= needed,
                 qPrintable(QStringLiteral("%1 px for %2").arg(table->columnWidth(0)).arg(needed)));
        saveScreenshot(&view, "dashboard-recent-dates");
    }

    void failureOffersRetry() {
        Fixture f;
        f.shell.startSignedIn();
        // One failing source is enough to put the whole screen in its failure state. The failure
        // is used up by the first load, so the retry further down succeeds.
        f.vat->failures.failNext(TelmoraError::server(422, "Momsen kunde inte läsas"));
        DashboardView view(f.shell.model(), *f.model);
        view.resize(900, 600);
        view.show();
        QTRY_COMPARE(view.content(), DashboardView::Content::failure);
        auto* failure = qobject_cast<FailureView*>(view.failureView());
        QVERIFY(failure);
        QCOMPARE(failure->message(), QString("Momsen kunde inte läsas"));
        saveScreenshot(&view, "dashboard-failed");
        QTest::mouseClick(failure->retryButton(), Qt::LeftButton);
        QTRY_COMPARE(view.content(), DashboardView::Content::snapshot);
    }

    // Without the business (its load failed) the screen says so, and its "Försök igen" is a
    // button that loads the business again; the figures follow once it is in.
    void noBusinessOffersARetryButton() {
        Fixture f;
        // Set before signing in, because the sign-in is what loads the business and has to meet
        // this error.
        f.shell.businesses->answers = {TelmoraError::network()};
        f.shell.startSignedIn();
        QVERIFY(!f.shell.model().business());
        DashboardView view(f.shell.model(), *f.model);
        view.resize(900, 600);
        view.show();
        QCOMPARE(view.content(), DashboardView::Content::noBusiness);
        QPushButton* retry = view.retryButton();
        QVERIFY(retry);
        QVERIFY(retry->isVisible());
        QCOMPARE(retry->text(), L10n::string("common.retry"));
        // The retry text must be on the button only; a visible label with the same words would
        // look clickable and do nothing.
        const QList<QLabel*> labels = view.findChildren<QLabel*>();
        QVERIFY(std::none_of(labels.begin(), labels.end(),
                             [](QLabel* l) { return l->isVisible() && l->text() == L10n::string("common.retry"); }));
        saveScreenshot(&view, "dashboard-no-business");
        // Taken after the failed load, so the comparison counts only what the click causes.
        const int before = f.shell.businesses->calls;
        f.shell.businesses->answers = {testBusiness()};
        QTest::mouseClick(retry, Qt::LeftButton);
        QTRY_COMPARE(f.shell.businesses->calls, before + 1);
        QTRY_COMPARE(view.content(), DashboardView::Content::snapshot);
    }

    // Arkiv → Uppdatera loads the business again, as it was: the dashboard follows that load,
    // so figures that failed (the backend was away) come back with the books.
    void followsEveryLoadOfTheBusiness() {
        Fixture f;
        f.shell.startSignedIn();
        // Queued after the sign-in and before the view exists, so the view's first report request
        // is the one that fails.
        f.reports->failures.failNext(TelmoraError::network());
        DashboardView view(f.shell.model(), *f.model);
        view.resize(900, 600);
        view.show();
        QTRY_COMPARE(view.content(), DashboardView::Content::failure);
        const int calls = f.reports->calls.size();
        QVERIFY(awaitTask(f.shell.model().loadBusiness()).ok());
        QTRY_COMPARE(view.content(), DashboardView::Content::snapshot);
        // Exactly one more request: the load of the business must not start the figures twice.
        QCOMPARE(f.reports->calls.size(), calls + 1);
        // Not shown, it waits for its next appearance.
        view.hide();
        QVERIFY(awaitTask(f.shell.model().loadBusiness()).ok());
        QCOMPARE(f.reports->calls.size(), calls + 1);
    }

    // Height is 28 per row plus 34, up to a ceiling: 6 rows give 168 + 34 = 202, while 9 would
    // give 286 and stop at 220. A balance sheet without accounts gives a bank figure of zero.
    void tableHeightAndBankFigure() {
        QCOMPARE(DashboardView::recentTableHeight(1), 62);
        QCOMPARE(DashboardView::recentTableHeight(6), 202);
        QCOMPARE(DashboardView::recentTableHeight(9), 220);
        QCOMPARE(DashboardView::bankBalance(BalanceSheet{}), 0.0);
    }

    // Draws the section once on either side of both limits: at 1240 both rows are wide, and at
    // 760, under 848, both are folded. The result is pictures to look at, not compared values.
    void chartsRendered() {
        DashboardChartsSection section(richCharts());
        section.resize(1240, 760);
        section.show();
        QCoreApplication::processEvents();
        saveScreenshot(&section, "dashboard-charts-wide");
        section.resize(760, 1300);
        QCoreApplication::processEvents();
        saveScreenshot(&section, "dashboard-charts-narrow");
    }
};

// Supplies main with a QApplication, which widgets need. The moc file is included below because
// the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(tst_DashboardView)
#include "tst_DashboardView.moc"
