// telmora-test: backend
#include "Telmora/Dashboard/DashboardChartViews.h"
#include "Telmora/Dashboard/DashboardView.h"
#include "Telmora/Shell/AppEnvironment.h"
#include "Telmora/Shell/BackendStart.h"
#include "Telmora/Shell/MainWindow.h"
#include "Telmora/Shell/RouteScreens.h"
#include "TelmoraCore/Dashboard/DashboardViewModel.h"
#include "TelmoraCore/Domain/BookkeepingNotifications.h"
#include "TelmoraCore/Domain/L10n.h"
#include "TelmoraCore/Domain/Money.h"

#include "support/AwaitTask.h"
#include "support/Screenshots.h"
#include "support/SignedInEnvironment.h"
#include "support/TestBackend.h"
#include "support/VoucherFixtures.h"

#include <QTableView>
#include <QToolButton>
#include <QtTest>

namespace {

constexpr int backendTimeout = 20000;

QString sek(double amount) { return Money::formatCurrency(amount, QStringLiteral("SEK")); }

} // namespace

// The dashboard route over the real composition root and the local backend: purchases posted in
// the fiscal year give the key figures, the series and the latest events, and a bookkeeping
// change reloads them.
class tst_DashboardBackend : public QObject {
    Q_OBJECT

    std::optional<TestBackend> m_backend;
    std::unique_ptr<AppEnvironment> m_environment;
    BackendSql::Owner m_owner;
    FiscalPeriod m_fiscal;

    QString fiscalDay(int offset) const {
        return QDate::fromString(m_fiscal.start, Qt::ISODate).addDays(offset).toString(Qt::ISODate);
    }

private slots:
    void initTestCase() {
        m_backend.emplace();
        m_environment = signInNewOwner(*m_backend, QStringLiteral("dashboard"), m_owner);
        m_fiscal = m_environment->model().business()->fiscalPeriod(QDateTime::currentDateTime());
    }

    void postedPurchasesShowOnTheDashboard() {
        VoucherFixtures::postPurchase(*m_backend, m_owner, "Licens", 125, fiscalDay(0));
        VoucherFixtures::postPurchase(*m_backend, m_owner, "Molntjänst", 250, fiscalDay(40));
        // Before the fiscal year: among the latest events, but in no figure.
        VoucherFixtures::postPurchase(*m_backend, m_owner, "Före året", 1000, fiscalDay(-1));

        std::unique_ptr<DashboardView> view(
            qobject_cast<DashboardView*>(RouteScreens::make(NativeRoute::dashboard, *m_environment)));
        QVERIFY(view);
        view->resize(1280, 1500);
        view->show();
        QTRY_COMPARE_WITH_TIMEOUT(view->content(), DashboardView::Content::snapshot, backendTimeout);

        const auto* loaded = std::get_if<DashboardViewModel::Loaded>(&m_environment->dashboard().state());
        QVERIFY(loaded);
        const DashboardSnapshot& snapshot = loaded->snapshot;
        QCOMPARE(snapshot.period, m_fiscal);
        QCOMPARE(snapshot.incomeStatement.totalExpenses, 300.0);
        QCOMPARE(snapshot.netVat, -75.0);
        QCOMPARE(snapshot.recent.size(), 3);
        QCOMPARE(snapshot.charts.months.first().expenses, 100.0);
        QCOMPARE(snapshot.charts.topExpenses.size(), 1);
        QCOMPARE(snapshot.charts.topExpenses[0].amount, 300.0);

        const QList<StatCard*> cards = view->statCards();
        QCOMPARE(cards.size(), 5);
        QCOMPARE(cards[0]->value(), sek(-300));
        QCOMPARE(cards[2]->value(), sek(300));
        QCOMPARE(cards[3]->value(), sek(-375));
        QCOMPARE(cards[4]->value(), sek(75));
        QCOMPARE(cards[4]->caption(), L10n::string("dashboard.vatRefund"));
        QCOMPARE(view->recentTable()->model()->rowCount(), 3);
        QVERIFY(view->chartsSection()->showsCharts());
        saveScreenshot(view.get(), "dashboard-backend");

        VoucherFixtures::postPurchase(*m_backend, m_owner, "Tangentbord", 500, fiscalDay(41));
        BookkeepingNotifications::shared().postChanged();
        QTRY_COMPARE_WITH_TIMEOUT(view->statCards().value(2) ? view->statCards().value(2)->value() : QString(),
                                  sek(700), backendTimeout);
        QCOMPARE(view->recentTable()->model()->rowCount(), 4);
    }

    // A launch found the backend's port held and said so; the port was freed and the backend
    // started since. Översikt's own Uppdatera shows the books, and the words of the held port go
    // with it, from the banner over the window as from the model.
    void theBooksShownTakeTheHeldPortWordsAway() {
        MainWindow window(*m_environment);
        window.resize(1280, 800);
        window.show();
        auto* view = qobject_cast<DashboardView*>(window.detailScreen());
        QVERIFY(view);
        QTRY_COMPARE_WITH_TIMEOUT(view->content(), DashboardView::Content::snapshot, backendTimeout);
        m_environment->takeBackendStart(*BackendStart::from(u"port-held", u"port held"));
        QCOMPARE(window.banner()->content(), NoticeBanner::Content::notice);
        QVERIFY(m_environment->model().notice() && m_environment->model().notice()->aboutBackend);

        QTest::mouseClick(view->refreshButton(), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(window.banner()->content(), NoticeBanner::Content::none, backendTimeout);
        QVERIFY(!m_environment->model().notice());
        QCOMPARE(view->content(), DashboardView::Content::snapshot);
        saveScreenshot(&window, QStringLiteral("Dashboard-refresh-heldPortGone"));
    }
};

QTEST_MAIN(tst_DashboardBackend)
#include "tst_DashboardBackend.moc"
