// telmora-test: backend
// The vouchers route over the real composition root and the local backend: a posted event's
// voucher is listed, opened with its lines, and reversed through the sheet.
#include "Telmora/Shell/AppEnvironment.h"
#include "Telmora/Shell/RouteScreens.h"
#include "Telmora/Vouchers/VoucherDetailPane.h"
#include "Telmora/Vouchers/VouchersView.h"
#include "TelmoraCore/Auth/SessionController.h"
#include "TelmoraCore/Domain/TelmoraDate.h"

#include "support/AwaitTask.h"
#include "support/Screenshots.h"
#include "support/SignedInEnvironment.h"
#include "support/VoucherFixtures.h"
#include "support/WidgetDriving.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QtTest>

namespace {

// Milliseconds, as an upper limit: each wait ends as soon as its condition holds.
constexpr int backendTimeout = 20000;

} // namespace

// Both tests share one backend and one signed-in owner, and Qt Test runs the slots in declaration
// order. The first expects exactly one row and later two, so it must run before the second posts a
// voucher of its own.
class VouchersBackendTest : public QObject {
    Q_OBJECT

    std::optional<TestBackend> m_backend;
    // Declared after the backend and therefore destroyed before it.
    std::unique_ptr<AppEnvironment> m_environment;
    BackendSql::Owner m_owner;

    // The vouchers route shown once its list has loaded.
    std::unique_ptr<QWidget> showScreen() {
        // The caller owns the screen, and the content and pane pointers taken from it last no
        // longer than it does.
        std::unique_ptr<QWidget> screen(RouteScreens::make(NativeRoute::vouchers, *m_environment));
        auto* view = qobject_cast<VouchersView*>(screen.get());
        // qFatal is used because QVERIFY expands to a plain return, which does not compile in a
        // function that returns a value.
        if (!view) qFatal("the vouchers route made no vouchers screen");
        view->resize(1100, 600);
        view->show();
        if (!view->content()) qFatal("the vouchers screen shows no content");
        // Waits for the list state in particular, and a business without vouchers shows the empty
        // state instead, so a voucher must be posted before this is called.
        if (!QTest::qWaitFor([&] { return view->content()->listContent() == VouchersContent::ListContent::list; },
                             backendTimeout))
            qFatal("the vouchers list did not load");
        return screen;
    }

    static void clickRow(VouchersContent* content, int row) {
        // visualRect() gives viewport coordinates, so the click has to go to the viewport and not
        // to the table itself.
        const QRect rect = content->table()->visualRect(content->table()->model()->index(row, 2));
        QTest::mouseClick(content->table()->viewport(), Qt::LeftButton, {}, rect.center());
    }

private slots:
    void initTestCase() {
        // The optional puts off creating the backend until the test run starts, and the
        // environment is then signed in against it.
        m_backend.emplace();
        m_environment = signInNewOwner(*m_backend, QStringLiteral("vouchers-route"), m_owner);
    }

    void aVoucherIsListedOpenedAndReversed() {
        const auto posted = VoucherFixtures::postPurchase(*m_backend, m_owner, "Programvara", 100, "2026-03-05");
        const std::unique_ptr<QWidget> screen = showScreen();
        auto* view = qobject_cast<VouchersView*>(screen.get());
        VouchersContent* content = view->content();
        QCOMPARE(content->table()->model()->rowCount(), 1);

        clickRow(content, 0);
        // The detail arrives asynchronously, so the pane is taken from the content only after this
        // wait.
        QTRY_COMPARE_WITH_TIMEOUT(content->detailContent(), VouchersContent::DetailContent::detail, backendTimeout);
        VoucherDetailPane* pane = content->detailPane();
        QCOMPARE(pane->detail().voucher.id, posted.voucherID);
        QCOMPARE(pane->lineCells().size(), 3);
        QCOMPARE(pane->detail().counterpartyName, std::optional<QString>("Adobe"));

        click(pane->reverseButton());
        VoucherReversalSheet* sheet = content->reversalSheet();
        QVERIFY(sheet);
        typeInto(sheet->reasonField(), "Fel konto");
        click(sheet->confirmButton());
        // The sheet goes away only when the reversal succeeds; a refusal would leave it open and
        // let this time out. The sheet pointer is not used after this.
        QTRY_VERIFY_WITH_TIMEOUT(!content->reversalSheet(), backendTimeout);
        QTRY_COMPARE_WITH_TIMEOUT(content->detailContent(), VouchersContent::DetailContent::detail, backendTimeout);
        // The original may still be on display when the sheet closes, so this waits for the
        // reversal itself, asking the content for its current pane on each try.
        QTRY_COMPARE_WITH_TIMEOUT(content->detailPane()->detail().voucher.sourceType, QStringLiteral("reversal"),
                                  backendTimeout);
        // Copied, because following the link below puts the original in the pane while the
        // reversal's id is still needed for the database check.
        const VoucherDetail reversal = content->detailPane()->detail();
        QCOMPARE(reversal.voucher.sourceID, std::optional<QString>(posted.voucherID));
        QCOMPARE(reversal.voucher.voucherDate, TelmoraDate::string(QDateTime::currentDateTime()));
        // The text joins the number of the original, A1, with the reason typed into the sheet.
        QCOMPARE(reversal.voucher.description, QStringLiteral("Rättelse av A1: Fel konto"));
        QCOMPARE(reversal.reverses->id, posted.voucherID);
        QVERIFY(content->detailPane()->reversesLink());
        // The list is waited for separately, as its reload may finish later than the detail.
        QTRY_COMPARE_WITH_TIMEOUT(content->table()->model()->rowCount(), 2, backendTimeout);
        saveScreenshot(view, "VouchersBackend-reversed");

        // The original now shows as reversed, without the reverse button.
        click(content->detailPane()->reversesLink());
        // There may be no pane while a detail loads; the empty string stands in for it and cannot
        // equal the posted id, so the wait goes on.
        QTRY_COMPARE_WITH_TIMEOUT(content->detailPane() ? content->detailPane()->detail().voucher.id : QString(),
                                  posted.voucherID, backendTimeout);
        QCOMPARE(content->detailPane()->detail().voucher.kind(), VoucherKind::reversed);
        QVERIFY(!content->detailPane()->reverseButton());
        // Reads the stored row directly, so the link between the vouchers is confirmed in the
        // database and not only on screen.
        QCOMPARE(m_backend->exec("select reversed_by_voucher_id::text from vouchers where id = $1", {posted.voucherID})
                     .value(0).value(0),
                 reversal.voucher.id);
    }

    // The sheet reverses on the local day; a voucher dated after it cannot be reversed then,
    // and the sheet shows the server's refusal as written.
    void aReversalBeforeItsOriginalIsRefusedOnTheSheet() {
        const QString later = TelmoraDate::string(QDateTime::currentDateTime().addDays(10));
        const auto posted = VoucherFixtures::postPurchase(*m_backend, m_owner, "Förskott", 100, later);
        const std::unique_ptr<QWidget> screen = showScreen();
        VouchersContent* content = qobject_cast<VouchersView*>(screen.get())->content();
        // The list puts the newest date first, so this voucher, dated ten days ahead, is row 0
        // even though the first test left older ones behind.
        clickRow(content, 0);
        QTRY_COMPARE_WITH_TIMEOUT(content->detailPane() ? content->detailPane()->detail().voucher.id : QString(),
                                  posted.voucherID, backendTimeout);
        const VoucherRecord& voucher = content->detailPane()->detail().voucher;
        // Built from the record because the number depends on how many vouchers were posted before
        // this one.
        const QString number = voucher.voucherSeries + QString::number(voucher.voucherNumber);

        click(content->detailPane()->reverseButton());
        VoucherReversalSheet* sheet = content->reversalSheet();
        QVERIFY(sheet);
        // Confirmed with the reason left empty, since a reason is optional.
        click(sheet->confirmButton());
        QTRY_VERIFY_WITH_TIMEOUT(sheet->errorLabel()->isVisible(), backendTimeout);
        QCOMPARE(sheet->errorLabel()->text(),
                 "Bokförda verifikationer rättas med ett datum på eller efter originalets. Verifikationen " + number +
                     " är daterad " + later + "; välj det datumet eller ett senare.");
        // No reversing voucher is recorded, so the refusal left the original as it was.
        QCOMPARE(m_backend->exec("select reversed_by_voucher_id::text from vouchers where id = $1", {posted.voucherID})
                     .value(0).value(0),
                 QString());
    }
};

QTEST_MAIN(VouchersBackendTest)
#include "tst_VouchersBackend.moc"
