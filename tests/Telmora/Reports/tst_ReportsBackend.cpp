// telmora-test: backend
#include "Telmora/Reports/ReportTableModel.h"
#include "Telmora/Reports/ReportsView.h"
#include "Telmora/Shell/AppEnvironment.h"
#include "Telmora/Shell/RouteScreens.h"
#include "TelmoraCore/Domain/BookkeepingNotifications.h"
#include "TelmoraCore/Domain/L10n.h"
#include "TelmoraCore/Domain/Money.h"
#include "TelmoraCore/Reports/ReportsViewModel.h"

#include "support/AwaitTask.h"
#include "support/Screenshots.h"
#include "support/SignedInEnvironment.h"
#include "support/TestBackend.h"
#include "support/VoucherFixtures.h"

#include <QPushButton>
#include <QTableView>
#include <QtTest>

namespace {

// Milliseconds allowed for each wait on the backend. The QTRY macros return as soon as the value
// matches, so only a failing run spends the whole time.
constexpr int backendTimeout = 20000;

QString text(const char* key) { return L10n::string(QString::fromLatin1(key)); }
QString sek(double amount) { return Money::formatCurrency(amount, QStringLiteral("SEK")); }

// Joins the displayed text of each row's cells, so one QStringList comparison checks row count,
// order, columns and values together. An extra column would change the string too.
QStringList rowsOf(const QTableView* table) {
    QStringList rows;
    const QAbstractItemModel* model = table->model();
    for (int row = 0; row < model->rowCount(); ++row) {
        QStringList cells;
        for (int column = 0; column < model->columnCount(); ++column)
            cells << model->index(row, column).data().toString();
        rows << cells.join(QStringLiteral(" | "));
    }
    return rows;
}

} // namespace

// The reports route over the real composition root and the local backend: events posted in
// the fiscal year give the trial balance and income statement on screen, and a bookkeeping
// change reloads them.
class tst_ReportsBackend : public QObject {
    Q_OBJECT

    std::optional<TestBackend> m_backend;
    // Declared after m_backend and so destroyed before it: members go in reverse order, and the
    // environment was signed in against that backend.
    std::unique_ptr<AppEnvironment> m_environment;
    BackendSql::Owner m_owner;
    FiscalPeriod m_fiscal;

    // Goes through the route table rather than constructing the view, so the wiring of the route
    // is tested too. A screen of another type makes the cast null; the caller must check for that
    // before using the result.
    std::unique_ptr<ReportsView> showScreen() {
        std::unique_ptr<ReportsView> view(
            qobject_cast<ReportsView*>(RouteScreens::make(NativeRoute::reports, *m_environment)));
        if (!view)
            return nullptr;
        view->resize(1000, 560);
        view->show();
        return view;
    }

    // A day of the fiscal year, counted from its first day.
    QString fiscalDay(int offset) const {
        // Offset 0 is the first day and negative offsets fall before the year. With a start of
        // 2026-01-01, 40 gives 2026-02-10 and -1 gives 2025-12-31.
        return QDate::fromString(m_fiscal.start, Qt::ISODate).addDays(offset).toString(Qt::ISODate);
    }

private slots:
    // Runs once, before the tests. The backend has to exist before the sign-in, and the sign-in
    // before the fiscal period can be read from the model's business.
    void initTestCase() {
        m_backend.emplace();
        m_environment = signInNewOwner(*m_backend, QStringLiteral("reports"), m_owner);
        m_fiscal = m_environment->model().business()->fiscalPeriod(QDateTime::currentDateTime());
    }

    // The two purchases inside the year sum to 125 + 250 = 375, of which 300 lands on 5420. The
    // trial balance has three rows: 1930 is credited with 375, and the debit of 375 less 300
    // leaves 75 for the third account. Had the purchase of 1000 been counted, these sums would be
    // higher.
    void postedEventsShowInTheReports() {
        VoucherFixtures::postPurchase(*m_backend, m_owner, "Licens", 125, fiscalDay(0));
        VoucherFixtures::postPurchase(*m_backend, m_owner, "Molntjänst", 250, fiscalDay(40));
        // Before the fiscal year: not in its reports.
        VoucherFixtures::postPurchase(*m_backend, m_owner, "Före året", 1000, fiscalDay(-1));

        auto view = showScreen();
        QVERIFY(view);
        // The load is asynchronous, so the test waits here; the checks after it read the loaded
        // report directly.
        QTRY_COMPARE_WITH_TIMEOUT(view->content(), ReportsView::Content::report, backendTimeout);
        ReportsViewModel& reports = m_environment->reports();
        QCOMPARE(reports.period(), m_fiscal);
        QVERIFY(reports.vatResult().has_value()); // the VAT return came with it

        QCOMPARE(rowsOf(view->table()), QStringList{"5420 Programvaror | " + sek(300)});
        // With no income posted, the result is the cost with a minus sign.
        QCOMPARE(view->footerTexts().last(), (std::pair<QString, QString>{text("reports.result"), sek(-300)}));

        // No wait is needed after this click: the trial balance comes from the report already
        // loaded.
        view->reportButton(ReportsView::ReportKind::trial)->click();
        QCOMPARE(view->table()->model()->rowCount(), 3);
        QCOMPARE(view->table()->model()->index(0, 0).data(ReportTableModel::accountNumberRole).toString(),
                 QString("1930"));
        QCOMPARE(view->table()->model()->index(0, 2).data().toString(), sek(375));
        QCOMPARE(view->footerTexts(), (QList<std::pair<QString, QString>>{{text("reports.debit"), sek(375)},
                                                                          {text("reports.credit"), sek(375)},
                                                                          {text("reports.balanced"), ""}}));
        saveScreenshot(view.get(), "reports-backend-trial");

        // Another event and the announcement of it: the screen reloads.
        VoucherFixtures::postPurchase(*m_backend, m_owner, "Tangentbord", 500, fiscalDay(41));
        BookkeepingNotifications::shared().postChanged();
        // Debit grows from 375 to 875 with the purchase of 500. value(0) gives an empty pair while
        // there are no footers, where at(0) would assert during polling.
        QTRY_COMPARE_WITH_TIMEOUT(view->footerTexts().value(0).second, sek(875), backendTimeout);
        QCOMPARE(view->reportKind(), ReportsView::ReportKind::trial);
    }
};

// Supplies main() and runs the private slots in the order they are declared. The class is defined
// in a .cpp file, so its moc output has to be included below it.
QTEST_MAIN(tst_ReportsBackend)
#include "tst_ReportsBackend.moc"
