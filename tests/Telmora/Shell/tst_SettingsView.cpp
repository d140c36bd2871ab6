/*
 * Drives the settings window with simulated clicks and compares its rows, buttons and stored
 * choices with expected texts. Each test gets cleared settings and a new fake environment from
 * init(). Where a test needs a session or a certain business, it prepares the fake's answers
 * first, then starts the model, then calls view() to build and show the window. The window reads
 * its rows from that environment, so it is destroyed before it in cleanup(). Rows are looked up by
 * localisation key, so most label changes do not touch the tests.
 */
#include "Telmora/Shell/Appearance.h"
#include "Telmora/Shell/Brand.h"
#include "Telmora/Shell/SettingsView.h"
#include "Telmora/Shell/SharedViews.h"
#include "TelmoraCore/Domain/L10n.h"

#include "support/AwaitTask.h"
#include "support/RowFixtures.h"
#include "support/Screenshots.h"
#include "support/ShellFakes.h"

#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QTabWidget>
#include <QtTest>

namespace {
QString keyText(const char* key) { return L10n::string(QString::fromLatin1(key)); }
// The em dash the rows show in place of a missing or unrecognised value.
const QString dash = QStringLiteral("\u2014");

// Several rounds, because handling one event can post another, as a finished task that then
// updates the window does. It does not wait for time to pass, so it suits fakes that answer
// through the event loop but not timers.
void settle() {
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

// Goes through JSON so that the value is parsed by fromJson() as a stored row would be. insert()
// replaces the column if the fixture already has it.
Business businessWith(const QString& column, const QJsonValue& value) {
    QJsonObject row = testBusiness().toJson();
    row.insert(column, value);
    return Business::fromJson(row);
}
} // namespace

// The settings window's four tabs over the application model.
class SettingsViewTest : public QObject {
    Q_OBJECT

    std::unique_ptr<FakeEnvironment> m_fake;
    // Declared after m_fake, so it is also destroyed first if the test object goes away without
    // cleanup().
    std::unique_ptr<SettingsView> m_view;

    // Calling this again in the same test replaces the window and leaves earlier references
    // dangling. The window is shown because isVisible() is false for children of a hidden window,
    // whatever their own state.
    SettingsView& view() {
        m_view = std::make_unique<SettingsView>(*m_fake->environment);
        m_view->show();
        return *m_view;
    }

private slots:
    void initTestCase() {
        // These two names decide where a default QSettings is kept, so the clear() calls below
        // empty the tests' own store and not the application's.
        QCoreApplication::setOrganizationName(QStringLiteral("TelmoraTests"));
        QCoreApplication::setApplicationName(QStringLiteral("tst_SettingsView"));
    }
    void init() {
        // Cleared before the environment is built, so a choice left behind by an interrupted run
        // cannot reach it.
        QSettings().clear();
        m_fake = std::make_unique<FakeEnvironment>();
    }
    void cleanup() {
        // Runs after a failed test as well. The window goes first, since it was built on the
        // environment m_fake owns.
        m_view.reset();
        m_fake.reset();
        QSettings().clear();
    }

    void fixedSizeWithFourTabs() {
        SettingsView& v = view();
        QCOMPARE(v.size(), QSize(520, 380));
        // Equal minimum and maximum sizes are what keep the user from resizing the window.
        QCOMPARE(v.minimumSize(), v.maximumSize());
        QCOMPARE(v.tabs()->count(), 4);
        QCOMPARE(v.tabs()->tabText(0), keyText("settings.tab.account"));
        QCOMPARE(v.tabs()->tabText(1), keyText("settings.tab.business"));
        QCOMPARE(v.tabs()->tabText(2), keyText("settings.tab.appearance"));
        QCOMPARE(v.tabs()->tabText(3), keyText("settings.tab.about"));
    }

    void signedOutShowsDashes() {
        m_fake->startSignedOut();
        SettingsView& v = view();
        QCOMPARE(v.rowValue("settings.signedInAs"), dash);
        QCOMPARE(v.rowValue("settings.session"), dash);
        QVERIFY(!v.signOutButton()->isEnabled());
        QVERIFY(!v.recoveryHint()->isVisible());
    }

    void signedInAccountAndSignOut() {
        m_fake->startSignedIn();
        SettingsView& v = view();
        QCOMPARE(v.rowValue("settings.signedInAs"), QStringLiteral("agare@example.se"));
        QCOMPARE(v.rowValue("settings.session"), keyText("settings.sessionActive"));
        QVERIFY(v.signOutButton()->isEnabled());
        saveScreenshot(&v, QStringLiteral("Settings-account"));
        QTest::mouseClick(v.signOutButton(), Qt::LeftButton);
        // The click returns before the sign-out has run through the event loop. The same open
        // window must then show the signed-out state, without being rebuilt.
        settle();
        QCOMPARE(m_fake->sessions->signOutCalls, 1);
        QCOMPARE(m_fake->model().phase(), AppModel::Phase::signedOut);
        QVERIFY(v.isVisible());
        QCOMPARE(v.rowValue("settings.signedInAs"), dash);
        QVERIFY(!v.signOutButton()->isEnabled());
    }

    void sessionWithoutEmail() {
        // Set before start(), which restores it. The missing e-mail gives a dash while the session
        // row still reads active, so the two rows are decided separately.
        m_fake->sessions->restoredSession = testSession(QStringLiteral("u1"), std::nullopt);
        QVERIFY(awaitTask(m_fake->model().start()).ok());
        SettingsView& v = view();
        QCOMPARE(v.rowValue("settings.signedInAs"), dash);
        QCOMPARE(v.rowValue("settings.session"), keyText("settings.sessionActive"));
    }

    void businessSummary() {
        m_fake->startSignedIn();
        SettingsView& v = view();
        // Widgets on a tab that is not current count as invisible, so without this switch the
        // check on the next line would pass whatever the business was.
        v.tabs()->setCurrentIndex(1);
        QVERIFY(!v.noBusinessText()->isVisible());
        QCOMPARE(v.rowValue("settings.company"), QStringLiteral("Ekström Snickeri"));
        QCOMPARE(v.rowValue("customers.orgNumber"), dash);
        QCOMPARE(v.rowValue("settings.vatRegistered"), keyText("common.yes"));
        QCOMPARE(v.rowValue("settings.accountingMethod"), QStringLiteral("Kontantmetoden (bokslutsmetoden)"));
        QCOMPARE(v.rowValue("settings.currency"), QStringLiteral("SEK"));
        // No fiscal-year dates: the calendar year of today.
        const int year = QDate::currentDate().year();
        QCOMPARE(v.rowValue("settings.period"), QStringLiteral("1 januari %1 \u2013 31 december %1").arg(year));
        saveScreenshot(&v, QStringLiteral("Settings-business"));
    }

    void accountingMethods_data() {
        QTest::addColumn<QJsonValue>("stored");
        QTest::addColumn<QString>("shown");
        QTest::newRow("invoice method") << QJsonValue("faktureringsmetoden") << QStringLiteral("Faktureringsmetoden");
        // The short forms are not accepted as method names: "kontant" gives a dash, although the
        // full name is shown in businessSummary().
        QTest::newRow("kontant") << QJsonValue("kontant") << dash;
        QTest::newRow("faktura") << QJsonValue("faktura") << dash;
        // A default QJsonValue is JSON null, so the column is present and holds null.
        QTest::newRow("absent") << QJsonValue() << dash;
    }
    void accountingMethods() {
        QFETCH(QJsonValue, stored);
        QFETCH(QString, shown);
        // Must come before startSignedIn(), which loads the business from these answers.
        m_fake->businesses->answers = {businessWith(QStringLiteral("accounting_method"), stored)};
        m_fake->startSignedIn();
        QCOMPARE(view().rowValue("settings.accountingMethod"), shown);
    }

    void storedFiscalYear() {
        QJsonObject row = testBusiness().toJson();
        // A fiscal year across two calendar years: each date keeps its own year, so 2025-07-01 and
        // 2026-06-30 become "1 juli 2025" and "30 juni 2026".
        row.insert("fiscal_year_start", "2025-07-01");
        row.insert("fiscal_year_end", "2026-06-30");
        row.insert("org_number", "198001011234");
        row.insert("vat_registered", false);
        m_fake->businesses->answers = {Business::fromJson(row)};
        m_fake->startSignedIn();
        SettingsView& v = view();
        QCOMPARE(v.rowValue("settings.period"), QStringLiteral("1 juli 2025 \u2013 30 juni 2026"));
        QCOMPARE(v.rowValue("customers.orgNumber"), QStringLiteral("198001011234"));
        QCOMPARE(v.rowValue("settings.vatRegistered"), keyText("common.no"));
    }

    void noBusinessStillOffersCompanySettings() {
        // The answer is an error, so the sign-in stands but no business is loaded.
        m_fake->businesses->answers = {TelmoraError::network()};
        m_fake->startSignedIn();
        SettingsView& v = view();
        v.tabs()->setCurrentIndex(1);
        QVERIFY(v.noBusinessText()->isVisible());
        QCOMPARE(v.noBusinessText()->text(), keyText("error.business"));
        QVERIFY(v.companySettingsButton()->isVisible());
        saveScreenshot(&v, QStringLiteral("Settings-noBusiness"));
        // Only the settings window is open: the route changes, nothing else comes forward.
        QTest::mouseClick(v.companySettingsButton(), Qt::LeftButton);
        QCOMPARE(m_fake->model().selectedRoute(), std::optional<NativeRoute>(NativeRoute::settings));
    }

    void appearance() {
        SettingsView& v = view();
        v.tabs()->setCurrentIndex(2);
        // init() cleared the store, so this is the default when nothing has been chosen.
        QVERIFY(v.appearanceOption("system")->isChecked());
        saveScreenshot(&v, QStringLiteral("Settings-appearance"));
        v.appearanceOption("dark")->click();
        QCOMPARE(QSettings().value("telmora.appearance").toString(), QStringLiteral("dark"));
        QCOMPARE(Appearance::stored(), QStringLiteral("dark"));
        QVERIFY(isDarkPaletteApplied());
        // The tab symbols are redrawn for the new appearance, light on dark.
        settle();
        for (int tab = 0; tab < v.tabs()->count(); ++tab)
            QVERIFY2(symbolLightness(v.tabs()->tabIcon(tab)) > 0.5, qPrintable(v.tabs()->tabText(tab)));
        v.tabs()->setCurrentIndex(3);
        saveScreenshot(&v, QStringLiteral("Settings-about-dark"));
        // The About tab is current here. click() works on a button that is not showing, which a
        // simulated mouse press would not do reliably.
        v.appearanceOption("light")->click();
        QCOMPARE(Appearance::stored(), QStringLiteral("light"));
        QVERIFY(!isDarkPaletteApplied());
        settle();
        for (int tab = 0; tab < v.tabs()->count(); ++tab)
            QVERIFY2(symbolLightness(v.tabs()->tabIcon(tab)) < 0.5, qPrintable(v.tabs()->tabText(tab)));
        // A later window reads the stored choice.
        m_view.reset();
        QVERIFY(view().appearanceOption("light")->isChecked());
    }

    void aboutAndLinks() {
        SettingsView& v = view();
        QCOMPARE(v.rowValue("settings.version"), m_fake->model().appVersion());
        QCOMPARE(v.rowValue("settings.build"), m_fake->model().buildNumber());
        // This row shows the fake environment's server, while the links below are built on the
        // built-in origin, so the two addresses differ on purpose.
        QCOMPARE(v.rowValue("settings.server"), QStringLiteral("https://web.example"));
        QList<QUrl> opened;
        setExternalLinkOpener([&](const QUrl& url) { opened.append(url); });
        QTest::mouseClick(v.termsButton(), Qt::LeftButton);
        QTest::mouseClick(v.privacyButton(), Qt::LeftButton);
        QTest::mouseClick(v.webButton(), Qt::LeftButton);
        const QString origin = TelmoraConfiguration::builtInServerOrigin().toString();
        QCOMPARE(opened, (QList<QUrl>{QUrl(origin + "/villkor"), QUrl(origin + "/integritetspolicy"), QUrl(origin + "/")}));
    }

private:
    static bool isDarkPaletteApplied() { return isDarkPalette(QApplication::palette()); }
    // The lightness of a symbol's most opaque pixel.
    static qreal symbolLightness(const QIcon& icon) {
        // Edge pixels are blended and partly transparent, so the most opaque one stands for the
        // symbol's colour. Among equals the first wins: alphas 40, 255, 255 pick the second pixel.
        // A blank icon leaves the transparent black start value, lightness 0, which fails the dark
        // check but passes the light one.
        const QImage image = icon.pixmap(16, 16).toImage();
        QColor strongest(Qt::transparent);
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (image.pixelColor(x, y).alpha() > strongest.alpha())
                    strongest = image.pixelColor(x, y);
        return strongest.lightnessF();
    }
};

QTEST_MAIN(SettingsViewTest)
#include "tst_SettingsView.moc"
