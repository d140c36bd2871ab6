/*
 * Builds the main window: a notice banner over a sidebar of routes and the chosen route's screen.
 * The AppModel holds the selected route; a click in the sidebar sets it there, and its change
 * signal brings the sidebar and the screen into line. Leaving a screen with unsaved settings puts
 * the old route back until the owner has answered. Closing and quitting use the same question, and
 * quitting adds one about a typed event that is not posted. The questions do not block: each takes
 * the next step as a function and runs it once it may go on.
 */
#include "Telmora/Shell/MainWindow.h"

#include "Telmora/Settings/CompanySettingsViews.h"
#include "Telmora/Shell/AppEnvironment.h"
#include "Telmora/Shell/Brand.h"
#include "Telmora/Shell/RouteScreens.h"
#include "Telmora/Shell/SharedViews.h"
#include "Telmora/Shell/Style.h"
#include "Telmora/Shell/Symbols.h"
#include "TelmoraCore/Domain/L10n.h"
#include "TelmoraCore/Transactions/NewTransactionViewModel.h"

#include <QApplication>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QSplitter>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Routes carry the first role and headings the second; an item with neither is the gap above the
// last row.
constexpr int routeRole = Qt::UserRole + 1;
constexpr int headerRole = Qt::UserRole + 2;

// Told by its text, as the kind is shared with other errors: whoever sets this notice must use the
// same L10n key, or the banner shows it.
bool isSessionExpiredNotice(const Notice& notice) {
    return notice.kind == Notice::Kind::error && notice.message == L10n::text("error.sessionExpired");
}

} // namespace

UpcomingView::UpcomingView(QWidget* parent)
    : EmptyState(QStringLiteral("hammer"), L10n::text("upcoming.title"), L10n::text("upcoming.message"), parent) {
    m_web = addButton(L10n::text("settings.openWeb"));
    QPalette tint = m_web->palette();
    tint.setColor(QPalette::ButtonText, brandAccent());
    m_web->setPalette(tint);
    connect(m_web, &QPushButton::clicked, this,
            [] { openExternalLink(TelmoraConfiguration::builtInServerOrigin().toString()); });
}

// Shows what the model holds and keeps no notice of its own. The button handlers refer to the
// model directly, so the environment must outlive the banner.
NoticeBanner::NoticeBanner(AppEnvironment& environment, QWidget* parent) : QFrame(parent), m_environment(environment) {
    setObjectName(QStringLiteral("noticeBanner"));
    setAutoFillBackground(false);
    setMaximumWidth(720);
    // One layout, no nested one: the wrap rule below measures it.
    auto* row = new QGridLayout(this);
    row->setContentsMargins(10, 10, 10, 10);
    row->setHorizontalSpacing(8);
    row->setVerticalSpacing(6);
    m_icon = new QLabel;
    m_icon->setFixedSize(16, 16);
    m_text = new QLabel;
    m_text->setFont(Style::font(TextStyle::callout, font()));
    m_text->setWordWrap(false);
    // A notice may carry what the backend wrote.
    m_text->setTextFormat(Qt::PlainText);
    m_close = new QToolButton;
    m_close->setAutoRaise(true);
    m_close->setAccessibleName(L10n::text("common.close"));
    m_close->setToolTip(L10n::text("common.close"));
    m_retry = new QPushButton(L10n::text("common.retry"));
    m_retry->setAccessibleName(m_retry->text());
    m_retry->setFont(Style::font(TextStyle::callout, font()));
    // What a notice carries behind "Visa detaljer", below its text.
    m_details = new DetailsToggle;
    row->addWidget(m_icon, 0, 0);
    row->addWidget(m_text, 0, 1);
    row->addWidget(m_close, 0, 2);
    row->addWidget(m_retry, 0, 3);
    row->addWidget(m_details, 1, 1);
    row->setColumnStretch(1, 1);

    AppModel& model = m_environment.model();
    // Clears the notice in the model; the banner hides, or goes over to a business error, when
    // noticeChanged brings it to refresh().
    connect(m_close, &QToolButton::clicked, this, [&model] { model.setNotice(std::nullopt); });
    connect(m_retry, &QPushButton::clicked, this, [&model] { model.loadBusiness(); });
    connect(&model, &AppModel::noticeChanged, this, &NoticeBanner::refresh);
    connect(&model, &AppModel::businessErrorChanged, this, &NoticeBanner::refresh);
    refresh();
}

// Painted rather than styled: a style sheet would keep its children in the palette they first
// met, and the text would stay dark after a switch to the dark appearance.
void NoticeBanner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // A translucent middle grey, so it stands out a little from both a light and a dark window.
    painter.setBrush(QColor(127, 127, 127, 38));
    painter.drawRoundedRect(QRectF(rect()), 8, 8);
}

void NoticeBanner::changeEvent(QEvent* event) {
    // The icons are painted in fixed colours, so they are made again for the new palette.
    if (event->type() == QEvent::PaletteChange)
        refresh();
    QFrame::changeEvent(event);
}

QString NoticeBanner::text() const { return m_text->text(); }

// Redraws everything from the model, so it may be called at any time. A notice goes before a
// business error, which shows again once the notice is closed. An expired session is passed over
// here, so a business error can show in its place.
void NoticeBanner::refresh() {
    const AppModel& model = m_environment.model();
    const std::optional<Notice>& notice = model.notice();
    QColor colour;
    if (notice && !isSessionExpiredNotice(*notice)) {
        // Error notices would otherwise be dropped while signed in (a refused link): they
        // show here too, like the others.
        m_content = Content::notice;
        switch (notice->kind) {
        case Notice::Kind::success:
            m_symbol = QStringLiteral("checkmark.circle.fill");
            colour = Style::green();
            break;
        case Notice::Kind::info:
            m_symbol = QStringLiteral("info.circle.fill");
            colour = brandAccent();
            break;
        case Notice::Kind::error:
            m_symbol = QStringLiteral("exclamationmark.triangle.fill");
            colour = Style::red();
            break;
        }
        m_text->setText(notice->message);
        // Palette changes come through here as well; details that are the same are left untouched.
        if (notice->details != m_details->details())
            m_details->setDetails(notice->details);
    } else if (model.businessError()) {
        m_content = Content::businessError;
        m_symbol = QStringLiteral("exclamationmark.triangle.fill");
        colour = Style::orange();
        m_text->setText(*model.businessError());
    } else {
        m_content = Content::none;
        m_symbol.clear();
        m_text->clear();
    }
    if (m_content != Content::notice)
        m_details->setDetails({});
    if (m_content != Content::none)
        m_icon->setPixmap(Symbols::pixmap(m_symbol, 16, colour));
    m_close->setIcon(Symbols::icon(QStringLiteral("xmark.circle.fill"), Style::secondary(palette())));
    // Set before the measuring below, since the layout leaves hidden buttons out of its size hint.
    m_close->setVisible(m_content == Content::notice);
    m_retry->setVisible(m_content == Content::businessError);
    // A text longer than the widest banner's room (beside the icon and the button shown) wraps
    // there, in all that room; a shorter one stays on its line, as a wrapping label would narrow it.
    m_text->setWordWrap(false);
    // What an earlier long text left behind is undone first, or it would count in the new
    // measurement.
    m_text->setMinimumWidth(0);
    layout()->invalidate();
    // The widest banner less all that is not text: with a hint of 900 for the whole and 800 for
    // the text, the rest takes 100, so the room is 720 - 100 = 620 and the text wraps at that
    // width.
    const int room = maximumWidth() - (layout()->sizeHint().width() - m_text->sizeHint().width());
    if (m_text->sizeHint().width() > room) {
        m_text->setWordWrap(true);
        m_text->setMinimumWidth(room);
    }
    setAccessibleName(m_text->text());
    setVisible(m_content != Content::none);
}

MainWindow::MainWindow(AppEnvironment& environment, QWidget* parent) : QWidget(parent), m_environment(environment) {
    setMinimumSize(980, 620);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    // Lies above the splitter, so it spans both columns, and the equal stretches on its sides keep
    // it in the middle.
    m_banner = new NoticeBanner(environment, this);
    auto* bannerRow = new QHBoxLayout;
    bannerRow->setContentsMargins(8, 8, 8, 0);
    bannerRow->addStretch(1);
    bannerRow->addWidget(m_banner, 0);
    bannerRow->addStretch(1);
    outer->addLayout(bannerRow);

    auto* split = new QSplitter(Qt::Horizontal);
    split->setChildrenCollapsible(false);
    outer->addWidget(split, 1);

    // Sidebar: sections and rows as the navigation lists them.
    m_sidebar = new QListWidget;
    m_sidebar->setMinimumWidth(200);
    m_sidebar->setMaximumWidth(280);
    m_sidebar->setSelectionMode(QAbstractItemView::SingleSelection);
    m_sidebar->setFrameShape(QFrame::NoFrame);
    m_sidebar->setIconSize(QSize(16, 16));
    m_sidebar->setSpacing(1);
    m_sidebar->setFocusPolicy(Qt::StrongFocus);
    // The chosen route in the brand accent, also while the window is in the background or the
    // list has no focus (the style's own pale selection is hard to read there).
    m_sidebar->setStyleSheet(QStringLiteral("QListWidget { padding: 6px 8px; } QListWidget::item { padding-left: 6px; "
                                            "border-radius: 5px; } QListWidget::item:selected { background: %1; "
                                            "color: white; border: none; outline: none; }")
                                 .arg(brandAccent().name()));

    const auto addHeader = [this](const char* key) {
        auto* header = new QListWidgetItem(L10n::text(key));
        // Without flags a heading cannot be selected, so the selection handler meets only rows
        // that carry a route. Its colour comes from applySidebarPalette().
        header->setFlags(Qt::NoItemFlags);
        QFont f = Style::font(TextStyle::subheadline, font());
        f.setBold(true);
        header->setFont(f);
        header->setData(headerRole, true);
        header->setSizeHint(QSize(0, 26));
        m_sidebar->addItem(header);
    };
    const auto addRow = [this](const char* key, NativeRoute route) {
        // White on the accent when chosen.
        const QIcon icon = Symbols::icon(RouteScreens::symbol(route), brandAccent(), Qt::white);
        auto* row = new QListWidgetItem(icon, L10n::text(key));
        // Stored as a number; the selection handler and rowOf() turn it back into a route.
        row->setData(routeRole, int(route));
        row->setData(Qt::AccessibleTextRole, L10n::text(key));
        row->setSizeHint(QSize(0, 28));
        m_sidebar->addItem(row);
    };
    addHeader("nav.section.work");
    addRow("nav.dashboard", NativeRoute::dashboard);
    addRow("nav.invoicing", NativeRoute::invoicing);
    addRow("nav.receipts", NativeRoute::receipts);
    addRow("nav.bookkeeping", NativeRoute::bookkeeping);
    addRow("nav.vouchers", NativeRoute::vouchers);
    addHeader("nav.section.registry");
    addRow("nav.customers", NativeRoute::customers);
    addHeader("nav.section.analysis");
    addRow("nav.vat", NativeRoute::vat);
    addRow("nav.reports", NativeRoute::reports);
    auto* gap = new QListWidgetItem;
    gap->setFlags(Qt::NoItemFlags);
    gap->setSizeHint(QSize(0, 12));
    m_sidebar->addItem(gap);
    addRow("nav.company", NativeRoute::settings);
    // After the last item is added, as it goes through the list to colour the headings.
    applySidebarPalette();
    split->addWidget(m_sidebar);

    // Detail column: toolbar over the route's screen.
    auto* detail = new QWidget;
    // Toolbar and divider stay at the top; showRoute() adds the current screen below them.
    m_detailLayout = new QVBoxLayout(detail);
    m_detailLayout->setContentsMargins(0, 0, 0, 0);
    m_detailLayout->setSpacing(0);
    auto* toolbar = new QWidget;
    toolbar->setObjectName(QStringLiteral("detailToolbar"));
    auto* tools = new QHBoxLayout(toolbar);
    tools->setContentsMargins(16, 10, 16, 10);
    tools->setSpacing(12);
    m_title = new QLabel;
    m_title->setFont(Style::font(TextStyle::title3, font()));
    QFont titleFont = m_title->font();
    titleFont.setBold(true);
    m_title->setFont(titleFont);
    m_company = new QLabel;
    m_company->setFont(Style::font(TextStyle::headline, font()));
    Style::makeSecondary(m_company);
    m_loading = new ActivityIndicator(16);
    tools->addWidget(m_title);
    tools->addWidget(m_company);
    tools->addStretch(1);
    tools->addWidget(m_loading);
    m_detailLayout->addWidget(toolbar);
    m_detailLayout->addWidget(makeBarDivider());
    split->addWidget(detail);
    split->setStretchFactor(0, 0);
    // A wider window gives its extra width to the detail column; the sidebar keeps its own.
    split->setStretchFactor(1, 1);
    split->setSizes({220, 1060});

    AppModel& model = environment.model();
    // The click only sets the route in the model. Title and screen follow from
    // selectedRouteChanged, the same way as when the route is changed elsewhere.
    connect(m_sidebar, &QListWidget::itemSelectionChanged, this, [this, &model] {
        if (m_syncing)
            return;
        const QList<QListWidgetItem*> chosen = m_sidebar->selectedItems();
        if (chosen.isEmpty())
            return;
        model.setSelectedRoute(NativeRoute(chosen.constFirst()->data(routeRole).toInt()));
    });
    connect(&model, &AppModel::selectedRouteChanged, this, [this] {
        syncSelection();
        showRoute();
    });
    connect(&model, &AppModel::businessChanged, this, &MainWindow::refreshToolbar);
    connect(&model, &AppModel::isLoadingBusinessChanged, this, &MainWindow::refreshToolbar);
    // A refresh that went well, also one that found the business as it was: a failure the screen
    // still shows is no longer known true, so it is tried again. Queued, so a screen that reloads
    // on the refresh by itself has already left its failure.
    connect(&model, &AppModel::businessLoaded, this, &MainWindow::retryShownFailures, Qt::QueuedConnection);

    // The signals tell of later changes, so the first state is fetched by hand, after the widgets
    // these calls fill have been made.
    syncSelection();
    showRoute();
    refreshToolbar();
}

// Derived from the application palette, again whenever the appearance changes.
void MainWindow::applySidebarPalette() {
    // Taken from the application and not from the list, whose own palette still holds the colours
    // set here last time.
    QPalette sidebarPalette = QApplication::palette(m_sidebar);
    // The list is filled with Base, so this gives it the window's background.
    sidebarPalette.setColor(QPalette::Base, sidebarPalette.color(QPalette::Window));
    m_sidebar->setPalette(sidebarPalette);
    // The style sheet gave the viewport a palette of its own.
    m_sidebar->viewport()->setPalette(sidebarPalette);
    for (int i = 0; i < m_sidebar->count(); ++i) {
        QListWidgetItem* item = m_sidebar->item(i);
        if (item->data(headerRole).toBool())
            item->setForeground(Style::secondary(sidebarPalette));
    }
}

void MainWindow::changeEvent(QEvent* event) {
    // The new palettes go to the list and its viewport, not to this widget, so the call does not
    // set itself off again.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange)
        applySidebarPalette();
    QWidget::changeEvent(event);
}

QListWidgetItem* MainWindow::rowOf(NativeRoute route) const {
    for (int i = 0; i < m_sidebar->count(); ++i) {
        QListWidgetItem* item = m_sidebar->item(i);
        // The validity check matters: an item without a route would read as 0 and match the route
        // with that value.
        if (item->data(routeRole).isValid() && NativeRoute(item->data(routeRole).toInt()) == route)
            return item;
    }
    return nullptr;
}

void MainWindow::syncSelection() {
    // Selecting a row sends itemSelectionChanged at once; without this flag the handler would
    // write the route back to the model while its change is still being handled.
    m_syncing = true;
    const std::optional<NativeRoute> route = m_environment.model().selectedRoute();
    QListWidgetItem* row = route ? rowOf(*route) : nullptr;
    if (row) {
        m_sidebar->setCurrentItem(row);
    } else {
        // With no route, or one the sidebar does not list, nothing is marked. The current item
        // goes too, so the keyboard does not start from the old row.
        m_sidebar->clearSelection();
        m_sidebar->setCurrentItem(nullptr);
    }
    m_syncing = false;
}

QString MainWindow::title() const { return routeTitle(m_shownRoute); }

bool MainWindow::hasUnsavedChanges() const {
    // The cast gives null for any other screen, which then counts as having nothing unsaved.
    const auto* settings = qobject_cast<const CompanySettingsView*>(m_screen);
    return settings && settings->hasUnsavedChanges();
}

// Runs the next step at once when the screen is not the company settings; otherwise the settings
// screen takes it over and asks.
void MainWindow::askBeforeClosing(std::function<void()> then, QWidget* over) {
    if (auto* settings = qobject_cast<CompanySettingsView*>(m_screen))
        settings->askBeforeLeaving(std::move(then), over);
    else
        then();
}

void MainWindow::askBeforeQuitting(std::function<void()> then, QWidget* over) {
    // The company settings' question first, then the typed event's.
    QPointer<MainWindow> self(this);
    // A guarded pointer is null both when no window was given and when the given one has gone, so
    // the function below keeps in "asked" which it was. A window that was given and has since
    // closed ends the quitting; none given lets it go on.
    QPointer<QWidget> where(over);
    askBeforeClosing(
        [self, where, asked = over != nullptr, then = std::move(then)] {
            if (self && (!asked || where))
                self->askAboutTypedEvent(then, where);
        },
        over);
}

void MainWindow::askAboutTypedEvent(std::function<void()> then, QWidget* asker) {
    NewTransactionViewModel& event = m_environment.newTransaction();
    // Nothing typed, nothing to ask: the next step runs before this function returns.
    if (!event.hasUnpostedInput()) {
        then();
        return;
    }
    // Over the window where the owner asked; else over the sheet the event is typed in, if it
    // is open: the owner sees what the answer is about.
    QWidget* over = QApplication::activeModalWidget();
    QWidget* up = over;
    // Climbs from the active modal widget to see whether it belongs to this window. A dialog of
    // another window, or none at all, ends at null, and the question then goes over this widget.
    while (up && up != window())
        up = up->parentWidget();
    if (!up)
        over = this;
    // The window where the owner asked wins over both.
    if (asker)
        over = asker;
    auto* box = new QMessageBox(QMessageBox::Warning, L10n::companyText("unsaved.title"), L10n::text("quit.unsaved.message"),
                                QMessageBox::NoButton, over);
    box->setObjectName(QStringLiteral("unsavedEvent"));
    box->setWindowModality(Qt::WindowModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton* discard = box->addButton(L10n::text("quit.unsaved.discard"), QMessageBox::DestructiveRole);
    QPushButton* stay = box->addButton(L10n::companyText("unsaved.stay"), QMessageBox::RejectRole);
    // Return and Escape both mean staying, so a hasty key does not lose what was typed.
    box->setDefaultButton(stay);
    box->setEscapeButton(stay);
    // The function is copied into the handler, since open() returns before there is an answer.
    // Discarding clears nothing here; it just lets the next step run.
    connect(box, &QMessageBox::buttonClicked, this, [discard, then](QAbstractButton* answer) {
        if (answer == discard)
            then();
    });
    box->open();
}

// Brings the screen into line with the model's route, with the dashboard standing in when none is
// selected. Called again for the same route it leaves the screen and its state alone.
void MainWindow::showRoute() {
    AppModel& model = m_environment.model();
    const NativeRoute route = model.selectedRoute().value_or(NativeRoute::dashboard);
    // The flag is needed for the first call, when the initial m_shownRoute may happen to equal the
    // route asked for and no screen exists yet.
    if (m_hasScreen && route == m_shownRoute)
        return;
    // Unsaved company settings: stay on them until the owner has answered.
    if (hasUnsavedChanges()) {
        // Putting the old route back lets the sidebar mark the screen still shown; a call that
        // this sets off ends at the check above. After the answer the wanted route is set again
        // and leads back here, and the question would return if the settings were still unsaved.
        model.setSelectedRoute(m_shownRoute);
        QPointer<AppModel> app(&model);
        askBeforeClosing([app, route] {
            if (app)
                app->setSelectedRoute(route);
        });
        return;
    }
    // A new screen with fresh state each time the route changes.
    if (m_screen) {
        m_detailLayout->removeWidget(m_screen);
        // Hidden at once and deleted later: the change may come from a button on the old screen,
        // which must outlive its own click, and meanwhile the two must not share the column.
        m_screen->hide();
        m_screen->deleteLater();
    }
    // Set before title() is called below, which reads it.
    m_shownRoute = route;
    m_hasScreen = true;
    m_screen = RouteScreens::make(route, m_environment);
    m_detailLayout->addWidget(m_screen, 1);
    m_title->setText(title());
    emit titleChanged(title());
}

void MainWindow::retryShownFailures() {
    if (!m_screen)
        return;
    // A retry may redraw the screen and take the other failures with it.
    QList<QPointer<FailureView>> shown;
    // Visibility is asked relative to the screen, so failures count also while the window itself
    // is hidden. They are collected before the first click, in pointers that turn null if a retry
    // deletes the view.
    for (FailureView* failure : m_screen->findChildren<FailureView*>())
        if (failure->isVisibleTo(m_screen))
            shown << failure;
    // Checked again, as an earlier retry may have removed or hidden this one. The click runs the
    // same handlers as the owner's own, and does nothing on a disabled button.
    for (const QPointer<FailureView>& failure : shown)
        if (failure && failure->isVisibleTo(m_screen))
            failure->retryButton()->click();
}

// Company name and indicator are set apart from each other, so a refresh of a loaded business
// shows both.
void MainWindow::refreshToolbar() {
    const AppModel& model = m_environment.model();
    const std::optional<Business>& business = model.business();
    m_company->setText(business ? business->companyName : QString());
    m_company->setAccessibleName(m_company->text());
    m_company->setVisible(business.has_value());
    m_loading->setVisible(model.isLoadingBusiness());
}
