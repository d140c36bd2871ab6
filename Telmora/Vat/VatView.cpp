/*
 * Shows a VAT return under a header with pickers for period type and period and the net amount to
 * pay or get back. The view model holds the chosen type, period, result and error, and this widget
 * keeps only the current business and the widgets it has built. A pick in the header starts a
 * coroutine on the view model, whose signals then bring syncPickers to refill the lists and redraw
 * to choose between progress, failure and return. While a return loads, redraw also starts a panel
 * for the same period, which buildReturn takes over once the result is there.
 */
#include "Telmora/Vat/VatView.h"

#include "Telmora/Shell/SharedViews.h"
#include "Telmora/Shell/Style.h"
#include "Telmora/Vat/VatPeriodViews.h"
#include "TelmoraCore/Domain/BookkeepingNotifications.h"
#include "TelmoraCore/Domain/L10n.h"
#include "TelmoraCore/Domain/Money.h"
#include "TelmoraCore/Vat/VatBoxes.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QStackedLayout>
#include <QVBoxLayout>

#include <cmath>

namespace {

using L10n::text;

// The view model outlives every screen, so these need no guard.
QCoro::Task<void> loadReturn(ReportsViewModel* viewModel, Business business) { co_await viewModel->load(business); }
// The business is taken by value because the coroutine outlives the call: callers drop the
// returned task, which runs on, and m_business may change while it waits.
QCoro::Task<void> loadStaleReturn(ReportsViewModel* viewModel, Business business) {
    co_await viewModel->loadIfStale(business);
}
QCoro::Task<void> chooseType(ReportsViewModel* viewModel, VatPeriodType type, Business business) {
    co_await viewModel->selectVatPeriodType(type, business);
}
QCoro::Task<void> choosePeriod(ReportsViewModel* viewModel, VatPeriodDescriptor period, Business business) {
    co_await viewModel->selectVatPeriod(period, business);
}

// A picker with its label, 200 wide together.
QWidget* labelled(const QString& label, QComboBox* picker) {
    auto* box = new QWidget;
    box->setFixedWidth(200);
    auto* layout = new QHBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    layout->addWidget(new QLabel(label));
    layout->addWidget(picker, 1);
    return box;
}

// Builds one line with the amount pushed to the right edge by a stretch. An empty label adds no
// middle column, which is how the EU sales rows use it.
QWidget* amountRow(const QString& leading, const QString& label, double amount, bool monospaceLeading) {
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* first = new QLabel(leading);
    if (monospaceLeading) {
        QFont mono = Style::font(TextStyle::caption);
        mono.setFamily(QStringLiteral("monospace"));
        mono.setStyleHint(QFont::Monospace);
        first->setFont(mono);
        // A fixed width makes the labels of successive rows start at the same x position.
        first->setFixedWidth(28);
    } else {
        Style::apply(first, TextStyle::callout);
    }
    Style::makeSecondary(first);
    layout->addWidget(first);
    if (!label.isEmpty()) {
        auto* name = new QLabel(label);
        Style::apply(name, TextStyle::callout);
        layout->addWidget(name);
    }
    layout->addStretch(1);
    auto* value = new QLabel(Money::formatCurrency(amount, QStringLiteral("SEK")));
    value->setObjectName(QStringLiteral("vat.amount"));
    Style::apply(value, TextStyle::callout);
    layout->addWidget(value);
    return row;
}

} // namespace

VatView::VatView(ReportsViewModel& viewModel, PanelFactory makePanel, QWidget* parent)
    : QWidget(parent), m_viewModel(viewModel), m_makePanel(std::move(makePanel)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* header = new QWidget;
    auto* headerLayout = new QHBoxLayout(header);
    headerLayout->setContentsMargins(14, 14, 14, 14);
    headerLayout->setSpacing(12);
    m_typePicker = new QComboBox;
    m_typePicker->setObjectName(QStringLiteral("vat.periodType"));
    m_periodPicker = new QComboBox;
    m_periodPicker->setObjectName(QStringLiteral("common.period"));
    headerLayout->addWidget(labelled(text("vat.periodType"), m_typePicker));
    headerLayout->addWidget(labelled(text("common.period"), m_periodPicker));
    headerLayout->addStretch(1);
    m_direction = new QLabel;
    m_direction->setObjectName(QStringLiteral("vat.direction"));
    Style::makeSecondary(m_direction);
    m_amount = new QLabel;
    m_amount->setObjectName(QStringLiteral("vat.netAmount"));
    Style::apply(m_amount, TextStyle::headline);
    headerLayout->addWidget(m_direction);
    headerLayout->addWidget(m_amount);
    layout->addWidget(header);
    layout->addWidget(makeDivider());

    auto* body = new QWidget;
    // Progress and scroll pages are in the stack from the start, while a failure page is added by
    // redraw when an error comes.
    m_stack = new QStackedLayout(body);
    m_progress = makeProgressPane();
    m_stack->addWidget(m_progress);
    m_scroll = new QScrollArea;
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_stack->addWidget(m_scroll);
    layout->addWidget(body, 1);

    connect(m_typePicker, &QComboBox::activated, this, [this](int row) {
        // syncPickers stored the enum's integer value with each item, so the type does not depend
        // on the row order.
        const auto type = static_cast<VatPeriodType>(m_typePicker->itemData(row).toInt());
        // Without a business nothing can be loaded, so refilling puts the picker back to the type
        // the view model still holds.
        if (!m_business) {
            syncPickers();
            return;
        }
        chooseType(&m_viewModel, type, *m_business);
    });
    connect(m_periodPicker, &QComboBox::activated, this, [this](int row) {
        // Rows match this list by position because syncPickers adds one item per option in the
        // same order. The list is read again at the pick, so the range check covers one that has
        // become shorter: with 4 periods, rows 0 to 3 are accepted and row 4 only refills the
        // picker.
        const QList<VatPeriodDescriptor> periods = m_viewModel.vatPeriodOptions();
        if (!m_business || row < 0 || row >= periods.size()) {
            syncPickers();
            return;
        }
        choosePeriod(&m_viewModel, periods[row], *m_business);
    });
    connect(&m_viewModel, &ReportsViewModel::vatPeriodTypeChanged, this, &VatView::syncPickers);
    connect(&m_viewModel, &ReportsViewModel::vatPeriodChanged, this, &VatView::syncPickers);
    connect(&m_viewModel, &ReportsViewModel::vatPeriodsChanged, this, &VatView::syncPickers);
    connect(&m_viewModel, &ReportsViewModel::stateChanged, this, &VatView::redraw);
    // A bookkeeping change goes to the unconditional load, past the key check in runTask, which
    // would see the same business and do nothing.
    connect(&BookkeepingNotifications::shared(), &BookkeepingNotifications::bookkeepingChanged, this, &VatView::reload);

    // The signals report only later changes, so the first state is drawn by hand.
    syncPickers();
    redraw();
}

void VatView::setBusiness(const std::optional<Business>& business) {
    m_business = business;
    // A hidden view only remembers the business, and showEvent starts the load when it appears.
    if (isVisible())
        runTask();
}

void VatView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    runTask();
}

void VatView::runTask() {
    // No business gives an empty key. If a visible view goes from business "a" to none and back to
    // "a", the key changes twice and the second change asks for a load again.
    const QString key = m_business ? m_business->id : QString();
    if (m_lastTask == key)
        return;
    m_lastTask = key;
    // What is held may be another business's, or older than a change made elsewhere.
    if (m_business)
        loadStaleReturn(&m_viewModel, *m_business);
}

void VatView::reload() {
    if (m_business)
        loadReturn(&m_viewModel, *m_business);
}

// Rebuilds both lists from the view model and selects its current type and period. Qt emits
// activated only for a user's choice, so refilling here starts no load.
void VatView::syncPickers() {
    if (m_syncing)
        return;
    m_syncing = true;
    m_typePicker->clear();
    for (VatPeriodType type : allCases<VatPeriodType>()) {
        m_typePicker->addItem(VatPeriodTypes::label(type), static_cast<int>(type));
        if (type == m_viewModel.vatPeriodType())
            m_typePicker->setCurrentIndex(m_typePicker->count() - 1);
    }
    m_periodPicker->clear();
    for (const VatPeriodDescriptor& period : m_viewModel.vatPeriodOptions()) {
        m_periodPicker->addItem(period.label);
        if (period == m_viewModel.vatPeriod())
            m_periodPicker->setCurrentIndex(m_periodPicker->count() - 1);
    }
    m_syncing = false;
}

QString VatView::content() const {
    if (m_stack->currentWidget() == m_scroll)
        return QStringLiteral("return");
    // Failure is found by elimination, since it is the only other page put in the stack.
    return m_stack->currentWidget() == m_progress ? QStringLiteral("progress") : QStringLiteral("failure");
}

QWidget* VatView::contentWidget() const { return m_stack->currentWidget(); }

void VatView::redraw() {
    const std::optional<VatReturnResult> result = m_viewModel.vatResult();
    m_direction->setVisible(result.has_value());
    m_amount->setVisible(result.has_value());
    if (result) {
        // The sign goes into the wording and the amount is shown without it: -1250 gives the
        // refund text with 1250, and 0 counts as payable.
        m_direction->setText(result->netVat >= 0 ? text("vat.payable") : text("vat.refund"));
        m_amount->setText(Money::formatCurrency(std::abs(result->netVat), QStringLiteral("SEK")));
    }

    // The return and its panel leave whenever the state does; a new panel comes with the next.
    if (QWidget* old = m_scroll->takeWidget()) {
        // takeWidget hands ownership back, so the page must be deleted here. The panel is a child
        // of that page and goes with it, which is why m_panel is cleared next.
        old->hide();
        old->deleteLater();
    }
    m_panel = nullptr;

    // An error is tested before the result, so the failure page wins even if a result is held.
    if (const std::optional<QString> message = m_viewModel.errorMessage()) {
        dropNextPanel();
        if (m_failure) {
            m_stack->removeWidget(m_failure);
            // Deletion waits for the event loop, so a redraw reached from the old page's own retry
            // callback does not destroy it while that callback is running.
            m_failure->deleteLater();
        }
        m_failure = new FailureView(*message, [this] { reload(); });
        m_stack->addWidget(m_failure);
        m_stack->setCurrentWidget(m_failure);
        return;
    }
    if (!result) {
        // The panel's reads go out with the return's, which they share, not after them.
        dropNextPanel();
        // Progress is also the page shown when nothing is loading, for example before a business
        // is set, and then no panel is made.
        if (m_viewModel.isLoading() && m_business) {
            m_nextPanel = m_makePanel(m_viewModel.vatPeriod());
            // The view owns the waiting panel until buildReturn places it in the page, so it is
            // not leaked if the view is destroyed first.
            m_nextPanel->setParent(this);
            m_nextPanel->load();
        }
        m_stack->setCurrentWidget(m_progress);
        return;
    }
    m_scroll->setWidget(buildReturn(*result));
    m_stack->setCurrentWidget(m_scroll);
}

// Discards a panel that was started early but not placed in a page. Clearing the pointer at once
// keeps buildReturn from picking up one already due for deletion.
void VatView::dropNextPanel() {
    if (m_nextPanel)
        m_nextPanel->deleteLater();
    m_nextPanel = nullptr;
}

QWidget* VatView::buildReturn(const VatReturnResult& result) {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(18, 18, 18, 18);
    layout->setSpacing(18);

    // The early panel is used only if it still describes the selected period. Otherwise it is
    // dropped and a new one is made, which loads when shown.
    if (m_nextPanel && m_nextPanel->descriptor() == m_viewModel.vatPeriod()) {
        m_panel = m_nextPanel;
        // The page owns the panel from here, so the pointer is cleared to keep a later
        // dropNextPanel from deleting it.
        m_nextPanel = nullptr;
    } else {
        dropNextPanel();
        m_panel = m_makePanel(m_viewModel.vatPeriod());
    }
    layout->addWidget(m_panel);

    for (const VatBoxSection& section : VatBoxes::sections()) {
        auto* block = new QWidget;
        block->setObjectName(QStringLiteral("vat.section.") + section.id);
        auto* blockLayout = new QVBoxLayout(block);
        blockLayout->setContentsMargins(0, 0, 0, 0);
        blockLayout->setSpacing(6);
        auto* title = new QLabel(section.title);
        Style::apply(title, TextStyle::headline);
        blockLayout->addWidget(title);
        // These two sections ask for all their boxes, while the others leave the choice to
        // visibleBoxes. A section keeps its title even if no box is returned.
        const bool showAll = section.id == QLatin1String("net") || section.id == QLatin1String("input_vat");
        for (const VatBoxResult& box : result.visibleBoxes(section, showAll))
            blockLayout->addWidget(amountRow(box.box, box.label, box.amount, true));
        layout->addWidget(block);
    }

    if (!result.euSales.isEmpty()) {
        auto* block = new QWidget;
        block->setObjectName(QStringLiteral("vat.euSales"));
        auto* blockLayout = new QVBoxLayout(block);
        blockLayout->setContentsMargins(0, 0, 0, 0);
        blockLayout->setSpacing(6);
        auto* title = new QLabel(text("vat.euSales"));
        Style::apply(title, TextStyle::headline);
        blockLayout->addWidget(title);
        for (const VatReturnResult::EUSale& sale : result.euSales)
            blockLayout->addWidget(amountRow(sale.profileCode, QString(), sale.amount, false));
        layout->addWidget(block);
    }

    auto* explanation = new QLabel(text("vat.explanation"));
    explanation->setWordWrap(true);
    Style::apply(explanation, TextStyle::caption);
    Style::makeSecondary(explanation);
    layout->addWidget(explanation);
    // The scroll area stretches the page to the viewport, and this takes up the spare height so
    // that a short return stays at the top.
    layout->addStretch(1);
    return page;
}
