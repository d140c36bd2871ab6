/*
 * Shows the finances of one business as a scrolling page of key figures, charts, a result list and
 * a table of recent transactions. Signals from the app model and the view model lead to redraw,
 * which discards the widget tree and builds a new one for the current state. Fetching is separate
 * from drawing: showing the view, a refresh or changed data asks the view model to load, and the
 * page follows when stateChanged arrives. The widget pointers belong to the body now on show and
 * are null for parts it lacks, so don't keep one across a redraw.
 */
#include "Telmora/Dashboard/DashboardView.h"

#include "Telmora/Bookkeeping/BookkeepingTableModel.h"
#include "Telmora/Dashboard/ChartBuildingBlocks.h"
#include "Telmora/Dashboard/DashboardChartViews.h"
#include "Telmora/Shell/SharedViews.h"
#include "Telmora/Shell/Style.h"
#include "Telmora/Shell/Symbols.h"
#include "TelmoraCore/Domain/BookkeepingNotifications.h"
#include "TelmoraCore/Domain/L10n.h"
#include "TelmoraCore/Domain/Money.h"
#include "TelmoraCore/Shell/AppModel.h"

#include <QAbstractTableModel>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace {

using L10n::text;
QString sek(double amount) { return Money::formatCurrency(amount, QStringLiteral("SEK")); }

// The result and recent-events boxes: a chart card with 10 px between its rows.
class Box : public ChartCard {
public:
    explicit Box(QWidget* parent = nullptr) : ChartCard(parent) { content()->setSpacing(10); }
};

// Hands the header's row layout back through rowOut, which must not be null. The row already ends
// in a stretch, so whatever the caller adds afterwards lands at the right edge.
QWidget* boxHeader(const QString& title, const QString& symbol, QWidget* parent, QHBoxLayout** rowOut) {
    auto* header = new QWidget(parent);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(Symbols::label(symbol, 14));
    auto* label = new QLabel(title, header);
    Style::apply(label, TextStyle::headline);
    row->addWidget(label);
    row->addStretch(1);
    *rowOut = row;
    return header;
}

QPushButton* linkButton(const QString& title, QWidget* parent) {
    auto* button = new QPushButton(title, parent);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    // The link colour is copied into this button's own palette and stays fixed from then on. A
    // change of appearance reaches it because changeEvent has the whole body rebuilt.
    QPalette palette = button->palette();
    palette.setColor(QPalette::ButtonText, palette.color(QPalette::Link));
    button->setPalette(palette);
    return button;
}

// The latest events: date, description, counterparty, amount.
class RecentModel : public QAbstractTableModel {
public:
    RecentModel(QList<BookkeepingTransaction> rows, QObject* parent) : QAbstractTableModel(parent), m_rows(std::move(rows)) {}
    // A flat table has no children, so a valid parent gives 0 rows, as the model contract of Qt
    // asks.
    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(m_rows.size()); }
    int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : 4; }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
            return {};
        // The order has to match the column cases in data() and the count of 4 in columnCount(); a
        // new column needs a change in all three.
        static const char* const keys[] = {"common.date", "common.description", "bookkeeping.counterparty",
                                           "common.amount"};
        return text(keys[section]);
    }
    QVariant data(const QModelIndex& index, int role) const override {
        // The row is looked up before the role is examined, so callers must pass a valid index.
        const BookkeepingTransaction& row = m_rows[index.row()];
        if (role == Qt::DisplayRole) {
            switch (index.column()) {
            case 0: return TransactionCells::transactionDateCell(row);
            case 1: return TransactionCells::transactionDescriptionCell(row);
            case 2: return TransactionCells::transactionCounterpartyCell(row);
            case 3: return sek(row.grossAmount);
            }
        }
        if (role == Qt::TextAlignmentRole && index.column() == 3)
            return int(Qt::AlignRight | Qt::AlignVCenter);
        // The amount text carries no word on direction; money going out is told apart by the
        // secondary colour alone.
        if (role == Qt::ForegroundRole && index.column() == 3 && row.direction == MoneyDirection::moneyOut)
            return Style::secondary(QPalette());
        return {};
    }

private:
    // The model's own copy of the list, so the table doesn't depend on the snapshot it was built
    // from, which goes when the view model changes state.
    QList<BookkeepingTransaction> m_rows;
};

} // namespace

// The texts are set once and there is no setter: a new figure means a new card, which redraw
// provides. The strings are also kept as members so that the getters don't have to search the
// labels.
StatCard::StatCard(const QString& title, const QString& value, const QString& caption, const QString& symbol,
                   QWidget* parent)
    : QWidget(parent), m_title(title), m_value(value), m_caption(caption), m_symbol(symbol) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(14, 14, 14, 14);
    layout->setSpacing(6);
    auto* top = new QHBoxLayout;
    auto* titleLabel = new QLabel(title, this);
    Style::apply(titleLabel, TextStyle::callout);
    Style::makeSecondary(titleLabel);
    top->addWidget(titleLabel);
    top->addStretch(1);
    top->addWidget(Symbols::label(symbol, 14, Symbols::Tone::secondary));
    layout->addLayout(top);
    auto* valueLabel = new QLabel(value, this);
    valueLabel->setObjectName(QStringLiteral("value"));
    QFont valueFont = Style::font(TextStyle::title2);
    valueFont.setWeight(QFont::DemiBold);
    valueLabel->setFont(valueFont);
    layout->addWidget(valueLabel);
    auto* captionLabel = new QLabel(caption, this);
    Style::apply(captionLabel, TextStyle::caption);
    Style::makeSecondary(captionLabel);
    layout->addWidget(captionLabel);
    setMinimumWidth(160);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Joins the three texts into one phrase for screen readers, in the form "title: value,
    // caption", so that the figure isn't announced without its meaning.
    setAccessibleName(title + QStringLiteral(": ") + value + QStringLiteral(", ") + caption);
}

void StatCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // The fill is worked out from the palette at each paint, so the card background needs no
    // rebuild to follow a change of appearance.
    painter.setBrush(quaternaryFill(palette(), 0.35));
    painter.drawRoundedRect(QRectF(rect()), 12, 12);
}

// A balance sheet without the account gives 0, so the card then shows a zero amount and not a
// blank.
double DashboardView::bankBalance(const BalanceSheet& sheet) {
    const std::optional<AccountBalance> bank = sheet.asset(QStringLiteral("1930"));
    return bank ? bank->balance : 0;
}

// Three rows give 28 × 3 + 34 = 118 and six give 202. Seven would give 230 and are held at 220,
// from where the table scrolls inside itself.
int DashboardView::recentTableHeight(int rows) { return std::min(220, 28 * rows + 34); }

// Both models are kept by reference and must outlive the view. The connections use this as their
// context, so Qt drops them when the view is destroyed.
DashboardView::DashboardView(AppModel& model, DashboardViewModel& viewModel, QWidget* parent)
    : QWidget(parent), m_model(model), m_viewModel(viewModel) {
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    connect(&m_model, &AppModel::businessChanged, this, &DashboardView::redraw);
    // Each load of the business, a refresh too, loads the figures shown anew.
    connect(&m_model, &AppModel::businessLoaded, this, [this] {
        // The key is cleared even while the view is hidden. No figures are requested in that case;
        // the next showEvent asks for them.
        m_loadedFor.reset();
        if (const std::optional<Business>& business = m_model.business(); business && isVisible()) {
            m_loadedFor = business->id;
            m_viewModel.load(*business, true);
        }
    });
    connect(&m_model, &AppModel::isLoadingBusinessChanged, this, &DashboardView::redraw);
    connect(&m_viewModel, &DashboardViewModel::stateChanged, this, &DashboardView::redraw);
    // Unlike the handler above, this one doesn't check visibility: a change in the bookkeeping
    // forces a load even while another screen is in front.
    connect(&BookkeepingNotifications::shared(), &BookkeepingNotifications::bookkeepingChanged, this, [this] {
        if (const std::optional<Business>& business = m_model.business())
            m_viewModel.load(*business, true);
    });
    // The shortcut is owned by the view and not by the refresh button, because redraw replaces the
    // button and would take the shortcut with it.
    auto* shortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_R), this);
    connect(shortcut, &QShortcut::activated, this, &DashboardView::reload);
    // Draws the current state straight away, since no signal may arrive before the view is first
    // shown.
    redraw();
}

void DashboardView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Clearing the key makes each appearance ask the view model again. Qt already reports the
    // widget as visible at this point, so the visibility check in loadShown passes.
    m_loadedFor.reset();
    loadShown();
}

// The charts take their colours from the palette when they are made: in another appearance
// they are made anew.
void DashboardView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if ((event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange) && m_body)
        redraw();
}

// Keyed by the business id: once per appearance and per business; the view model itself skips a
// load that already ran.
void DashboardView::loadShown() {
    const std::optional<Business>& business = m_model.business();
    if (!business || !isVisible())
        return;
    if (m_loadedFor == business->id)
        return;
    m_loadedFor = business->id;
    m_viewModel.load(*business, false);
}

// The forced load shared by the refresh button, the shortcut and the failure view's retry. Without
// a business it does nothing.
void DashboardView::reload() {
    if (const std::optional<Business>& business = m_model.business())
        m_viewModel.load(*business, true);
}

// Searches the current body instead of keeping a list. An old body still waiting for deletion is
// no longer m_body, so its cards can't turn up here.
QList<StatCard*> DashboardView::statCards() const {
    return m_body ? m_body->findChildren<StatCard*>() : QList<StatCard*>();
}

QList<QStringList> DashboardView::resultRowTexts() const {
    QList<QStringList> rows;
    if (!m_resultBox)
        return rows;
    // Rows are found by the object name that buildSnapshot gives them, so the two places must use
    // the same string. The message for an empty result has no such name and yields no row.
    for (QWidget* row : m_resultBox->findChildren<QWidget*>(QStringLiteral("resultRow"))) {
        QStringList texts;
        for (QLabel* label : row->findChildren<QLabel*>())
            texts << label->text();
        rows << texts;
    }
    return rows;
}

// Tears down and rebuilds from scratch. The old body is deleted later and not at once, because the
// call may stem from a click on one of its own buttons, whose signal is still being delivered.
// Hiding it makes the layout ignore it until then.
void DashboardView::redraw() {
    if (m_body) {
        m_body->deleteLater();
        m_body->hide();
    }
    // Cleared before any branch runs, since each branch sets just the pointers for the widgets it
    // makes. A pointer left over would lead an accessor to a widget about to be deleted.
    m_body = nullptr;
    m_recent = nullptr;
    m_charts = nullptr;
    m_failure = nullptr;
    m_resultBox = nullptr;
    m_refresh = nullptr;
    m_retry = nullptr;

    const std::optional<Business>& business = m_model.business();
    // Without a business there are two cases: a load under way shows progress, otherwise a message
    // with a retry button appears. Neither has the toolbar, so m_refresh stays null.
    if (!business) {
        if (m_model.isLoadingBusiness()) {
            m_content = Content::progress;
            m_body = makeProgressPane();
        } else {
            m_content = Content::noBusiness;
            auto* empty = new EmptyState(QStringLiteral("building.2"), text("error.business"));
            m_retry = empty->addButton(text("common.retry"));
            connect(m_retry, &QPushButton::clicked, this, [this] { m_model.loadBusiness(); });
            m_body = empty;
        }
        m_layout->addWidget(m_body);
        return;
    }

    auto* scroll = new QScrollArea(this);
    // Lets the page take the width of the viewport, so the charts section gets the resize events
    // by which it arranges its rows.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    auto* page = new QWidget(scroll);
    auto* stack = new QVBoxLayout(page);
    stack->setContentsMargins(20, 20, 20, 20);
    stack->setSpacing(18);

    // The toolbar is built ahead of the state check, so refreshing is possible while loading and
    // after a failure as well as with figures on show.
    auto* toolbar = new QHBoxLayout;
    toolbar->addStretch(1);
    m_refresh = new QToolButton(page);
    m_refresh->setIcon(Symbols::icon(QStringLiteral("arrow.clockwise")));
    m_refresh->setAutoRaise(true);
    m_refresh->setToolTip(text("common.refresh"));
    m_refresh->setAccessibleName(text("common.refresh"));
    connect(m_refresh, &QToolButton::clicked, this, &DashboardView::reload);
    toolbar->addWidget(m_refresh);
    stack->addLayout(toolbar);

    const DashboardViewModel::State& state = m_viewModel.state();
    // Loaded and Failed are picked out by type; any other alternative of the state counts as
    // loading.
    if (const auto* loaded = std::get_if<DashboardViewModel::Loaded>(&state)) {
        m_content = Content::snapshot;
        stack->addWidget(buildSnapshot(loaded->snapshot));
    } else if (const auto* failed = std::get_if<DashboardViewModel::Failed>(&state)) {
        m_content = Content::failure;
        m_failure = new FailureView(failed->message, [this] { reload(); }, page);
        stack->addWidget(m_failure);
    } else {
        m_content = Content::loading;
        stack->addSpacing(60);
        stack->addWidget(makeProgressPane());
        stack->addSpacing(60);
    }
    // Takes up spare height so that short content stays at the top.
    stack->addStretch(1);
    // The scroll area takes ownership of the page, so deleting m_body later removes the whole
    // tree.
    scroll->setWidget(page);
    m_body = scroll;
    m_layout->addWidget(m_body);
}

// Returns a widget without a parent; the caller's layout adopts it. It also sets m_charts,
// m_resultBox and, if there are transactions, m_recent, so it has to run after redraw has cleared
// them.
QWidget* DashboardView::buildSnapshot(const DashboardSnapshot& snapshot) {
    auto* content = new QWidget;
    auto* stack = new QVBoxLayout(content);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(18);

    // 1. Key figures.
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(14);
    grid->setVerticalSpacing(14);
    const IncomeStatement& income = snapshot.incomeStatement;
    // The VAT card shows the size of the amount and puts its sign into the caption: a netVat of
    // -1200 appears as 1200 with the refund caption, while 1200 or 0 gets the payable caption.
    const QList<StatCard*> cards{
        new StatCard(text("dashboard.result"), sek(income.result), text("dashboard.resultTrend"),
                     QStringLiteral("chart.line.uptrend.xyaxis"), content),
        new StatCard(text("dashboard.income"), sek(income.totalIncome), text("dashboard.exclVat"),
                     QStringLiteral("arrow.up.right"), content),
        new StatCard(text("dashboard.expenses"), sek(income.totalExpenses), text("dashboard.exclVat"),
                     QStringLiteral("arrow.down.right"), content),
        new StatCard(text("dashboard.bank"), sek(bankBalance(snapshot.balanceSheet)), text("dashboard.bankTrend"),
                     QStringLiteral("creditcard"), content),
        new StatCard(text("dashboard.vat"), sek(std::fabs(snapshot.netVat)),
                     text(snapshot.netVat >= 0 ? "dashboard.vatPayable" : "dashboard.vatRefund"),
                     QStringLiteral("percent"), content),
    };
    for (int index = 0; index < cards.size(); ++index)
        grid->addWidget(cards[index], 0, index);
    stack->addLayout(grid);

    // 2. Charts.
    m_charts = new DashboardChartsSection(snapshot.charts, content);
    stack->addWidget(m_charts);

    // 3. Result per account.
    auto* result = new Box(content);
    m_resultBox = result;
    QHBoxLayout* resultHeader = nullptr;
    result->content()->addWidget(boxHeader(text("dashboard.resultTitle"), QStringLiteral("sum"), result, &resultHeader));
    auto* periodLabel = new QLabel(snapshot.period.displayLabel(), result);
    Style::apply(periodLabel, TextStyle::callout);
    Style::makeSecondary(periodLabel);
    // Added behind the stretch that boxHeader left in the row: the period comes first at the
    // right, then the link.
    resultHeader->addWidget(periodLabel);
    QPushButton* book = linkButton(text("dashboard.bookSomething"), result);
    connect(book, &QPushButton::clicked, this, [this] { m_model.navigate(NativeRoute::bookkeeping); });
    resultHeader->addWidget(book);
    const QList<AccountBalance> rows = snapshot.resultRows();
    if (rows.isEmpty()) {
        auto* empty = new QLabel(text("dashboard.resultEmpty"), result);
        Style::makeSecondary(empty);
        empty->setAlignment(Qt::AlignCenter);
        result->content()->addSpacing(24);
        result->content()->addWidget(empty);
        result->content()->addSpacing(24);
    }
    for (const AccountBalance& account : rows) {
        auto* row = new QWidget(result);
        row->setObjectName(QStringLiteral("resultRow"));
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        auto* number = new QLabel(account.accountNumber, row);
        Style::apply(number, TextStyle::caption);
        Style::makeSecondary(number);
        line->addWidget(number);
        auto* name = new QLabel(account.accountName, row);
        Style::apply(name, TextStyle::callout);
        line->addWidget(name);
        line->addStretch(1);
        // Balances are shown without their sign, so -500 and 500 read the same here.
        auto* amount = new QLabel(sek(std::fabs(account.balance)), row);
        Style::apply(amount, TextStyle::callout);
        line->addWidget(amount);
        // Gives the row one spoken name of number, account name and amount, reusing the formatted
        // label text so that both agree.
        row->setAccessibleName(account.accountNumber + u' ' + account.accountName + QStringLiteral(", ") + amount->text());
        result->content()->addWidget(row);
    }
    stack->addWidget(result);

    // 4. Recent events.
    auto* recent = new Box(content);
    QHBoxLayout* recentHeader = nullptr;
    recent->content()->addWidget(
        boxHeader(text("dashboard.recent"), QStringLiteral("clock.arrow.circlepath"), recent, &recentHeader));
    QPushButton* seeAll = linkButton(text("dashboard.seeAll"), recent);
    connect(seeAll, &QPushButton::clicked, this, [this] { m_model.navigate(NativeRoute::bookkeeping); });
    recentHeader->addWidget(seeAll);
    // With no transactions m_recent stays null, so users of recentTable() must check for that.
    if (snapshot.recent.isEmpty()) {
        auto* empty = new QLabel(text("dashboard.recent.empty"), recent);
        empty->setObjectName(QStringLiteral("recentEmpty"));
        Style::makeSecondary(empty);
        recent->content()->addSpacing(12);
        recent->content()->addWidget(empty);
        recent->content()->addSpacing(12);
    } else {
        m_recent = new QTableView(recent);
        setUpListTable(m_recent);
        // setModel doesn't take ownership; the table is given as parent so that the model is
        // deleted together with it.
        m_recent->setModel(new RecentModel(snapshot.recent, m_recent));
        m_recent->setSelectionMode(QAbstractItemView::SingleSelection);
        m_recent->setSelectionBehavior(QAbstractItemView::SelectRows);
        m_recent->setFixedHeight(recentTableHeight(int(snapshot.recent.size())));
        // The modes per column below need existing sections, so they are set after the model has
        // supplied its four columns.
        QHeaderView* header = m_recent->horizontalHeader();
        // A date on one line, as wide as the longest one shown needs.
        m_recent->setWordWrap(false);
        header->setSectionResizeMode(0, QHeaderView::Interactive);
        // sizeHintForColumn is protected in QTableView but public in its base class, hence the
        // cast; the call still runs the table's version. A hint of 95 gives a width of 120, a hint
        // of 150 gives 150.
        header->resizeSection(0, std::max(120, static_cast<QAbstractItemView*>(m_recent)->sizeHintForColumn(0)));
        // Description and counterparty share the width that the date and amount columns leave.
        header->setSectionResizeMode(1, QHeaderView::Stretch);
        header->setSectionResizeMode(2, QHeaderView::Stretch);
        header->setSectionResizeMode(3, QHeaderView::Interactive);
        header->resizeSection(3, 130);
        header->setMinimumSectionSize(60);
        recent->content()->addWidget(m_recent);
    }
    stack->addWidget(recent);
    return content;
}
