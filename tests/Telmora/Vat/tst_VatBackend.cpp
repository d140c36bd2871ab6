// telmora-test: backend
#include "Telmora/Shell/AppEnvironment.h"
#include "Telmora/Shell/RouteScreens.h"
#include "Telmora/Vat/VatPeriodViews.h"
#include "Telmora/Vat/VatView.h"
#include "TelmoraCore/Domain/BookkeepingNotifications.h"
#include "TelmoraCore/Domain/L10n.h"
#include "TelmoraCore/Domain/Money.h"

#include "support/AwaitTask.h"
#include "support/Screenshots.h"
#include "support/SignedInEnvironment.h"
#include "support/TestBackend.h"
#include "support/VoucherFixtures.h"

#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QtTest>

#include <stdexcept>

namespace {

constexpr int backendTimeout = 20000;

QString text(const char* key) { return L10n::string(QString::fromLatin1(key)); }
QString sek(double amount) { return Money::formatCurrency(amount, QStringLiteral("SEK")); }

// Gives an empty string when there is no panel, no badge or a hidden one. That makes it fit for
// polling with QTRY_COMPARE while the return or its panel is still loading.
QString badge(const VatView& view) {
    const StateBadge* badge = view.panel() ? view.panel()->findChild<StateBadge*>() : nullptr;
    return badge && badge->isVisible() ? badge->text() : QString();
}

// Looks the button up afresh on each call and gives null when it is absent. The panel offers other
// buttons once its state changes, so a pointer kept from before might no longer be valid.
QPushButton* button(const VatView& view, const char* name) {
    return view.panel() ? view.panel()->findChild<QPushButton*>(QString::fromLatin1(name)) : nullptr;
}

} // namespace

// The VAT route over the real composition root and the local backend: the return of the
// last ended quarter with its posted purchase, and the quarter reviewed and closed from the panel.
class tst_VatBackend : public QObject {
    Q_OBJECT

    std::optional<TestBackend> m_backend;
    // Follows the backend in declaration order, so it is destroyed first.
    std::unique_ptr<AppEnvironment> m_environment;
    BackendSql::Owner m_owner;

private slots:
    void initTestCase() {
        m_backend.emplace();
        m_environment = signInNewOwner(*m_backend, QStringLiteral("vat"), m_owner);
    }

    void quarterIsShownReviewedAndClosed() {
        // A quarter closes only once it has ended.
        const VatPeriodDescriptor quarter = VatPeriodRules::previous(m_environment->reports().vatPeriod());
        // Dated on the quarter's first day, which is surely inside it whatever today is. It is
        // posted before the return is loaded, so the first load already contains it.
        VoucherFixtures::postPurchase(*m_backend, m_owner, "Licens", 125, quarter.periodStart);
        // The view works on this same reports view model. Selecting the ended quarter first makes
        // the screen open on it rather than on the period the model held before.
        awaitTask(m_environment->reports().selectVatPeriod(quarter, *m_environment->model().business()));

        std::unique_ptr<VatView> view(qobject_cast<VatView*>(RouteScreens::make(NativeRoute::vat, *m_environment)));
        QVERIFY(view);
        view->resize(900, 900);
        view->show();
        QTRY_COMPARE_WITH_TIMEOUT(view->content(), QString("return"), backendTimeout);
        QCOMPARE(view->findChild<QLabel*>("vat.direction")->text(), text("vat.refund"));
        // The purchase of 125 carries 25 of VAT. The amount is shown without a sign, and the
        // direction label above tells that it is a refund.
        QCOMPARE(view->findChild<QLabel*>("vat.netAmount")->text(), sek(25));
        QTRY_COMPARE_WITH_TIMEOUT(badge(*view), QString("Öppen"), backendTimeout);
        QCOMPARE(view->panel()->findChild<QLabel*>("vatPeriod.amount")->text(), sek(25));
        saveScreenshot(view.get(), "vat-backend-open");

        QTest::mouseClick(button(*view, "vatPeriod.review"), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(badge(*view), QString("Granskad"), backendTimeout);
        // The close button appears after the review has gone through, so both its presence and its
        // enabled state are waited for. The null check comes first because the macro evaluates
        // this repeatedly.
        QTRY_VERIFY_WITH_TIMEOUT(button(*view, "vatPeriod.close") && button(*view, "vatPeriod.close")->isEnabled(),
                                 backendTimeout);
        QTest::mouseClick(button(*view, "vatPeriod.close"), Qt::LeftButton);
        // Available right after the click, so the question has to open without blocking; a
        // blocking dialog would keep the test from reaching this line.
        QMessageBox* dialog = view->panel()->confirmation();
        QVERIFY(dialog);
        // The confirming button is found by its role, which keeps the test independent of its
        // wording.
        for (QAbstractButton* choice : dialog->buttons())
            if (dialog->buttonRole(choice) == QMessageBox::DestructiveRole)
                choice->click();
        QTRY_COMPARE_WITH_TIMEOUT(badge(*view), QString("Stängd"), backendTimeout);
        // The figure recorded at closing keeps its sign: -25 here, against the unsigned 25 shown
        // with a direction before.
        QCOMPARE(view->panel()->findChild<QLabel*>("vatPeriod.netAtClose")->text(), sek(-25));
        saveScreenshot(view.get(), "vat-backend-closed");

        // The stored row must agree with the panel: the same signed net, and both the review and
        // the closing stamped. The times are reduced to whether they are set, since their values
        // differ between runs.
        QCOMPARE(m_backend->exec("select period_type, period_start::text, net_vat_at_close::text, "
                                 "(reviewed_at is not null)::text, (closed_at is not null)::text "
                                 "from vat_periods where business_id = $1",
                                 {m_owner.businessID}),
                 (QList<QStringList>{{"quarterly", quarter.periodStart, "-25.00", "true", "true"}}));

        // The closed quarter takes no later posting; an announcement reloads the same return.
        bool refused = false;
        // The refusal arrives as an exception with the server's text. The flag stays false both
        // when nothing is thrown and when the message is about something else.
        try {
            VoucherFixtures::postPurchase(*m_backend, m_owner, "Mus", 250, quarter.periodStart);
        } catch (const std::runtime_error& error) {
            refused = QString::fromUtf8(error.what()).contains(QStringLiteral("momsperioden är stängd"));
        }
        QVERIFY(refused);
        BookkeepingNotifications::shared().postChanged();
        QTRY_COMPARE_WITH_TIMEOUT(badge(*view), QString("Stängd"), backendTimeout);
        // Still 25: the refused purchase of 250 has not found its way into the reloaded return.
        QCOMPARE(view->findChild<QLabel*>("vat.netAmount")->text(), sek(25));
    }
};

QTEST_MAIN(tst_VatBackend)
#include "tst_VatBackend.moc"
