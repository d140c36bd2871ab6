// telmora-test: backend
// Every route with an owner's first month of data, in the window sizes of a laptop and a desktop,
// light and dark: no text is cut short or elided and nothing lies outside the window. Checks
// geometry and elision, not pixels; TELMORA_SCREENSHOT_DIR keeps the PNGs for a person to look at.
#include "Telmora/Reports/ReportsView.h"
#include "Telmora/Shell/AppWindow.h"
#include "Telmora/Shell/Appearance.h"
#include "Telmora/Shell/Language.h"
#include "Telmora/Shell/MainWindow.h"
#include "Telmora/Shell/RootView.h"
#include "Telmora/Shell/Symbols.h"
#include "Telmora/Shell/TelmoraCommands.h"
#include "TelmoraCore/Auth/NativeRoute.h"

#include "support/Screenshots.h"
#include "support/ShapeColour.h"
#include "support/SignedInEnvironment.h"
#include "support/TestBackend.h"
#include "support/VoucherFixtures.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QChartView>
#include <QComboBox>
#include <QGraphicsSimpleTextItem>
#include <QGraphicsTextItem>
#include <QLabel>
#include <QLineEdit>
#include <QtTest>

#include <algorithm>

Q_DECLARE_METATYPE(NativeRoute)

namespace {

constexpr int backendTimeout = 20000;
const QChar ellipsis(0x2026);

// A widget's place inside each parent up to the window: a part outside a parent that does not
// scroll is cut off. Content of a scroll area may lie outside its viewport: it scrolls into view.
QString outsideItsParents(const QWidget* widget) {
    const QWidget* child = widget;
    while (!child->isWindow()) {
        const QWidget* parent = child->parentWidget();
        if (qobject_cast<const QAbstractScrollArea*>(parent->parentWidget()) &&
            static_cast<const QAbstractScrollArea*>(parent->parentWidget())->viewport() == parent)
            return {};
        const QRect inParent(widget->mapTo(parent, QPoint(0, 0)), widget->size());
        if (!parent->rect().adjusted(-1, -1, 1, 1).contains(inParent))
            return QStringLiteral("outside %1 (%2,%3 %4x%5 in %6x%7)")
                .arg(QString::fromLatin1(parent->metaObject()->className()))
                .arg(inParent.x())
                .arg(inParent.y())
                .arg(inParent.width())
                .arg(inParent.height())
                .arg(parent->width())
                .arg(parent->height());
        child = parent;
    }
    return {};
}

// A line of text wider than the room it has, or already shortened with an ellipsis.
QString cutText(const QWidget* widget) {
    if (const auto* label = qobject_cast<const QLabel*>(widget)) {
        const QString text = label->text();
        if (text.isEmpty() || label->textFormat() == Qt::RichText || Qt::mightBeRichText(text))
            return {};
        if (text.contains(ellipsis))
            return QStringLiteral("elided \"%1\"").arg(text);
        if (!label->wordWrap()) {
            const int needed = label->fontMetrics().horizontalAdvance(text) + 2 * label->margin() + 2 * label->indent();
            const int room = label->contentsRect().width();
            if (needed > room + 1)
                return QStringLiteral("\"%1\" needs %2 px, has %3").arg(text).arg(needed).arg(room);
        }
        return {};
    }
    if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) {
        const QString text = QString(button->text()).remove(u'&');
        if (text.contains(ellipsis))
            return QStringLiteral("elided button \"%1\"").arg(text);
        return {};
    }
    return {};
}

// Chart texts (titles, axis labels) drawn shortened.
QStringList cutChartTexts(const QChartView* view) {
    QStringList found;
    for (const QGraphicsItem* item : view->scene()->items()) {
        if (!item->isVisible())
            continue;
        QString text;
        if (const auto* simple = dynamic_cast<const QGraphicsSimpleTextItem*>(item))
            text = simple->text();
        else if (const auto* rich = dynamic_cast<const QGraphicsTextItem*>(item))
            text = rich->toPlainText();
        if (text.contains(ellipsis) || text.contains(QStringLiteral("...")))
            found << QStringLiteral("chart text \"%1\"").arg(text);
    }
    return found;
}

QString describe(const QWidget* widget) {
    QString name = QString::fromLatin1(widget->metaObject()->className());
    if (!widget->objectName().isEmpty())
        name += u'#' + widget->objectName();
    if (!widget->accessibleName().isEmpty())
        name += QStringLiteral(" [%1]").arg(widget->accessibleName());
    return name;
}

// A symbol label whose symbol has no theme icon shows the style's stand-in picture instead.
QString missingSymbol(const QWidget* widget) {
    const QString symbol = widget->property("symbol").toString();
    const QString theme = Symbols::themeName(symbol);
    if (symbol.isEmpty() || (!theme.isEmpty() && QIcon::hasThemeIcon(theme)))
        return {};
    return QStringLiteral("symbol \"%1\" has no theme icon").arg(symbol);
}

QStringList problemsOf(const QWidget* window) {
    QStringList problems;
    for (const QWidget* widget : window->findChildren<QWidget*>()) {
        if (!widget->isVisible() || widget->isWindow())
            continue;
        QString problem = outsideItsParents(widget);
        if (problem.isEmpty())
            problem = cutText(widget);
        if (problem.isEmpty())
            problem = missingSymbol(widget);
        if (!problem.isEmpty())
            problems << describe(widget) + QStringLiteral(": ") + problem;
        if (const auto* chart = qobject_cast<const QChartView*>(widget))
            for (const QString& text : cutChartTexts(chart))
                problems << describe(widget) + QStringLiteral(": ") + text;
    }
    // Pop-ups and sheets belong inside the window they came from.
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (top == window || !top->isVisible())
            continue;
        if (!window->frameGeometry().adjusted(-1, -1, 1, 1).contains(top->frameGeometry()))
            problems << describe(top) + QStringLiteral(": a window outside the main window");
    }
    return problems;
}

// The colours an appearance gives a role, in a group: the role's own and, for the text roles,
// the blends of secondary and tertiary text (the text colour at 50 % and 26 %).
QList<QColor> shadesOf(const QPalette& palette, QPalette::ColorGroup group, QPalette::ColorRole role) {
    QList<QColor> shades{palette.color(group, role)};
    if (role == QPalette::WindowText || role == QPalette::Text || role == QPalette::ButtonText)
        for (const qreal alpha : {0.5, 0.26}) {
            QColor blended = palette.color(group, role);
            blended.setAlphaF(alpha);
            shades << blended;
        }
    return shades;
}

// Colours a widget kept from the appearance it was built in: a palette role of the enabled or
// the disabled group, plain or blended, or a symbol drawn in that appearance's text colour.
// Colours both appearances share are no sign of anything.
QStringList staleColours(const QWidget* window, const QPalette& before, const QPalette& now) {
    QStringList found;
    const QList<QPalette::ColorRole> roles{QPalette::WindowText, QPalette::Text,   QPalette::ButtonText,
                                           QPalette::Window,     QPalette::Button, QPalette::Base};
    for (const QWidget* widget : window->findChildren<QWidget*>()) {
        if (!widget->isVisible() || widget->isWindow())
            continue;
        for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Disabled})
            for (const QPalette::ColorRole role : roles) {
                const QRgb kept = widget->palette().color(group, role).rgba();
                const QList<QColor> old = shadesOf(before, group, role);
                const QList<QColor> current = shadesOf(now, group, role);
                const auto among = [kept](const QList<QColor>& shades) {
                    return std::any_of(shades.begin(), shades.end(),
                                       [kept](const QColor& shade) { return shade.rgba() == kept; });
                };
                if (among(old) && !among(current))
                    found << describe(widget) + QStringLiteral(": palette role %1 of group %2 kept %3")
                                                    .arg(int(role))
                                                    .arg(int(group))
                                                    .arg(QColor::fromRgba(kept).name(QColor::HexArgb));
            }
        if (const auto* label = qobject_cast<const QLabel*>(widget); label && !label->pixmap().isNull()) {
            const QRgb drawn = shapeColour(label->pixmap().toImage()).rgb();
            if (drawn == before.color(QPalette::WindowText).rgb())
                found << describe(widget) + QStringLiteral(": symbol drawn in %1").arg(QColor(drawn).name());
        }
    }
    return found;
}

void settle() {
    for (int i = 0; i < 10; ++i) {
        QCoreApplication::processEvents();
        QTest::qWait(5);
    }
}

} // namespace

class tst_ScreensFitTheWindow : public QObject {
    Q_OBJECT

    std::optional<TestBackend> m_backend;
    std::unique_ptr<AppEnvironment> m_environment;
    std::unique_ptr<TelmoraCommands> m_commands;
    std::unique_ptr<AppWindow> m_window;
    BackendSql::Owner m_owner;

    static QList<NativeRoute> routes() {
        return {NativeRoute::dashboard, NativeRoute::invoicing, NativeRoute::receipts,
                NativeRoute::bookkeeping, NativeRoute::vouchers, NativeRoute::customers,
                NativeRoute::vat,       NativeRoute::reports,    NativeRoute::settings};
    }

    // The route in the window at that size and appearance, with its business loaded.
    void showRoute(NativeRoute route, const QSize& size, const QString& appearance) {
        Appearance::apply(appearance);
        m_window->resize(size);
        m_environment->model().navigate(route);
        auto* main = qobject_cast<MainWindow*>(m_window->rootView()->current());
        QVERIFY(main);
        QTRY_COMPARE_WITH_TIMEOUT(main->shownRoute(), route, backendTimeout);
        // Loaded: no busy indicator left in the window.
        QTRY_VERIFY_WITH_TIMEOUT(!m_environment->model().isLoadingBusiness(), backendTimeout);
    }

private slots:
    void initTestCase() {
        QVERIFY(Language::install(*QCoreApplication::instance()));
        m_backend.emplace();
        m_environment = signInNewOwner(*m_backend, QStringLiteral("fit"), m_owner);
        // A first month: purchases across the year, a receipt to book and a customer abroad.
        const FiscalPeriod fiscal = m_environment->model().business()->fiscalPeriod(QDateTime::currentDateTime());
        const QDate start = QDate::fromString(fiscal.start, Qt::ISODate);
        const QStringList descriptions{"Programlicens för bokföring och fakturering", "Molntjänst", "Kontorsmaterial",
                                       "Resa till kundmöte i Göteborg", "Telefoni"};
        for (int i = 0; i < descriptions.size(); ++i)
            VoucherFixtures::postPurchase(*m_backend, m_owner, descriptions[i], 125.0 * (i + 1) * 37,
                                          start.addDays(20 + 50 * i).toString(Qt::ISODate));
        // A sale and the owner's own money: every total of the balance sheet has an amount.
        for (const auto& [category, gross] : {std::pair{"sale_services", 1562500.0}, {"own_contribution", 250000.0}}) {
            PrepareInput event;
            event.date = start.addDays(40).toString(Qt::ISODate);
            event.categoryID = QString::fromLatin1(category);
            event.grossAmount = gross;
            event.description = QStringLiteral("Konsultuppdrag");
            QVERIFY(!VoucherFixtures::postEvent(*m_backend, m_owner, event).voucherID.isEmpty());
        }
        // Goods sold today to a business in another member state: the VAT period shown lists EU sales.
        PrepareInput euSale;
        euSale.date = QDate::currentDate().toString(Qt::ISODate);
        euSale.categoryID = QStringLiteral("sale_goods");
        euSale.direction = MoneyDirection::moneyIn;
        euSale.grossAmount = 48000;
        euSale.description = QStringLiteral("Maskindelar");
        euSale.region = VatRegion::eu;
        euSale.customerType = CustomerType::business;
        euSale.counterpartyName = QStringLiteral("Müller Maschinenbau GmbH");
        euSale.counterpartyCountry = QStringLiteral("DE");
        QVERIFY(!VoucherFixtures::postEvent(*m_backend, m_owner, euSale).voucherID.isEmpty());
        VoucherFixtures::readyReceipt(*m_backend, m_owner, start.addDays(30).toString(Qt::ISODate));
        m_backend->exec(QStringLiteral("insert into customers (business_id, name, country_code, vat_number, city) "
                                       "values ($1, 'Müller Maschinenbau GmbH', 'DE', 'DE123456789', 'München'), "
                                       "($1, 'Ekströms Bygg & Måleri AB', 'SE', null, 'Umeå')"),
                        {m_owner.businessID});

        m_commands = std::make_unique<TelmoraCommands>(*m_environment, TelmoraCommands::Hooks{[] {}, [] {}});
        m_window = std::make_unique<AppWindow>(*m_environment, *m_commands);
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    }

    void everyRouteFits_data() {
        QTest::addColumn<NativeRoute>("route");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QString>("appearance");
        for (const QString& appearance : {QStringLiteral("light"), QStringLiteral("dark")})
            for (const QSize& size : {QSize(1280, 800), QSize(1600, 1000)})
                for (const NativeRoute route : routes())
                    QTest::addRow("%s-%dx%d-%s", qPrintable(toRaw(route).mid(1)), size.width(), size.height(),
                                  qPrintable(appearance))
                        << route << size << appearance;
    }
    void everyRouteFits() {
        QFETCH(NativeRoute, route);
        QFETCH(QSize, size);
        QFETCH(QString, appearance);
        showRoute(route, size, appearance);
        if (QTest::currentTestFailed())
            return;
        QTest::qWait(300);
        settle();
        saveScreenshot(m_window.get(), QStringLiteral("fit-%1").arg(QString::fromLatin1(QTest::currentDataTag())));
        const QStringList problems = problemsOf(m_window.get());
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QStringLiteral("\n  "))));
    }

    // The reports route opens on the income statement; the balance sheet's longer footer is
    // checked on its own.
    void balanceSheetFits_data() {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QString>("appearance");
        for (const QString& appearance : {QStringLiteral("light"), QStringLiteral("dark")})
            for (const QSize& size : {QSize(1280, 800), QSize(1600, 1000)})
                QTest::addRow("%dx%d-%s", size.width(), size.height(), qPrintable(appearance)) << size << appearance;
    }
    void balanceSheetFits() {
        QFETCH(QSize, size);
        QFETCH(QString, appearance);
        showRoute(NativeRoute::reports, size, appearance);
        if (QTest::currentTestFailed())
            return;
        auto* reports = m_window->findChild<ReportsView*>();
        QVERIFY(reports);
        QTRY_COMPARE_WITH_TIMEOUT(reports->content(), ReportsView::Content::report, backendTimeout);
        reports->setReportKind(ReportsView::ReportKind::balance);
        QTest::qWait(300);
        settle();
        QCOMPARE(reports->footerTexts().size(), 5);
        saveScreenshot(m_window.get(),
                       QStringLiteral("fit-balance-%1").arg(QString::fromLatin1(QTest::currentDataTag())));
        const QStringList problems = problemsOf(m_window.get());
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QStringLiteral("\n  "))));
    }

    // The settings window switches the appearance while a screen is shown: the shown screen
    // takes the new one whole.
    void aSwitchOfAppearanceReachesTheShownScreen_data() {
        QTest::addColumn<NativeRoute>("route");
        QTest::addColumn<QString>("builtIn");
        for (const QString& appearance : {QStringLiteral("light"), QStringLiteral("dark")})
            for (const NativeRoute route : routes())
                QTest::addRow("%s-from-%s", qPrintable(toRaw(route).mid(1)), qPrintable(appearance)) << route << appearance;
    }
    void aSwitchOfAppearanceReachesTheShownScreen() {
        QFETCH(NativeRoute, route);
        QFETCH(QString, builtIn);
        const QString next = builtIn == QLatin1String("light") ? QStringLiteral("dark") : QStringLiteral("light");
        showRoute(route, QSize(1280, 800), builtIn);
        if (QTest::currentTestFailed())
            return;
        QTest::qWait(300);
        settle();
        const QPalette before = QApplication::palette();
        Appearance::apply(next);
        settle();
        saveScreenshot(m_window.get(), QStringLiteral("switch-%1").arg(QString::fromLatin1(QTest::currentDataTag())));
        const QStringList stale = staleColours(m_window.get(), before, QApplication::palette());
        QVERIFY2(stale.isEmpty(), qPrintable(stale.join(QStringLiteral("\n  "))));
    }

    void cleanupTestCase() {
        Appearance::apply(QStringLiteral("light"));
        m_window.reset();
        m_commands.reset();
        m_environment.reset();
    }
};

QTEST_MAIN(tst_ScreensFitTheWindow)
#include "tst_ScreensFitTheWindow.moc"
