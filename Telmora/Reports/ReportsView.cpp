/*
 * Shows one financial report at a time as a table with a row of totals beneath it. A period
 * choice, a reload or a bookkeeping change is passed to the view model, and its stateChanged
 * signal leads to redraw, which picks the failure, progress or report pane and refills the table
 * and footer from the report held there. Switching the report kind redraws from that same data
 * without a new load. The view model is held by reference and must outlive the widget.
 */
#include "Telmora/Reports/ReportsView.h"

#include "Telmora/Shell/Brand.h"
#include "Telmora/Shell/SharedViews.h"
#include "Telmora/Shell/Style.h"
#include "Telmora/Shell/Symbols.h"
#include "TelmoraCore/Domain/BookkeepingNotifications.h"
#include "TelmoraCore/Domain/L10n.h"
#include "TelmoraCore/Domain/Money.h"

#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QShowEvent>
#include <QStackedLayout>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

using L10n::text;

// The account cell: the number small, monospaced and dimmed, 8 pixels before the name.
class AccountDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // Paints in two passes: the style draws the cell's background with the text emptied, then the
    // number and the name are drawn over it in their own fonts. The two texts come from the
    // model's own roles, so the combined display text never has to be split.
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QStyleOptionViewItem opt = option;
        initStyleOption(&opt, index);
        // initStyleOption filled in the model's display text; left there, the style would draw it
        // underneath the two texts below.
        opt.text.clear();
        const QWidget* widget = option.widget;
        QStyle* style = widget ? widget->style() : QApplication::style();
        style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);

        const QRect area = option.rect.adjusted(6, 0, -6, 0);
        const QString number = index.data(ReportTableModel::accountNumberRole).toString();
        const QString name = index.data(ReportTableModel::accountNameRole).toString();
        const QFont numberFont = numberCellFont(option.font);
        painter->save();
        painter->setFont(numberFont);
        painter->setPen(Style::secondary(option.palette));
        const int numberWidth = QFontMetrics(numberFont).horizontalAdvance(number);
        painter->drawText(QRect(area.left(), area.top(), numberWidth, area.height()), Qt::AlignLeft | Qt::AlignVCenter,
                          number);
        painter->setFont(option.font);
        painter->setPen(option.palette.color(QPalette::Text));
        // In a cell 200 pixels wide the area is 188; a number 24 pixels wide then leaves 188 - 24
        // - 8 = 156 for the name, which is cut with an ellipsis beyond that.
        const QRect nameArea(area.left() + numberWidth + 8, area.top(), area.width() - numberWidth - 8, area.height());
        painter->drawText(nameArea, Qt::AlignLeft | Qt::AlignVCenter,
                          QFontMetrics(option.font).elidedText(name, Qt::ElideRight, nameArea.width()));
        painter->restore();
    }

    // Uses the same fonts and gaps as paint, and must change with it. The 12 is the 6 pixel margin
    // on both sides: a number of 24 and a name of 100 give 24 + 8 + 100 + 12 = 144. Only the width
    // is worked out here; the height stays the base class's.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const QString number = index.data(ReportTableModel::accountNumberRole).toString();
        const QString name = index.data(ReportTableModel::accountNameRole).toString();
        const int width = QFontMetrics(numberCellFont(option.font)).horizontalAdvance(number) + 8 +
                          QFontMetrics(option.font).horizontalAdvance(name) + 12;
        return {width, QStyledItemDelegate::sizeHint(option, index).height()};
    }

    // Shared by paint and sizeHint, so the number is measured in the font it is drawn in.
    static QFont numberCellFont(const QFont& base) {
        QFont font = Style::font(TextStyle::caption, QFontDatabase::systemFont(QFontDatabase::FixedFont));
        font.setStyleHint(QFont::Monospace);
        Q_UNUSED(base);
        return font;
    }
};

// Keeps the balance's sign for accounts of the given type and turns it for all others. With asset
// as the type, an asset of 1000 stays 1000 and a liability stored as -400 is shown as 400.
QList<ReportTableModel::Row> signedRows(const QList<AccountBalance>& accounts, AccountType positiveDebitType) {
    QList<ReportTableModel::Row> rows;
    for (const AccountBalance& account : accounts)
        rows.append({account, account.accountType == positiveDebitType ? account.balance : -account.balance});
    return rows;
}

} // namespace

QString ReportsView::title(ReportKind kind) {
    switch (kind) {
    case ReportKind::income: return text("reports.income");
    case ReportKind::balance: return text("reports.balance");
    case ReportKind::trial: return text("reports.trial");
    }
    return {};
}

QList<ReportTableModel::Row> ReportsView::incomeRows(const IncomeStatement& statement) {
    QList<ReportTableModel::Row> rows;
    // The sign follows each account's own type, not the list it came from: income stored as -500
    // is shown as 500, while an expense of 200 stays 200.
    for (const AccountBalance& account : statement.income + statement.expenses)
        rows.append({account, account.accountType == AccountType::income ? -account.balance : account.balance});
    return rows;
}

QList<ReportTableModel::Row> ReportsView::balanceRows(const BalanceSheet& sheet) {
    return signedRows(sheet.assets + sheet.liabilities + sheet.equity, AccountType::asset);
}

// The totals are taken as the report holds them, with no sign turned here, unlike the rows. The
// closing entry of the balance sheet and the trial balance is a word rather than a sum, so it
// carries 0, which redrawReport shows without a figure.
QList<ReportsView::FooterEntry> ReportsView::footerEntries(const FinancialReport& report, ReportKind kind) {
    switch (kind) {
    case ReportKind::income: {
        const IncomeStatement& s = report.incomeStatement;
        return {{text("reports.totalIncome"), s.totalIncome},
                {text("reports.totalExpenses"), s.totalExpenses},
                {text("reports.result"), s.result}};
    }
    case ReportKind::balance: {
        const BalanceSheet& s = report.balanceSheet;
        return {{text("reports.totalAssets"), s.totalAssets},
                {text("reports.totalLiabilities"), s.totalLiabilities},
                {text("reports.totalEquity"), s.totalEquity},
                {text("reports.result"), s.result},
                {text(s.balanced ? "reports.balanced" : "reports.notBalanced"), 0}};
    }
    case ReportKind::trial: {
        const TrialBalance& t = report.trialBalance;
        return {{text("reports.debit"), t.totalDebit},
                {text("reports.credit"), t.totalCredit},
                {text(t.balanced ? "reports.balanced" : "reports.notBalanced"), 0}};
    }
    }
    return {};
}

ReportsView::ReportsView(ReportsViewModel& viewModel, Now now, QWidget* parent)
    : QWidget(parent), m_viewModel(viewModel), m_now(std::move(now)) {
    // An empty function would throw when called, so the default clock is put in before anything
    // can ask for the time.
    if (!m_now)
        m_now = [] { return QDateTime::currentDateTime(); };
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // Header: the report switch, the period picker and the reload.
    auto* header = new QHBoxLayout;
    header->setContentsMargins(14, 14, 14, 14);
    header->setSpacing(12);
    auto* switcher = new QWidget;
    switcher->setMaximumWidth(420);
    auto* segments = new QHBoxLayout(switcher);
    segments->setContentsMargins(0, 0, 0, 0);
    segments->setSpacing(0);
    auto* group = new QButtonGroup(this);
    group->setExclusive(true);
    // The buttons are appended in the order of reportKinds(), which matches the enum's values.
    // reportButton and setReportKind use the enum value as the list index, so both orders must
    // change together.
    for (ReportKind kind : reportKinds()) {
        auto* segment = new QPushButton(title(kind));
        segment->setCheckable(true);
        segment->setAutoDefault(false);
        segment->setAccessibleName(segment->text());
        segment->setChecked(kind == m_reportKind);
        segments->addWidget(segment, 1);
        group->addButton(segment);
        m_reportButtons.append(segment);
        // clicked comes from the user only; setChecked does not send it, so setReportKind can
        // check the button without calling itself again.
        connect(segment, &QPushButton::clicked, this, [this, kind] { setReportKind(kind); });
    }
    styleSegments(switcher);
    header->addWidget(switcher, 1);
    header->addStretch(1);

    auto* periodLabel = new QLabel(text("common.period"));
    header->addWidget(periodLabel);
    m_periodPicker = new QComboBox;
    m_periodPicker->setFixedWidth(220);
    m_periodPicker->setAccessibleName(text("common.period"));
    periodLabel->setBuddy(m_periodPicker);
    // Each item carries the choice's raw value as its data. The activated handler turns it back
    // into a choice, and syncPeriodPicker finds the item by it, so the item order carries no
    // meaning.
    for (ReportsViewModel::PeriodChoice choice : allCases<ReportsViewModel::PeriodChoice>())
        m_periodPicker->addItem(ReportsViewModel::title(choice), toRaw(choice));
    header->addWidget(m_periodPicker);

    m_refresh = new QToolButton;
    m_refresh->setIcon(Symbols::icon(QStringLiteral("arrow.clockwise")));
    m_refresh->setToolButtonStyle(Qt::ToolButtonIconOnly);
    m_refresh->setAutoRaise(true);
    m_refresh->setToolTip(text("common.refresh"));
    m_refresh->setAccessibleName(text("common.refresh"));
    header->addWidget(m_refresh);
    layout->addLayout(header);
    layout->addWidget(makeDivider());

    auto* content = new QWidget;
    m_stack = new QStackedLayout(content);
    layout->addWidget(content, 1);
    m_progress = makeProgressPane();
    m_stack->addWidget(m_progress);

    // The report: its table (or the empty state), then the footer bar.
    m_report = new QWidget;
    auto* report = new QVBoxLayout(m_report);
    report->setContentsMargins(0, 0, 0, 0);
    report->setSpacing(0);
    auto* tableArea = new QWidget;
    m_tableStack = new QStackedLayout(tableArea);
    m_model = new ReportTableModel(this);
    m_table = new QTableView;
    m_table->setModel(m_model);
    setUpListTable(m_table);
    m_table->setSelectionMode(QAbstractItemView::NoSelection);
    m_table->setFocusPolicy(Qt::NoFocus);
    m_table->setWordWrap(false);
    m_table->verticalHeader()->setDefaultSectionSize(28);
    // A view does not take ownership of its delegate, so the table is made its parent.
    m_table->setItemDelegateForColumn(0, new AccountDelegate(m_table));
    m_tableStack->addWidget(m_table);
    m_empty = new EmptyState(QStringLiteral("chart.bar"), text("reports.empty"));
    m_tableStack->addWidget(m_empty);
    report->addWidget(tableArea, 1);
    report->addWidget(makeDivider());
    m_footer = new QHBoxLayout;
    m_footer->setContentsMargins(12, 12, 12, 6);
    m_footer->setSpacing(24);
    // The stretch stays last in the footer for good; redrawReport inserts its groups before it,
    // which keeps them at the left.
    m_footer->addStretch(1);
    report->addLayout(m_footer);
    // On its own line: beside the balance sheet's five totals it squeezed them at a laptop's width.
    m_source = new QLabel(text("reports.source"));
    Style::apply(m_source, TextStyle::caption);
    Style::makeSecondary(m_source);
    m_source->setContentsMargins(12, 0, 12, 10);
    report->addWidget(m_source);
    m_stack->addWidget(m_report);

    // activated is sent for the user's choice only, so setting the index in syncPeriodPicker does
    // not start another load.
    connect(m_periodPicker, &QComboBox::activated, this, [this](int index) {
        if (const auto choice = fromRaw<ReportsViewModel::PeriodChoice>(m_periodPicker->itemData(index).toString()))
            choose(*choice);
    });
    connect(m_refresh, &QToolButton::clicked, this, &ReportsView::reload);
    connect(&m_viewModel, &ReportsViewModel::stateChanged, this, &ReportsView::redraw);
    connect(&m_viewModel, &ReportsViewModel::choiceChanged, this, &ReportsView::syncPeriodPicker);
    // A posting, a booked or deleted receipt or a reversal anywhere changes the figures.
    connect(&BookkeepingNotifications::shared(), &BookkeepingNotifications::bookkeepingChanged, this,
            &ReportsView::reload);

    // Signals report later changes only, so the view model's present choice and state are drawn
    // once here.
    syncPeriodPicker();
    redraw();
}

QPushButton* ReportsView::reportButton(ReportKind kind) const {
    return m_reportButtons.value(static_cast<int>(kind));
}

// Also the way for code to switch reports, hence the check mark is set here and not left to the
// click. The exclusive group unchecks the other segment, and the redraw uses the report already
// loaded.
void ReportsView::setReportKind(ReportKind kind) {
    m_reportKind = kind;
    m_reportButtons.value(static_cast<int>(kind))->setChecked(true);
    redraw();
}

void ReportsView::setBusiness(const std::optional<Business>& business) {
    const auto idOf = [](const std::optional<Business>& b) { return b ? std::optional<QString>(b->id) : std::nullopt; };
    // Compared before m_business is overwritten. New details under the same id are stored without
    // a load, and a change made while the screen is hidden is picked up by showEvent. Going from
    // no business to one, or back, counts as a change of id.
    const bool idChanged = idOf(business) != idOf(m_business);
    m_business = business;
    if (idChanged && isVisible())
        startTask();
}

void ReportsView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A spontaneous event comes from the window system, for example when a minimised window is
    // restored. Skipping it keeps the period the user had chosen instead of going back to the
    // fiscal year.
    if (!event->spontaneous())
        startTask();
}

// Each time the screen comes into view, or the business changes, the fiscal year is loaded.
void ReportsView::startTask() {
    if (m_business)
        m_viewModel.selectPeriod(ReportsViewModel::PeriodChoice::fiscalYear, *m_business, m_now());
}

// Asks for the figures again without choosing a period, unlike startTask. It serves the refresh
// button, the failure pane's retry and the bookkeeping notification, and does nothing without a
// business.
void ReportsView::reload() {
    if (m_business)
        m_viewModel.load(*m_business);
}

void ReportsView::choose(ReportsViewModel::PeriodChoice choice) {
    if (m_business)
        m_viewModel.selectPeriod(choice, *m_business, m_now());
    else
        syncPeriodPicker();
}

void ReportsView::syncPeriodPicker() {
    // findData gives -1 for a choice with no item, which leaves the combo box with nothing
    // selected.
    const int index = m_periodPicker->findData(toRaw(m_viewModel.choice()));
    if (index != m_periodPicker->currentIndex())
        m_periodPicker->setCurrentIndex(index);
}

void ReportsView::showContent(Content content) {
    m_content = content;
    switch (content) {
    case Content::progress: m_stack->setCurrentWidget(m_progress); break;
    case Content::failure: m_stack->setCurrentWidget(m_failure); break;
    case Content::report: m_stack->setCurrentWidget(m_report); break;
    }
}

// The order of the checks decides what is seen. An error comes first, even if a report is held or
// a load is running; then loading or a missing report gives the progress pane; only after that is
// the report drawn.
void ReportsView::redraw() {
    if (const std::optional<QString> message = m_viewModel.errorMessage()) {
        // A pane with the same message is kept, so repeated state changes do not rebuild it. The
        // cast holds because m_failure is only ever set to the FailureView made below.
        if (!m_failure || static_cast<FailureView*>(m_failure)->message() != *message) {
            if (m_failure) {
                m_stack->removeWidget(m_failure);
                // Deleted later, not at once: the pane's own retry callback leads to reload, so
                // this could run while that pane is still handling a click.
                m_failure->deleteLater();
            }
            m_failure = new FailureView(*message, [this] { reload(); });
            m_stack->addWidget(m_failure);
        }
        showContent(Content::failure);
        return;
    }
    const std::optional<FinancialReport> report = m_viewModel.report();
    if (m_viewModel.isLoading() || !report) {
        showContent(Content::progress);
        return;
    }
    redrawReport(*report);
    showContent(Content::report);
}

// Fills the model first, since the number of columns and the empty state both depend on it, then
// sizes the columns and rebuilds the footer.
void ReportsView::redrawReport(const FinancialReport& report) {
    QHeaderView* header = m_table->horizontalHeader();
    bool empty = false;
    switch (m_reportKind) {
    case ReportKind::income:
        m_model->setAmountRows(incomeRows(report.incomeStatement));
        empty = m_model->count() == 0;
        break;
    case ReportKind::balance:
        m_model->setAmountRows(balanceRows(report.balanceSheet));
        empty = m_model->count() == 0;
        break;
    case ReportKind::trial:
        // The trial balance shows its table even without accounts.
        m_model->setTrialRows(report.trialBalance.accounts);
        break;
    }
    header->setSectionResizeMode(0, QHeaderView::Stretch);
    const int ideal = m_model->layout() == ReportTableModel::Layout::trial ? 120 : 140;
    const int minimum = m_model->layout() == ReportTableModel::Layout::trial ? 100 : 120;
    header->setMinimumSectionSize(minimum);
    // Set after every fill because the layout may have gone from 2 columns to 4. Column 0 takes
    // the remaining width, so the trial balance's three amounts at 120 reserve 360 pixels and a
    // single amount reserves 140. The user can drag these widths, but the next redraw sets them
    // again.
    for (int column = 1; column < m_model->columnCount(); ++column) {
        header->setSectionResizeMode(column, QHeaderView::Interactive);
        header->resizeSection(column, ideal);
    }
    m_tableStack->setCurrentWidget(empty ? static_cast<QWidget*>(m_empty) : m_table);

    // The footer's entries, then the flexible space.
    for (const auto& [label, amount] : m_footerLabels) {
        // At once: a group left for later would still be drawn under the new ones.
        delete label->parentWidget();
    }
    // The stored pointers refer to deleted labels now, and footerTexts would read them if they
    // stayed.
    m_footerLabels.clear();
    int position = 0;
    for (const FooterEntry& entry : footerEntries(report, m_reportKind)) {
        auto* group = new QWidget;
        auto* row = new QHBoxLayout(group);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(6);
        auto* label = new QLabel(entry.label);
        Style::apply(label, TextStyle::callout);
        Style::makeSecondary(label);
        auto* amount = new QLabel(entry.amount == 0 ? QString()
                                                    : Money::formatCurrency(entry.amount, QStringLiteral("SEK")));
        QFont amountFont = Style::font(TextStyle::callout, amount->font());
        amountFont.setWeight(QFont::DemiBold);
        amount->setFont(amountFont);
        row->addWidget(label);
        row->addWidget(amount);
        // Counting from 0 places the groups in entry order ahead of the stretch: three entries
        // take places 0, 1 and 2 and move the stretch to 3.
        m_footer->insertWidget(position++, group);
        m_footerLabels.append(std::make_pair(label, amount));
    }
}

bool ReportsView::isShowingEmptyState() const {
    // Both tests are needed: the inner stack keeps its last page while the progress or failure
    // pane covers it.
    return m_content == Content::report && m_tableStack->currentWidget() == m_empty;
}

QList<std::pair<QString, QString>> ReportsView::footerTexts() const {
    QList<std::pair<QString, QString>> texts;
    for (const auto& [label, amount] : m_footerLabels)
        texts.append(std::make_pair(label->text(), amount->text()));
    return texts;
}
