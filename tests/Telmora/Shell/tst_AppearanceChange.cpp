// Screens built in one appearance follow a switch to the other, as the settings' appearance
// choice makes while the window is open: symbols, segmented controls and the company
// settings' save bar take the new palette's colours, not the ones they first met.
#include "Telmora/Auth/LoginView.h"
#include "Telmora/Receipts/ReceiptsView.h"
#include "Telmora/Settings/CompanySettingsViews.h"
#include "Telmora/Shell/Appearance.h"
#include "Telmora/Shell/Brand.h"
#include "Telmora/Shell/SettingsView.h"
#include "Telmora/Shell/SharedViews.h"
#include "Telmora/Shell/Style.h"
#include "Telmora/Shell/Symbols.h"

#include "support/FakeCompanySettingsRepository.h"
#include "support/FakeReceiptRepository.h"
#include "support/Screenshots.h"
#include "support/ShapeColour.h"
#include "support/ShellFakes.h"
#include "support/TransactionFakes.h"

#include <QApplication>
#include <QButtonGroup>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>
#include <QtTest>

namespace {

QColor applicationColour(QPalette::ColorRole role) { return QApplication::palette().color(role); }

// Equal but for the rounding of a half-transparent pixel.
bool sameColour(const QColor& drawn, const QColor& expected) {
    return qAbs(drawn.red() - expected.red()) <= 2 && qAbs(drawn.green() - expected.green()) <= 2 &&
           qAbs(drawn.blue() - expected.blue()) <= 2;
}

void settle() {
    for (int i = 0; i < 10; ++i) {
        QCoreApplication::processEvents();
        QTest::qWait(5);
    }
}

QString screenshotName() {
    QString name = QStringLiteral("appearance-") + QString::fromLatin1(QTest::currentDataTag());
    for (QChar& c : name)
        if (!c.isLetterOrNumber()) c = u'-';
    return name;
}

QString other(const QString& appearance) {
    return appearance == QLatin1String("light") ? QStringLiteral("dark") : QStringLiteral("light");
}

Business storedBusiness() {
    Business business = testBusiness();
    business.fiscalYearStart = QStringLiteral("2025-01-01");
    business.fiscalYearEnd = QStringLiteral("2025-12-31");
    return business;
}

QLabel* pixmapLabel(QWidget* within) {
    for (QLabel* label : within->findChildren<QLabel*>())
        if (!label->pixmap().isNull()) return label;
    return nullptr;
}

} // namespace

class AppearanceChangeTest : public QObject {
    Q_OBJECT

    void addSwitches(const QStringList& subjects) {
        QTest::addColumn<QString>("subject");
        QTest::addColumn<QString>("builtIn");
        for (const QString& subject : subjects)
            for (const QString& appearance : {QStringLiteral("light"), QStringLiteral("dark")})
                QTest::addRow("%s, %s to %s", qPrintable(subject), qPrintable(appearance), qPrintable(other(appearance)))
                    << subject << appearance;
    }

private slots:
    void initTestCase() {
        QApplication::setStyle(Appearance::style());
        Symbols::installTheme();
        if (!QIcon::hasThemeIcon(Symbols::themeName(QStringLiteral("calendar"))))
            QSKIP("the icon theme is not installed");
    }
    void cleanup() { Appearance::apply(QStringLiteral("light")); }

    void symbolsFollow_data() {
        addSwitches({QStringLiteral("symbol in the text colour"), QStringLiteral("empty state's symbol"),
                     QStringLiteral("receipt's file symbol")});
    }
    void symbolsFollow() {
        QFETCH(QString, subject);
        QFETCH(QString, builtIn);
        Appearance::apply(builtIn);
        QWidget host;
        auto* layout = new QVBoxLayout(&host);
        std::unique_ptr<ReceiptsViewModel> receiptsModel;
        QLabel* symbol = nullptr;
        qreal strength = 1.0;
        if (subject == QLatin1String("symbol in the text colour")) {
            symbol = Symbols::label(QStringLiteral("calendar"), 14);
            layout->addWidget(symbol);
        } else if (subject == QLatin1String("empty state's symbol")) {
            auto* empty = new EmptyState(QStringLiteral("doc.text.viewfinder"), QStringLiteral("Inga kvitton"));
            layout->addWidget(empty);
            symbol = pixmapLabel(empty);
            strength = 0.5;
        } else {
            auto repository = std::make_shared<FakeReceiptRepository>();
            repository->rows = {makeReadyReceipt(QStringLiteral("r-1"))};
            receiptsModel = std::make_unique<ReceiptsViewModel>(repository, std::make_shared<CountingBusinesses>());
            auto* view = new ReceiptsView(*receiptsModel, {});
            layout->addWidget(view);
            view->setBusiness(testBusiness(QStringLiteral("b-1")));
            host.resize(1000, 680);
            host.show();
            settle();
            view->list()->setCurrentRow(0);
            settle();
            symbol = view->fileSymbol();
            strength = 0.5;
        }
        QVERIFY(symbol);
        host.show();
        settle();
        Appearance::apply(other(builtIn));
        settle();
        saveScreenshot(&host, screenshotName());
        const QColor drawn = shapeColour(symbol->pixmap().toImage());
        QVERIFY2(sameColour(drawn, applicationColour(QPalette::WindowText)),
                 qPrintable(drawn.name() + QStringLiteral(" for ") + applicationColour(QPalette::WindowText).name()));
        QVERIFY2(qAbs(drawn.alphaF() - strength) < 0.02, qPrintable(QString::number(drawn.alphaF())));
    }

    // A draft's status reads in the secondary text colour, in the header and in its list row.
    void receiptStatusFollows_data() { addSwitches({QStringLiteral("draft status")}); }
    void receiptStatusFollows() {
        QFETCH(QString, builtIn);
        Appearance::apply(builtIn);
        auto repository = std::make_shared<FakeReceiptRepository>();
        repository->rows = {makeReadyReceipt(QStringLiteral("r-1"))};
        ReceiptsViewModel model(repository, std::make_shared<CountingBusinesses>());
        ReceiptsView view(model, {});
        view.setBusiness(testBusiness(QStringLiteral("b-1")));
        view.resize(1000, 680);
        view.show();
        settle();
        view.list()->setCurrentRow(0);
        settle();
        Appearance::apply(other(builtIn));
        settle();
        saveScreenshot(&view, screenshotName());
        const QColor secondary = Style::secondary(QApplication::palette());
        auto* rowStatus = view.list()->itemWidget(view.list()->item(0))->findChild<QLabel*>(QStringLiteral("rowStatus"));
        QVERIFY(rowStatus);
        for (QLabel* status : {view.headerStatus(), rowStatus}) {
            const QColor shown = status->palette().color(QPalette::WindowText);
            QVERIFY2(sameColour(shown, secondary) && qAbs(shown.alphaF() - secondary.alphaF()) < 0.02,
                     qPrintable(shown.name(QColor::HexArgb) + QStringLiteral(" for ") + secondary.name(QColor::HexArgb)));
        }
    }

    void segmentsFollow_data() {
        addSwitches({QStringLiteral("shared segments"), QStringLiteral("sign-in mode"), QStringLiteral("VAT period")});
    }
    void segmentsFollow() {
        QFETCH(QString, subject);
        QFETCH(QString, builtIn);
        Appearance::apply(builtIn);
        QWidget host;
        auto* layout = new QVBoxLayout(&host);
        FakeEnvironment fake;
        auto repository = std::make_shared<FakeCompanySettingsRepository>();
        std::unique_ptr<LoginView> login;
        std::unique_ptr<CompanySettingsView> settings;
        QWidget* shown = &host;
        QPushButton* chosen = nullptr;
        QPushButton* unchosen = nullptr;
        if (subject == QLatin1String("shared segments")) {
            auto* group = new QButtonGroup(&host);
            layout->addWidget(makeSegments({QStringLiteral("Utgift"), QStringLiteral("Inkomst")}, group));
            chosen = static_cast<QPushButton*>(group->button(0));
            unchosen = static_cast<QPushButton*>(group->button(1));
            chosen->setChecked(true);
        } else if (subject == QLatin1String("sign-in mode")) {
            fake.startSignedOut();
            login = std::make_unique<LoginView>(*fake.environment);
            login->resize(900, 700);
            shown = login.get();
            chosen = login->passwordSegment();
            unchosen = login->magicLinkSegment();
        } else {
            repository->stored = storedBusiness();
            fake.businesses->answers = {storedBusiness()};
            fake.startSignedIn();
            settings = std::make_unique<CompanySettingsView>(fake.model(), [repository] { return repository; });
            settings->resize(900, 900);
            shown = settings.get();
            shown->show();
            QTRY_VERIFY(settings->form());
            for (QPushButton* button : settings->findChildren<QPushButton*>())
                if (button->property("value").isValid()) (button->isChecked() ? chosen : unchosen) = button;
        }
        QVERIFY(chosen && unchosen);
        QVERIFY(chosen->isChecked() && !unchosen->isChecked());
        shown->show();
        settle();
        Appearance::apply(other(builtIn));
        settle();
        saveScreenshot(shown, screenshotName());
        const QImage unchosenDrawn = unchosen->grab().toImage();
        QCOMPARE(unchosenDrawn.pixelColor(4, unchosenDrawn.height() / 2).rgb(), applicationColour(QPalette::Button).rgb());
        QCOMPARE(unchosen->palette().color(QPalette::ButtonText).rgb(), applicationColour(QPalette::ButtonText).rgb());
        const QImage chosenDrawn = chosen->grab().toImage();
        QCOMPARE(chosenDrawn.pixelColor(4, chosenDrawn.height() / 2).rgb(), brandAccent().rgb());
    }

    // A button whose style sheet only colours its text keeps the appearance's button face.
    void redButtonFollows_data() { addSwitches({QStringLiteral("sign-out button")}); }
    void redButtonFollows() {
        QFETCH(QString, builtIn);
        Appearance::apply(builtIn);
        FakeEnvironment fake;
        fake.startSignedIn();
        SettingsView view(*fake.environment);
        view.show();
        settle();
        QPushButton* signOut = view.signOutButton();
        QVERIFY(signOut->isEnabled());
        Appearance::apply(other(builtIn));
        settle();
        QCOMPARE(signOut->palette().color(QPalette::Button).rgb(), applicationColour(QPalette::Button).rgb());
        QCOMPARE(signOut->palette().color(QPalette::ButtonText).rgb(), Style::red().rgb());
    }

    // Widgets inside one with a style sheet hear nothing of a palette change either: a tinted
    // banner's text, as the preview window's and the recurring event's banners have.
    void bannerTextFollows_data() { addSwitches({QStringLiteral("tinted banner")}); }
    void bannerTextFollows() {
        QFETCH(QString, builtIn);
        Appearance::apply(builtIn);
        QFrame banner;
        banner.setObjectName(QStringLiteral("banner"));
        Style::setStyleSheetFollowingAppearance(&banner, QStringLiteral("#banner { background: rgba(255, 149, 0, 40); }"));
        auto* layout = new QVBoxLayout(&banner);
        auto* message = new QLabel(QStringLiteral("Förhandsvisning"));
        layout->addWidget(message);
        banner.show();
        settle();
        Appearance::apply(other(builtIn));
        settle();
        QCOMPARE(message->palette().color(QPalette::WindowText).rgb(), applicationColour(QPalette::WindowText).rgb());
    }

    void saveBarFollows_data() { addSwitches({QStringLiteral("save bar")}); }
    void saveBarFollows() {
        QFETCH(QString, builtIn);
        Appearance::apply(builtIn);
        FakeEnvironment fake;
        auto repository = std::make_shared<FakeCompanySettingsRepository>();
        repository->stored = storedBusiness();
        fake.businesses->answers = {storedBusiness()};
        fake.startSignedIn();
        CompanySettingsView view(fake.model(), [repository] { return repository; });
        view.resize(900, 900);
        view.show();
        QTRY_VERIFY(view.form());
        auto* bar = view.findChild<QWidget*>(QStringLiteral("saveBar"));
        QVERIFY(bar && bar->isVisible());
        settle();
        Appearance::apply(other(builtIn));
        settle();
        saveScreenshot(&view, screenshotName());
        const QImage drawn = bar->grab().toImage();
        QCOMPARE(drawn.pixelColor(2, 2).rgb(), applicationColour(QPalette::Window).darker(104).rgb());
    }
};

QTEST_MAIN(AppearanceChangeTest)
#include "tst_AppearanceChange.moc"
