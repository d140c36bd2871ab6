// Screens built in one appearance follow a switch to the other, as the settings' appearance
// choice makes while the window is open: symbols, segmented controls, secondary notes and the
// company settings' save bar take the new palette's colours, not the ones they first met; and
// in either appearance a disabled control reads as disabled.
#include "Telmora/Auth/LoginView.h"
#include "Telmora/Receipts/ReceiptsView.h"
#include "Telmora/Settings/CompanySettingsViews.h"
#include "Telmora/Shell/Appearance.h"
#include "Telmora/Shell/Brand.h"
#include "Telmora/Shell/SettingsView.h"
#include "Telmora/Shell/SharedViews.h"
#include "Telmora/Shell/Style.h"
#include "Telmora/Shell/Symbols.h"
#include "Telmora/Vat/VatPeriodViews.h"
#include "TelmoraCore/Domain/L10n.h"

#include "support/FakeCompanySettingsRepository.h"
#include "support/FakeReceiptRepository.h"
#include "support/FakeVatPeriodRepository.h"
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

// The palette is read at the time of the call, so a test has to ask after the switch to get the
// new appearance's colour.
QColor applicationColour(QPalette::ColorRole role) { return QApplication::palette().color(role); }

// Equal but for the rounding of a half-transparent pixel.
bool sameColour(const QColor& drawn, const QColor& expected) {
    // Stored premultiplied, a channel of 29 at alpha 128 becomes 15 and reads back as 30; the
    // tolerance of 2 covers that. Alpha is not compared here, so callers for whom opacity matters
    // check it themselves.
    return qAbs(drawn.red() - expected.red()) <= 2 && qAbs(drawn.green() - expected.green()) <= 2 &&
           qAbs(drawn.blue() - expected.blue()) <= 2;
}

// A palette change can queue further events, such as polishing, layout and painting, so one pass
// may not be enough. Ten rounds wait at least 50 ms in all. This is a fixed time and not a
// condition: the tests that need the company settings' form wait for it with QTRY_VERIFY.
void settle() {
    for (int i = 0; i < 10; ++i) {
        QCoreApplication::processEvents();
        QTest::qWait(5);
    }
}

QString screenshotName() {
    // The row "save bar, light to dark" gives "appearance-save-bar--light-to-dark": the comma and
    // the space after it each become a hyphen. The name is taken from the current data row, which
    // keeps the rows' pictures apart.
    QString name = QStringLiteral("appearance-") + QString::fromLatin1(QTest::currentDataTag());
    for (QChar& c : name)
        if (!c.isLetterOrNumber()) c = u'-';
    return name;
}

QString other(const QString& appearance) {
    // Whatever is not "light" counts as dark, so the answer is one of the two names for any input.
    return appearance == QLatin1String("light") ? QStringLiteral("dark") : QStringLiteral("light");
}

Business storedBusiness() {
    Business business = testBusiness();
    business.fiscalYearStart = QStringLiteral("2025-01-01");
    business.fiscalYearEnd = QStringLiteral("2025-12-31");
    return business;
}

// How far apart two colours are, channel by channel.
int distance(const QColor& a, const QColor& b) {
    // The sum runs from 0 to 765, black against white. A difference of 50 in each channel gives
    // 150, the least the disabled checks accept. Alpha is left out.
    return qAbs(a.red() - b.red()) + qAbs(a.green() - b.green()) + qAbs(a.blue() - b.blue());
}

QLabel* symbolLabel(QWidget* within, const QString& symbol) {
    // Labels are told apart by their dynamic property "symbol", since a pixmap does not say which
    // symbol it shows. The first match wins, and null means none, which the caller has to check.
    for (QLabel* label : within->findChildren<QLabel*>())
        if (label->property("symbol").toString() == symbol) return label;
    return nullptr;
}

QPushButton* buttonWithText(QWidget* within, const QString& text) {
    // The match is exact and on the displayed text, so callers look the words up through L10n
    // instead of writing them out.
    for (QPushButton* button : within->findChildren<QPushButton*>())
        if (button->text() == text) return button;
    return nullptr;
}

QLabel* pixmapLabel(QWidget* within) {
    for (QLabel* label : within->findChildren<QLabel*>())
        if (!label->pixmap().isNull()) return label;
    return nullptr;
}

} // namespace

// The order within each test carries its meaning: apply the first appearance, build the widgets
// and let them settle, apply the other, settle again, and only then read colours. A widget built
// after the switch would have the new colours in any case and prove nothing.
class AppearanceChangeTest : public QObject {
    Q_OBJECT

    void addSwitches(const QStringList& subjects) {
        // Each subject gives two rows, one per direction, so three subjects make six. A test with
        // a single subject fetches only "builtIn"; its subject then serves to name the row.
        QTest::addColumn<QString>("subject");
        QTest::addColumn<QString>("builtIn");
        for (const QString& subject : subjects)
            for (const QString& appearance : {QStringLiteral("light"), QStringLiteral("dark")})
                QTest::addRow("%s, %s to %s", qPrintable(subject), qPrintable(appearance), qPrintable(other(appearance)))
                    << subject << appearance;
    }

private slots:
    void initTestCase() {
        // The style and the icon theme are put in place before any test builds a widget.
        QApplication::setStyle(Appearance::style());
        Symbols::installTheme();
        // Without the theme there is no drawn shape whose colour could be measured. A skip in
        // initTestCase leaves out every test of the class, also those that look at buttons only.
        if (!QIcon::hasThemeIcon(Symbols::themeName(QStringLiteral("calendar"))))
            QSKIP("the icon theme is not installed");
    }
    // Runs after each row, also a failed one, so that a dark appearance does not carry over into
    // whatever runs next.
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
        // The opacity the symbol has to keep through the switch: full for the plain symbol, half
        // for the two muted ones. Checking it separately catches a symbol redrawn in the right
        // colour but at the wrong strength.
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
            // The list needs its row before row 0 can be chosen, and the choice has to take effect
            // before the file symbol is asked for, hence a settle() after each step.
            settle();
            view->list()->setCurrentRow(0);
            settle();
            symbol = view->fileSymbol();
            strength = 0.5;
        }
        // The label is found before the switch and read after it, so this very label has to get a
        // new pixmap; a replacement elsewhere in the screen would not count.
        QVERIFY(symbol);
        host.show();
        settle();
        Appearance::apply(other(builtIn));
        settle();
        saveScreenshot(&host, screenshotName());
        // The colour is taken from the drawn pixmap and not from the label's palette, because a
        // pixmap keeps the colours it was painted with until someone paints it anew.
        const QColor drawn = shapeColour(symbol->pixmap().toImage());
        QVERIFY2(sameColour(drawn, applicationColour(QPalette::WindowText)),
                 qPrintable(drawn.name() + QStringLiteral(" for ") + applicationColour(QPalette::WindowText).name()));
        // Half opacity in eight bits is 128 of 255, or 0.502, which the margin of 0.02 lets
        // through.
        QVERIFY2(qAbs(drawn.alphaF() - strength) < 0.02, qPrintable(QString::number(drawn.alphaF())));
    }

    // A draft's status reads in the secondary text colour, in the header and in its list row.
    void receiptStatusFollows_data() { addSwitches({QStringLiteral("draft status")}); }
    void receiptStatusFollows() {
        QFETCH(QString, builtIn);
        Appearance::apply(builtIn);
        auto repository = std::make_shared<FakeReceiptRepository>();
        repository->rows = {makeReadyReceipt(QStringLiteral("r-1"))};
        // The view is declared after the model it refers to and is therefore destroyed first.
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
        // The row's label is looked up after the switch, so the test also holds for a list that
        // rebuilds its row widgets for the new appearance.
        auto* rowStatus = view.list()->itemWidget(view.list()->item(0))->findChild<QLabel*>(QStringLiteral("rowStatus"));
        QVERIFY(rowStatus);
        for (QLabel* status : {view.headerStatus(), rowStatus}) {
            // Text is judged by the label's palette, since the smoothed edges of letters mix the
            // text colour with the background. Opacity is compared as well, because sameColour()
            // would take full-strength text for secondary text.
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
        // Declared after the fake environment and so destroyed before it, while what the views
        // were built on still exists.
        std::unique_ptr<LoginView> login;
        std::unique_ptr<CompanySettingsView> settings;
        QWidget* shown = &host;
        QPushButton* chosen = nullptr;
        QPushButton* unchosen = nullptr;
        if (subject == QLatin1String("shared segments")) {
            auto* group = new QButtonGroup(&host);
            layout->addWidget(makeSegments({QStringLiteral("Utgift"), QStringLiteral("Inkomst")}, group));
            // The segments are expected under the ids 0 and 1, in the order of the texts. The
            // group hands out QAbstractButton pointers, and static_cast does not check that they
            // are push buttons.
            chosen = static_cast<QPushButton*>(group->button(0));
            unchosen = static_cast<QPushButton*>(group->button(1));
            // The group is exclusive by default, so checking one segment keeps the other off; both
            // states are verified below before any colour is read.
            chosen->setChecked(true);
        } else if (subject == QLatin1String("sign-in mode")) {
            fake.startSignedOut();
            login = std::make_unique<LoginView>(*fake.environment);
            login->resize(900, 700);
            shown = login.get();
            chosen = login->passwordSegment();
            unchosen = login->magicLinkSegment();
        } else {
            // The settings repository and the signed-in model are given the same business, and
            // both before signing in, so that whichever is asked finds it.
            repository->stored = storedBusiness();
            fake.businesses->answers = {storedBusiness()};
            fake.startSignedIn();
            settings = std::make_unique<CompanySettingsView>(fake.model(), [repository] { return repository; });
            settings->resize(900, 900);
            shown = settings.get();
            shown->show();
            // The form exists only once the settings have loaded, and its buttons cannot be found
            // earlier.
            QTRY_VERIFY(settings->form());
            // Buttons carrying a "value" property are the segments. The conditional picks which of
            // the two pointers to assign: a checked button goes to chosen, another to unchosen.
            // With more than two segments the last unchecked one found would remain.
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
        // The sample lies 4 pixels in at half height, inside the border and left of the lettering,
        // so it shows the button's face. Comparing rgb() values ignores how each QColor stores its
        // colour, which QColor's own comparison does not.
        QCOMPARE(unchosenDrawn.pixelColor(4, unchosenDrawn.height() / 2).rgb(), applicationColour(QPalette::Button).rgb());
        QCOMPARE(unchosen->palette().color(QPalette::ButtonText).rgb(), applicationColour(QPalette::ButtonText).rgb());
        const QImage chosenDrawn = chosen->grab().toImage();
        // The chosen segment takes its face from the brand's accent and not from the palette's
        // button role.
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
        // QWidget::palette() answers with the disabled colours while a widget is disabled, so the
        // comparisons below make sense only for an enabled button.
        QVERIFY(signOut->isEnabled());
        Appearance::apply(other(builtIn));
        settle();
        // The face has to come from the new appearance while the lettering stays red, which fails
        // both if the whole palette is frozen and if the red is lost on the switch.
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
        // The selector matches the object name set above and so tints the frame alone. The label
        // gets no colour from the sheet, yet it sits inside a styled widget, which is the case
        // under test.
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

    // A note without a colour of its own is secondary text, half the text colour, and its
    // symbol too: both are of the appearance shown, not of the one the panel was built in.
    void vatEuNoteFollows_data() { addSwitches({QStringLiteral("VAT period's EU note")}); }
    void vatEuNoteFollows() {
        QFETCH(QString, builtIn);
        Appearance::apply(builtIn);
        FakeEnvironment fake;
        fake.startSignedIn();
        const VatPeriodDescriptor quarter = VatPeriods::descriptor(VatPeriodType::quarterly, 2025, 0);
        auto repository = std::make_shared<FakeVatPeriodRepository>();
        VatPeriodOverview overview = sampleOverview(quarter, VatPeriodState::open, ReadinessStatus::ready, 250);
        overview.computation.euVoucherIDs = {QStringLiteral("v-1")};
        repository->overviews.insert(quarter.periodStart, overview);
        VatPeriodPanel panel(fake.model(), [repository] { return repository; }, quarter);
        panel.resize(640, 600);
        panel.show();
        settle();
        auto* note = panel.findChild<QLabel*>(QStringLiteral("vatPeriod.eu"));
        QLabel* symbol = symbolLabel(&panel, QStringLiteral("globe.europe.africa"));
        // Both labels have to exist before the switch, so a panel that shows no EU note fails here
        // and not through a null pointer further down.
        QVERIFY(note && symbol);
        Appearance::apply(other(builtIn));
        settle();
        saveScreenshot(&panel, screenshotName());
        const QColor secondary = Style::secondary(QApplication::palette());
        const QColor shown = note->palette().color(QPalette::WindowText);
        QVERIFY2(sameColour(shown, secondary) && qAbs(shown.alphaF() - secondary.alphaF()) < 0.02,
                 qPrintable(shown.name(QColor::HexArgb) + QStringLiteral(" for ") + secondary.name(QColor::HexArgb)));
        // The note is checked through its palette, the symbol through its pixels: they take the
        // new colour by different ways, and one can follow while the other stays behind.
        const QColor drawn = shapeColour(symbol->pixmap().toImage());
        QVERIFY2(sameColour(drawn, secondary) && qAbs(drawn.alphaF() - 0.5) < 0.02,
                 qPrintable(drawn.name(QColor::HexArgb) + QStringLiteral(" for ") + secondary.name(QColor::HexArgb)));
    }

    // Disabled text is dimmed in both appearances, and the company settings' disabled "Spara"
    // is no longer the accent blue with white on it, whichever appearance it was built in.
    void disabledLooksDisabled_data() {
        // Unlike addSwitches(), this also has rows without a change: light shown light, light
        // shown dark, dark shown dark and dark shown light. A control that looks enabled from the
        // start is thus caught as well as one that goes wrong on the switch.
        QTest::addColumn<QString>("builtIn");
        QTest::addColumn<QString>("shown");
        for (const QString& built : {QStringLiteral("light"), QStringLiteral("dark")})
            for (const QString& shown : {built, other(built)})
                QTest::addRow("built %s, shown %s", qPrintable(built), qPrintable(shown)) << built << shown;
    }
    void disabledLooksDisabled() {
        QFETCH(QString, builtIn);
        QFETCH(QString, shown);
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
        settle();
        Appearance::apply(shown);
        settle();
        saveScreenshot(&view, QStringLiteral("disabled-built-%1-shown-%2").arg(builtIn, shown));
        // Taken after the last apply(), so the checks below measure against the appearance on
        // screen and not the one the view was built in.
        const QPalette palette = QApplication::palette();
        for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
            QVERIFY2(distance(palette.color(QPalette::Disabled, role), palette.color(QPalette::Active, role)) >= 150,
                     qPrintable(QStringLiteral("role %1: %2 disabled, %3 enabled")
                                    .arg(int(role))
                                    .arg(palette.color(QPalette::Disabled, role).name(),
                                         palette.color(QPalette::Active, role).name())));
        // Nothing changed yet: both of the save bar's buttons are off.
        QPushButton* revert = buttonWithText(&view, L10n::string(QStringLiteral("action.revert"), QStringLiteral("Company")));
        QPushButton* save = buttonWithText(&view, L10n::string(QStringLiteral("action.save"), QStringLiteral("Company")));
        QVERIFY(revert && save);
        QVERIFY(!revert->isEnabled() && !save->isEnabled());
        // The disabled group is named on both sides, so the comparison does not depend on which
        // group the button's palette has as its current one.
        QCOMPARE(revert->palette().color(QPalette::Disabled, QPalette::ButtonText).rgb(),
                 palette.color(QPalette::Disabled, QPalette::ButtonText).rgb());
        const QImage drawn = save->grab().toImage();
        const QColor face = drawn.pixelColor(4, drawn.height() / 2);
        // Far from the accent is all that is asked of the face; its exact shade is left open.
        QVERIFY2(distance(face, brandAccent()) >= 150,
                 qPrintable(face.name() + QStringLiteral(" against ") + brandAccent().name()));
        // The lettering's colour is found without knowing where the letters are. Both extremes
        // start at the face's colour and move outwards as the scan meets darker or lighter pixels.
        // On a face of grey 240 with text of grey 120, the darkest ends 360 away and the lightest
        // stays at 0, so the darkest is the text; on a dark face it is the other way round.
        QColor darkest = face;
        QColor lightest = face;
        for (int y = 0; y < drawn.height(); ++y)
            for (int x = 0; x < drawn.width(); ++x) {
                const QColor pixel = drawn.pixelColor(x, y);
                if (pixel.lightness() < darkest.lightness()) darkest = pixel;
                if (pixel.lightness() > lightest.lightness()) lightest = pixel;
            }
        // No white lettering: the text is the disabled text colour.
        const QColor text = distance(darkest, face) > distance(lightest, face) ? darkest : lightest;
        // The margin of 60, or 20 in each channel, allows for thin, smoothed strokes that nowhere
        // reach the full text colour.
        QVERIFY2(distance(text, palette.color(QPalette::Disabled, QPalette::ButtonText)) < 60,
                 qPrintable(text.name() + QStringLiteral(" for ") +
                            palette.color(QPalette::Disabled, QPalette::ButtonText).name()));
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
        // The view gets a function that hands out the repository; the lambda keeps its own shared
        // pointer to it.
        CompanySettingsView view(fake.model(), [repository] { return repository; });
        view.resize(900, 900);
        view.show();
        QTRY_VERIFY(view.form());
        auto* bar = view.findChild<QWidget*>(QStringLiteral("saveBar"));
        // A bar that exists but is hidden would still give an image when grabbed, so visibility is
        // checked first.
        QVERIFY(bar && bar->isVisible());
        settle();
        Appearance::apply(other(builtIn));
        settle();
        saveScreenshot(&view, screenshotName());
        const QImage drawn = bar->grab().toImage();
        // The corner pixel is clear of the bar's buttons. The expected colour is the new window
        // colour made slightly darker: darker(104) divides its brightness by 1.04, so a grey of
        // 240 becomes about 230. The fill is flat and opaque, hence an exact comparison with no
        // margin.
        QCOMPARE(drawn.pixelColor(2, 2).rgb(), applicationColour(QPalette::Window).darker(104).rgb());
    }
};

// In a program linked with Qt Widgets this macro creates a QApplication, which has to exist before
// the first widget or palette is used.
QTEST_MAIN(AppearanceChangeTest)
#include "tst_AppearanceChange.moc"
