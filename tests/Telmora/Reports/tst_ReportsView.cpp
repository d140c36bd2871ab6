/*
 * Drives the reports screen through its buttons and period picker, with fake report and VAT
 * services and the time set to 10 March 2026. Before each test a new view model is built on new
 * fakes; the test adjusts the fakes where needed, then shows the view, which loads the report.
 * Results are read at once, with no event loop wait, since the fakes answer immediately unless
 * their gate is held. The checks compare table rows, footers and the calls the fakes recorded.
 */
#include "Telmora/Reports/ReportTableModel.h"
#include "Telmora/Reports/ReportsView.h"
#include "Telmora/Shell/SharedViews.h"
#include "TelmoraCore/Domain/BookkeepingNotifications.h"
#include "TelmoraCore/Domain/L10n.h"
#include "TelmoraCore/Domain/Money.h"
#include "TelmoraCore/Reports/ReportMath.h"

#include "support/AuthTestSupport.h"
#include "support/ReportFakes.h"
#include "support/Screenshots.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QToolButton>
#include <QtTest>

namespace {

using Kind = ReportsView::ReportKind;
using Choice = ReportsViewModel::PeriodChoice;
using Texts = QList<std::pair<QString, QString>>;

QString text(const char* key) { return L10n::string(QString::fromLatin1(key)); }
// Expected amounts go through the same formatter as the app's, so the tests don't spell out
// separators or the currency sign.
QString sek(double amount) { return Money::formatCurrency(amount, QStringLiteral("SEK")); }

// The fiscal year runs from July to June and contains the test date, 10 March 2026. It matches
// neither calendar year, so the three period choices give three different date ranges and a mix-up
// shows in the recorded calls.
Business makeBusiness(const QString& id = QStringLiteral("b-1")) {
    Business b;
    b.id = id;
    b.ownerID = "u-1";
    b.companyName = "Firma";
    b.countryCode = "SE";
    b.currency = "EUR"; // the reports show kronor all the same
    b.fiscalYearStart = "2025-07-01";
    b.fiscalYearEnd = "2026-06-30";
    return b;
}

// Reads the display text, so amounts are compared as formatted strings and not as numbers.
QString cell(const QTableView* table, int row, int column) {
    return table->model()->index(row, column).data().toString();
}

} // namespace

// The reports screen, driven as a user would.
class tst_ReportsView : public QObject {
    Q_OBJECT

    std::shared_ptr<FakeReports> m_reports;
    // Held jointly with the view model, so a test can still change the answers and read the
    // recorded calls after the view model is built.
    std::shared_ptr<FakeVat> m_vat;
    // Has to agree with the time function given to the view in showView, or the two would work
    // from different days. It is made once and kept across tests, unlike the fakes.
    std::shared_ptr<ManualClock> m_clock = std::make_shared<ManualClock>(QDateTime(QDate(2026, 3, 10), QTime(9, 0)));
    std::unique_ptr<ReportsViewModel> m_vm;
    // Built on a reference to *m_vm, so it must be destroyed before the view model. The
    // declaration order and cleanup both see to that.
    std::unique_ptr<ReportsView> m_view;

    // The first load happens within this call when there is a business, so a canned report or
    // failure meant for it must be set beforehand. Pass std::nullopt to show the screen with no
    // business.
    ReportsView& showView(std::optional<Business> business = makeBusiness()) {
        m_view = std::make_unique<ReportsView>(*m_vm, [] { return QDateTime(QDate(2026, 3, 10), QTime(9, 0)); });
        m_view->setBusiness(business);
        m_view->resize(1000, 560);
        m_view->show();
        return *m_view;
    }

    // Setting the index from code doesn't emit activated, which Qt keeps for a choice made by the
    // user, so the signal is emitted by hand. The entry is found by its stored data and not by its
    // translated text.
    void choosePeriod(Choice choice) {
        QComboBox* picker = m_view->periodPicker();
        const int index = picker->findData(toRaw(choice));
        picker->setCurrentIndex(index);
        emit picker->activated(index);
    }

private slots:
    // Runs before each test, so call counts start at zero. The view is left to showView to let a
    // test prepare the fakes first.
    void init() {
        m_reports = std::make_shared<FakeReports>();
        m_reports->report = sampleReport();
        m_vat = std::make_shared<FakeVat>();
        m_vm = std::make_unique<ReportsViewModel>(m_reports, m_vat, m_clock);
    }
    void cleanup() {
        // The view goes first because it refers to the view model.
        m_view.reset();
        m_vm.reset();
    }

    void comingIntoViewLoadsTheFiscalYear() {
        ReportsView& view = showView();
        // Comparing the whole list also proves that setting the business and then showing the view
        // loads once, not twice.
        QCOMPARE(m_reports->calls, (QList<FakeReports::Call>{{"b-1", "2025-07-01", "2026-06-30"}}));
        QCOMPARE(m_vm->choice(), Choice::fiscalYear);
        QCOMPARE(view.periodPicker()->currentText(), text("menu.currentFiscalYear"));
        QCOMPARE(view.periodPicker()->count(), 3);
        QCOMPARE(view.periodPicker()->width(), 220);
        QCOMPARE(view.content(), ReportsView::Content::report);
        QCOMPARE(view.reportKind(), Kind::income);
        QVERIFY(view.reportButton(Kind::income)->isChecked());
        QCOMPARE(view.reportButton(Kind::trial)->text(), text("reports.trial"));
        QCOMPARE(view.refreshButton()->accessibleName(), text("common.refresh"));
        QCOMPARE(view.sourceNote()->text(), text("reports.source"));
        saveScreenshot(&view, "reports-income");
    }

    // Account 3001 has a credit balance, which is stored as a negative number; here it is shown as
    // plus 12500. Expenses keep their sign, so the result is 12500 - 2000 = 10500.
    void incomeStatementShowsIncomeCreditPositive() {
        ReportsView& view = showView();
        QTableView* table = view.table();
        QCOMPARE(table->model()->columnCount(), 2);
        QCOMPARE(table->model()->headerData(1, Qt::Horizontal).toString(), text("reports.balance2"));
        QCOMPARE(table->model()->rowCount(), 2);
        QCOMPARE(table->model()->index(0, 0).data(ReportTableModel::accountNumberRole).toString(), QString("3001"));
        QCOMPARE(cell(table, 0, 1), sek(12500));
        QCOMPARE(cell(table, 1, 1), sek(2000));
        QCOMPARE(view.footerTexts(), (Texts{{text("reports.totalIncome"), sek(12500)},
                                            {text("reports.totalExpenses"), sek(2000)},
                                            {text("reports.result"), sek(10500)}}));
    }

    // Assets keep their stored sign: -200 + 5000 = 4800. The other side is 3000 + 1000 + 10500 =
    // 14500, with the period's result counted in, so the sheet doesn't balance and the footer says
    // so.
    void balanceSheetShowsAssetsAsStoredAndTheRestCreditPositive() {
        ReportsView& view = showView();
        view.reportButton(Kind::balance)->click();
        QCOMPARE(view.reportKind(), Kind::balance);
        QTableView* table = view.table();
        QStringList rows;
        // Column 0 displays number and name together, so the bare number is read through its own
        // role.
        for (int row = 0; row < table->model()->rowCount(); ++row)
            rows << table->model()->index(row, 0).data(ReportTableModel::accountNumberRole).toString() + " " +
                        cell(table, row, 1);
        // Rows are grouped as assets, liabilities and equity, which is why 2611 comes before 2018.
        QCOMPARE(rows, (QStringList{"1910 " + sek(-200), "1930 " + sek(5000), "2611 " + sek(3000), "2018 " + sek(1000)}));
        QCOMPARE(view.footerTexts(), (Texts{{text("reports.totalAssets"), sek(4800)},
                                            {text("reports.totalLiabilities"), sek(3000)},
                                            {text("reports.totalEquity"), sek(1000)},
                                            {text("reports.result"), sek(10500)},
                                            {text("reports.notBalanced"), ""}}));
        saveScreenshot(&view, "reports-balance");
    }

    void trialBalanceShowsWhatIsStored() {
        ReportsView& view = showView();
        view.reportButton(Kind::trial)->click();
        QTableView* table = view.table();
        QCOMPARE(table->model()->columnCount(), 4);
        QCOMPARE(table->model()->headerData(1, Qt::Horizontal).toString(), text("reports.debit"));
        QCOMPARE(table->model()->headerData(2, Qt::Horizontal).toString(), text("reports.credit"));
        QCOMPARE(table->model()->rowCount(), 6);
        // 2611, a credit balance, negative as stored.
        QCOMPARE(cell(table, 3, 0), QString("2611 Utgående moms 25 %"));
        QCOMPARE(cell(table, 3, 1), sek(0));
        QCOMPARE(cell(table, 3, 2), sek(3000));
        QCOMPARE(cell(table, 3, 3), sek(-3000));
        // The sample data is lopsided on purpose of the check: 16700 - 7000 = 9700, the same gap
        // as between the two sides of the balance sheet, 14500 - 4800.
        QCOMPARE(view.footerTexts(), (Texts{{text("reports.debit"), sek(7000)},
                                            {text("reports.credit"), sek(16700)},
                                            {text("reports.notBalanced"), ""}}));
        saveScreenshot(&view, "reports-trial");
    }

    // All three reports are drawn from the one loaded report, so the counts stay at the single
    // call to each service made when the view was shown.
    void switchingReportsLoadsNothing() {
        ReportsView& view = showView();
        for (Kind kind : {Kind::trial, Kind::balance, Kind::income})
            view.reportButton(kind)->click();
        QCOMPARE(m_reports->calls.size(), 1);
        QCOMPARE(m_vat->calls.size(), 1);
    }

    // With no entries the footer keeps its labels but leaves the amounts blank instead of showing
    // zero. Two empty sides count as balanced.
    void emptyPeriod() {
        m_reports->report = ReportMath::financialReport("2025-07-01", "2026-06-30", {});
        ReportsView& view = showView();
        QVERIFY(view.isShowingEmptyState());
        QCOMPARE(view.emptyState()->title(), text("reports.empty"));
        QCOMPARE(view.emptyState()->symbol(), QString("chart.bar"));
        QCOMPARE(view.footerTexts(), (Texts{{text("reports.totalIncome"), ""},
                                            {text("reports.totalExpenses"), ""},
                                            {text("reports.result"), ""}}));
        saveScreenshot(&view, "reports-empty");
        view.reportButton(Kind::balance)->click();
        QVERIFY(view.isShowingEmptyState());
        QCOMPARE(view.footerTexts().last(), (std::pair<QString, QString>{text("reports.balanced"), ""}));
        // The trial balance shows its (empty) table.
        view.reportButton(Kind::trial)->click();
        QVERIFY(!view.isShowingEmptyState());
        QCOMPARE(view.table()->model()->rowCount(), 0);
        QCOMPARE(view.footerTexts(), (Texts{{text("reports.debit"), ""},
                                            {text("reports.credit"), ""},
                                            {text("reports.balanced"), ""}}));
    }

    // The two year choices are calendar years taken from the clock: on 10 March 2026, last year is
    // all of 2025 and this year all of 2026, whatever the fiscal year is.
    void choosingAPeriodLoadsIt() {
        ReportsView& view = showView();
        choosePeriod(Choice::lastYear);
        QCOMPARE(m_vm->choice(), Choice::lastYear);
        QCOMPARE(m_reports->calls.last(), (FakeReports::Call{"b-1", "2025-01-01", "2025-12-31"}));
        choosePeriod(Choice::thisYear);
        QCOMPARE(m_reports->calls.last(), (FakeReports::Call{"b-1", "2026-01-01", "2026-12-31"}));
        QCOMPARE(view.periodPicker()->currentText(), text("menu.thisYear"));
        // Leaving and coming back goes back to the fiscal year.
        view.hide();
        // Showing the view again starts a new load, so the fiscal year appears as the last
        // recorded call and not just in the picker.
        view.show();
        QCOMPARE(m_vm->choice(), Choice::fiscalYear);
        QCOMPARE(view.periodPicker()->currentText(), text("menu.currentFiscalYear"));
        QCOMPARE(m_reports->calls.last(), (FakeReports::Call{"b-1", "2025-07-01", "2026-06-30"}));
    }

    void reloadsShowProgressThenTheReport() {
        ReportsView& view = showView();
        // Without the gate the refresh would finish inside click() and the progress state could
        // not be observed.
        m_reports->gate.holdCalls = true;
        view.refreshButton()->click();
        QCOMPARE(view.content(), ReportsView::Content::progress);
        m_reports->gate.releaseAll();
        QCOMPARE(view.content(), ReportsView::Content::report);
        BookkeepingNotifications::shared().postChanged();
        // Three calls: the first showing, the refresh and the announced change.
        QCOMPARE(m_reports->calls.size(), 3);
        view.reportButton(Kind::balance)->click();
        view.refreshButton()->click();
        QCOMPARE(view.reportKind(), Kind::balance); // the chosen report survives reloads
    }

    // The failure is set before the view is shown because it is the first load that should fail.
    // It applies to one call, so the retry succeeds.
    void failureOffersRetry() {
        m_reports->failures.failNext(TelmoraError::network());
        ReportsView& view = showView();
        QCOMPARE(view.content(), ReportsView::Content::failure);
        auto* failure = qobject_cast<FailureView*>(view.failureView());
        QVERIFY(failure);
        QCOMPARE(failure->message(), TelmoraError::network().userMessage());
        // The period and refresh controls stay usable after a failure, so Retry isn't the only way
        // on.
        QVERIFY(view.periodPicker()->isEnabled() && view.refreshButton()->isEnabled());
        saveScreenshot(&view, "reports-failure");
        failure->retryButton()->click();
        // The failed call was recorded as well: one failure plus one retry.
        QCOMPARE(m_reports->calls.size(), 2);
        QCOMPARE(view.content(), ReportsView::Content::report);
    }

    // Tries refresh, a period choice, an announced change and a new showing in turn; with no
    // business none of them may reach either service, and the screen stays on progress.
    void withoutABusinessNothingLoads() {
        ReportsView& view = showView(std::nullopt);
        view.refreshButton()->click();
        choosePeriod(Choice::lastYear);
        BookkeepingNotifications::shared().postChanged();
        view.hide();
        view.show();
        QVERIFY(m_reports->calls.isEmpty() && m_vat->calls.isEmpty());
        QCOMPARE(view.content(), ReportsView::Content::progress);
        // The choice of last year is gone because hiding and showing the view resets the period.
        QCOMPARE(view.periodPicker()->currentText(), text("menu.currentFiscalYear"));
        // The business arrives: its fiscal year loads.
        view.setBusiness(makeBusiness());
        QCOMPARE(m_reports->calls.size(), 1);
        view.setBusiness(makeBusiness()); // the same id again: no reload
        QCOMPARE(m_reports->calls.size(), 1);
        // A different id does load, and the recorded call must carry the new one.
        view.setBusiness(makeBusiness("b-2"));
        QCOMPARE(m_reports->calls.last().businessID, QString("b-2"));
    }
};

QTEST_MAIN(tst_ReportsView)
#include "tst_ReportsView.moc"
