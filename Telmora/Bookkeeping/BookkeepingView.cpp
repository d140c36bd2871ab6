/*
 * Shows the bookkeeping list with its toolbar, footer, sheets and receipt popover. The view
 * model's signals lead to redraw methods that read its current state afresh, and a stack then
 * shows progress, a failure, the list or an empty page. The first unforced load waits for both a
 * business and the first showing; later ones follow a change of business id. m_activeSheet says
 * which dialog is wanted, and presentSheet() brings the open dialog in line with it. The selection
 * is kept as a transaction id so that it survives new rows.
 */
#include "Telmora/Bookkeeping/BookkeepingView.h"

#include "Telmora/Bookkeeping/BookkeepingTableModel.h"
#include "Telmora/Bookkeeping/ReceiptLinkBadge.h"
#include "Telmora/Bookkeeping/RecurringTemplatesSheet.h"
#include "Telmora/Shell/SharedViews.h"
#include "Telmora/Shell/Style.h"
#include "Telmora/Shell/Symbols.h"
#include "TelmoraCore/Domain/BookkeepingNotifications.h"
#include "TelmoraCore/Domain/L10n.h"
#include "TelmoraCore/Domain/TelmoraDate.h"

#include <QAction>
#include <QDateTime>
#include <QDialog>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QScreen>
#include <QStackedLayout>
#include <QTableView>
#include <QVBoxLayout>

namespace {

using L10n::text;

} // namespace

// redrawButtons() sets the count on each redraw, so an unchanged one returns without a repaint.
// The description is empty at zero, when no bubble is drawn either.
void BadgeToolButton::setBadgeCount(int count) {
    if (count == m_badgeCount)
        return;
    m_badgeCount = count;
    setAccessibleDescription(count > 0 ? QString::number(count) : QString());
    update();
}

// The base class paints first so that the bubble lies on top of the icon.
void BadgeToolButton::paintEvent(QPaintEvent* event) {
    QToolButton::paintEvent(event);
    if (m_badgeCount <= 0)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QFont font = Style::font(TextStyle::caption, this->font());
    font.setBold(true);
    painter.setFont(font);
    const QString label = QString::number(m_badgeCount);
    const int height = 15;
    // A label 7 pixels wide gives 7 + 8 = 15, a circle; one of 14 gives 22, a pill. The lower
    // bound keeps a narrow digit from making the bubble slimmer than it is high.
    const int width = qMax(height, painter.fontMetrics().horizontalAdvance(label) + 8);
    // The local width hides the member function, hence this->. In a button 30 wide, a bubble of 15
    // starts at 14 and leaves one pixel free at the right.
    const QRect bubble(this->width() - width - 1, 1, width, height);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Style::red());
    painter.drawRoundedRect(bubble, height / 2.0, height / 2.0);
    painter.setPen(Qt::white);
    painter.drawText(bubble, Qt::AlignCenter, label);
}

// presentSheet() compares this identity to decide whether the open dialog can stay. The template's
// id is part of it, so postings from two different templates count as different sheets.
QString BookkeepingView::ActiveSheet::id() const {
    if (kind == Kind::recurring)
        return QStringLiteral("recurring");
    return recurringTemplate ? QStringLiteral("posting-") + recurringTemplate->id : QStringLiteral("posting-new");
}

// The view model is kept by reference and must outlive the view. postingSheet is a factory for the
// posting dialog and may be empty, which presentSheet() handles.
BookkeepingView::BookkeepingView(BookkeepingViewModel& viewModel, PostingSheet postingSheet, QWidget* parent)
    : QWidget(parent), m_viewModel(viewModel), m_postingSheet(std::move(postingSheet)) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // Toolbar: New event and the recurring templates, then the search field at the trailing end.
    QHBoxLayout* tools = addListToolbar(layout);
    const NewCommand newCommand = makeNewCommand(this, text("posting.title"));
    m_newAction = newCommand.action;
    m_new = newCommand.button;
    m_recurringButton = new BadgeToolButton;
    makeToolButton(text("recurring.title"), QStringLiteral("arrow.triangle.2.circlepath"), m_recurringButton);
    tools->addWidget(m_new);
    tools->addWidget(m_recurringButton);
    tools->addStretch(1);
    m_search = makeSearchField();
    // Set before textChanged is connected, so the initial text is not sent back to the view model
    // as a new search.
    m_search->setText(m_viewModel.searchText());
    tools->addWidget(m_search);

    auto* content = new QWidget;
    m_stack = new QStackedLayout(content);
    layout->addWidget(content, 1);

    m_progress = makeProgressPane();
    m_stack->addWidget(m_progress);

    // The list: the table, a divider and the footer bar.
    m_list = new QWidget;
    auto* list = new QVBoxLayout(m_list);
    list->setContentsMargins(0, 0, 0, 0);
    list->setSpacing(0);
    m_model = new BookkeepingTableModel(this);
    m_table = new QTableView;
    // The model has to be set before the header can size its columns, and before selectionModel()
    // is connected below, because setModel() installs a new selection model.
    m_table->setModel(m_model);
    setUpListTable(m_table);
    m_table->setWordWrap(false);
    m_table->verticalHeader()->setDefaultSectionSize(28);
    QHeaderView* header = m_table->horizontalHeader();
    header->setMinimumSectionSize(60);
    // Starting widths, which the user can change by dragging. The description column is absent
    // because it stretches over what remains. If the voucher title needs 84 pixels, that wins over
    // the 70 given here.
    const std::pair<int, int> ideal[] = {
        {BookkeepingTableModel::date, 130},      {BookkeepingTableModel::counterparty, 180},
        {BookkeepingTableModel::type, 170},      {BookkeepingTableModel::direction, 110},
        {BookkeepingTableModel::amount, 130},    {BookkeepingTableModel::voucher, 70},
        {BookkeepingTableModel::receipt, 70}};
    for (const auto& [column, width] : ideal) {
        header->setSectionResizeMode(column, QHeaderView::Interactive);
        // Never narrower than the column's title.
        header->resizeSection(column, qMax(width, header->sectionSizeHint(column)));
    }
    header->setSectionResizeMode(BookkeepingTableModel::description, QHeaderView::Stretch);
    list->addWidget(m_table, 1);
    list->addWidget(makeDivider());
    auto* footer = new QHBoxLayout;
    footer->setContentsMargins(12, 8, 12, 8);
    m_footerNote = new QLabel(text("bookkeeping.note"));
    m_footerCount = new QLabel;
    for (QLabel* label : {m_footerNote, m_footerCount}) {
        Style::apply(label, TextStyle::caption);
        Style::makeSecondary(label);
    }
    footer->addWidget(m_footerNote);
    footer->addStretch(1);
    footer->addWidget(m_footerCount);
    list->addLayout(footer);
    m_stack->addWidget(m_list);

    m_empty = new EmptyState(QStringLiteral("books.vertical"), text("bookkeeping.empty"), text("bookkeeping.note"));
    m_stack->addWidget(m_empty);

    connect(m_newAction, &QAction::triggered, this, [this] {
        if (m_business)
            setActiveSheet(ActiveSheet::posting());
    });
    // The button goes through the action, so both share one handler, and a disabled action does
    // not fire.
    connect(m_new, &QToolButton::clicked, m_newAction, &QAction::trigger);
    connect(m_recurringButton, &QToolButton::clicked, this, &BookkeepingView::openTemplates);
    connect(m_search, &QLineEdit::textChanged, this, [this](const QString& value) { m_viewModel.setSearchText(value); });
    // Remembers the user's choice by id, because row numbers shift when the list is reloaded or
    // filtered. Changes made by redrawRows() itself are passed over.
    connect(m_table->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        if (m_syncingSelection)
            return;
        const QModelIndexList rows = m_table->selectionModel()->selectedRows();
        if (rows.isEmpty())
            m_selection.reset();
        else
            m_selection = m_model->rows().value(rows.first().row()).id;
    });

    connect(&m_viewModel, &BookkeepingViewModel::stateChanged, this, &BookkeepingView::redrawState);
    // Links affect the rows alone and not the choice of page, so the full redraw is not needed.
    connect(&m_viewModel, &BookkeepingViewModel::receiptLinksChanged, this, &BookkeepingView::redrawRows);
    connect(&m_viewModel, &BookkeepingViewModel::searchTextChanged, this, [this] {
        // Typed text comes back through this signal already equal. Setting it again would move the
        // cursor to the end while the user edits in the middle.
        if (m_search->text() != m_viewModel.searchText())
            m_search->setText(m_viewModel.searchText());
        redrawState();
    });
    for (auto signal : {&BookkeepingViewModel::recurringTemplatesChanged, &BookkeepingViewModel::isLoadingRecurringChanged,
                        &BookkeepingViewModel::recurringErrorChanged})
        connect(&m_viewModel, signal, this, [this] {
            redrawButtons();
            redrawTemplatesSheet();
        });

    // Any posting, receipt booking or deletion, or reversal anywhere reloads the list.
    connect(&BookkeepingNotifications::shared(), &BookkeepingNotifications::bookkeepingChanged, this,
            &BookkeepingView::reloadForced);

    // The signals report later changes only, so whatever the view model already holds is drawn
    // here.
    redrawState();
}

QWidget* BookkeepingView::contentWidget() const { return m_stack->currentWidget(); }

// Null for a row without a receipt, which has no widget over its cell, and for a row number out of
// range.
QToolButton* BookkeepingView::receiptButton(int row) const {
    return qobject_cast<QToolButton*>(m_table->indexWidget(m_model->index(row, BookkeepingTableModel::receipt)));
}

// Also null while a posting sheet is the open one.
RecurringTemplatesSheet* BookkeepingView::templatesSheet() const {
    return qobject_cast<RecurringTemplatesSheet*>(m_sheet.data());
}

ReceiptLinkBadge* BookkeepingView::receiptBadge() const {
    return m_popover ? m_popover->findChild<ReceiptLinkBadge*>() : nullptr;
}

// Only the ids are compared: new data for the same business is stored and redrawn without a load.
// Before the first showing no load starts here, since showEvent() will do it. The redraw comes
// first so that the page and buttons fit the new business at once.
void BookkeepingView::setBusiness(const std::optional<Business>& business) {
    const bool idChanged = (business ? std::optional<QString>(business->id) : std::nullopt) !=
                           (m_business ? std::optional<QString>(m_business->id) : std::nullopt);
    m_business = business;
    redrawState();
    if (idChanged && m_hasRunLoadingTask)
        loadUnforced();
}

void BookkeepingView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The flag goes up even without a business; the first load then falls to setBusiness() when
    // one arrives. Hiding and showing again does not load anew.
    if (!m_hasRunLoadingTask) {
        m_hasRunLoadingTask = true;
        loadUnforced();
    }
}

void BookkeepingView::loadUnforced() {
    if (m_business)
        m_viewModel.load(*m_business, false);
}

void BookkeepingView::reloadForced() {
    if (m_business)
        m_viewModel.load(*m_business, true);
}

// The failure page is created on demand, so Content::failure may be passed only once redrawState()
// has built it.
void BookkeepingView::showContent(Content content) {
    m_content = content;
    switch (content) {
    case Content::progress: m_stack->setCurrentWidget(m_progress); break;
    case Content::failure: m_stack->setCurrentWidget(m_failure); break;
    case Content::list: m_stack->setCurrentWidget(m_list); break;
    case Content::empty: m_stack->setCurrentWidget(m_empty); break;
    }
}

void BookkeepingView::redrawState() {
    // The rows go first because the choice between the list and the empty page below rests on the
    // model's row count. That count is taken after filtering, so a filter that leaves no rows also
    // leads to the empty page.
    redrawRows();
    const BookkeepingViewModel::State& state = m_viewModel.state();
    if (!m_business) {
        showContent(Content::progress);
    } else if (const auto* failed = std::get_if<BookkeepingViewModel::Failed>(&state)) {
        // Drawn anew for another message or another business: the retry keeps the one it was drawn for.
        if (!m_failure || static_cast<FailureView*>(m_failure)->message() != failed->message ||
            m_failure->property("businessID").toString() != m_business->id) {
            // Deletion waits for the event loop because this can run from within the old page's
            // own retry: its load() may change the state and lead back here.
            if (m_failure) {
                m_stack->removeWidget(m_failure);
                m_failure->deleteLater();
            }
            // The retry reloads the business that failed, even if another one is current by then.
            const Business failedFor = *m_business;
            m_failure = new FailureView(failed->message, [this, failedFor] { m_viewModel.load(failedFor, true); });
            m_failure->setProperty("businessID", failedFor.id);
            m_stack->addWidget(m_failure);
        }
        showContent(Content::failure);
    } else if (std::holds_alternative<BookkeepingViewModel::Loaded>(state)) {
        showContent(m_model->rowCount() == 0 ? Content::empty : Content::list);
    } else {
        showContent(Content::progress);
    }
    redrawButtons();
}

// Brings the rows, receipt buttons, count and selection in line with the view model. setRows()
// comes first because a reset discards the widgets over the cells and the table's selection, and
// both are put back afterwards.
void BookkeepingView::redrawRows() {
    const QList<BookkeepingTransaction> rows = m_viewModel.filteredTransactions();
    QList<std::optional<ReceiptLink>> links;
    QList<bool> hasReceipt;
    for (const BookkeepingTransaction& row : rows) {
        links.append(m_viewModel.receiptLink(row));
        hasReceipt.append(links.last().has_value());
    }
    m_model->setRows(rows, hasReceipt);

    for (int row = 0; row < rows.size(); ++row) {
        const QModelIndex cell = m_model->index(row, BookkeepingTableModel::receipt);
        if (!links[row]) {
            if (m_table->indexWidget(cell))
                m_table->setIndexWidget(cell, nullptr);
            continue;
        }
        const ReceiptLink link = *links[row];
        // Made anew even if the rows are unchanged: the model compares only whether a link exists,
        // while its supplier or file may have changed. The table owns the button and deletes the
        // one it replaces.
        auto* button = new QToolButton;
        button->setAutoRaise(true);
        button->setIcon(Symbols::icon(QStringLiteral("paperclip"), Symbols::Tone::secondary));
        button->setToolTip(text("bookkeeping.receipt.linked"));
        button->setAccessibleName(
            L10n::format(QStringLiteral("%@: %@"), {text("bookkeeping.receipt"), link.supplierName.value_or(link.fileName)}));
        button->setCursor(Qt::PointingHandCursor);
        // The link is captured by value because the local list ends with this method. The bare
        // button pointer holds, since the lambda runs only on that button's own signal.
        connect(button, &QToolButton::clicked, this, [this, link, button] { previewReceipt(link, button); });
        m_table->setIndexWidget(cell, button);
    }

    m_footerCount->setText(
        L10n::count(rows.size(), QStringLiteral("bookkeeping.count.one"), QStringLiteral("bookkeeping.count.many")));

    // Without the flag, clearSelection() would reach the handler and erase m_selection as soon as
    // the selected row is filtered out. With it the id is kept, and the row is selected again when
    // it returns.
    m_syncingSelection = true;
    const int selected = m_selection ? m_model->rowOf(*m_selection) : -1;
    if (selected < 0)
        m_table->clearSelection();
    else
        m_table->selectRow(selected);
    m_syncingSelection = false;
}

void BookkeepingView::redrawButtons() {
    const bool hasBusiness = m_business.has_value();
    // The action can be triggered without the button, so it is disabled along with it.
    m_newAction->setEnabled(hasBusiness);
    m_new->setEnabled(hasBusiness);
    m_recurringButton->setEnabled(hasBusiness);
    m_recurringButton->setBadgeCount(m_viewModel.dueRecurringCount());
}

// The sheet opens at once with the templates already held, and the signals from the load then
// update it. If it is already open, setActiveSheet() returns early and only the load runs.
void BookkeepingView::openTemplates() {
    if (!m_business)
        return;
    setActiveSheet(ActiveSheet::recurring());
    m_viewModel.loadRecurring(*m_business);
}

void BookkeepingView::redrawTemplatesSheet() {
    RecurringTemplatesSheet* sheet = templatesSheet();
    if (!sheet)
        return;
    // The date is passed on each redraw, so a sheet left open past midnight gets the new day with
    // the next one.
    sheet->setToday(TelmoraDate::string(QDateTime::currentDateTime()));
    sheet->setTemplates(m_viewModel.recurringTemplates());
    sheet->setLoading(m_viewModel.isLoadingRecurring());
    sheet->setError(m_viewModel.recurringError());
}

// A value of none closes the open sheet. An equal value does nothing, which is why presentSheet()
// has to reset m_activeSheet whenever a dialog finishes or cannot be made.
void BookkeepingView::setActiveSheet(const std::optional<ActiveSheet>& sheet) {
    if (sheet == m_activeSheet)
        return;
    m_activeSheet = sheet;
    presentSheet();
}

void BookkeepingView::presentSheet() {
    // A sheet of another identity goes before the new one comes.
    if (m_sheet && (!m_activeSheet || m_sheet->property("sheetID").toString() != m_activeSheet->id())) {
        // Choosing a template runs this inside the old sheet's own callback, so the dialog is only
        // hidden now and deleted later. It is disconnected first, as its finished handler must not
        // clear m_activeSheet, which already names the next sheet.
        QDialog* previous = m_sheet;
        m_sheet = nullptr;
        previous->disconnect(this);
        previous->hide();
        previous->deleteLater();
    }
    if (!m_activeSheet || m_sheet)
        return;

    QDialog* dialog = nullptr;
    if (m_activeSheet->kind == ActiveSheet::Kind::recurring) {
        dialog = new RecurringTemplatesSheet(
            m_viewModel.recurringTemplates(), TelmoraDate::string(QDateTime::currentDateTime()),
            m_viewModel.isLoadingRecurring(), m_viewModel.recurringError(),
            [this](const RecurringTemplate& recurringTemplate) {
                setActiveSheet(ActiveSheet::posting(recurringTemplate));
            },
            this);
        dialog->open();
    } else if (m_postingSheet) {
        // The factory gets no template for a new, blank posting. Unlike the templates sheet, the
        // dialog it returns is not opened here.
        dialog = m_postingSheet(m_activeSheet->recurringTemplate, this);
    }
    if (!dialog) {
        // The request is withdrawn when there is no dialog. Left in place, it would equal the next
        // identical one, and setActiveSheet() would ignore that click.
        m_activeSheet.reset();
        return;
    }
    // Stored on the dialog because m_activeSheet will already hold the new value when the two are
    // next compared.
    dialog->setProperty("sheetID", m_activeSheet->id());
    m_sheet = dialog;
    connect(dialog, &QDialog::finished, this, [this, dialog] {
        // A dialog that has been replaced must not reset the state of its successor.
        if (m_sheet != dialog)
            return;
        m_sheet = nullptr;
        m_activeSheet.reset();
        // With WA_DeleteOnClose Qt deletes the dialog on closing, so this covers only dialogs
        // without it.
        if (!dialog->testAttribute(Qt::WA_DeleteOnClose))
            dialog->deleteLater();
    });
}

void BookkeepingView::previewReceipt(const ReceiptLink& link, QWidget* anchor) {
    closeReceiptPopover();
    // Stored after the old popover is closed, because its Hide event clears this field in
    // eventFilter().
    m_previewedReceipt = link;

    auto* popover = new QFrame(this, Qt::Popup);
    popover->setFrameShape(QFrame::StyledPanel);
    popover->setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QVBoxLayout(popover);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->addWidget(new ReceiptLinkBadge(link));
    // The size has to be settled here, as the position below is worked out from the width and
    // height.
    popover->adjustSize();
    popover->installEventFilter(this);
    m_popover = popover;

    // Above the paperclip, pointing down at it; below it when there is no room above.
    const QPoint top = anchor->mapToGlobal(QPoint(anchor->width() / 2, 0));
    // With an anchor 24 by 24 at (500, 300) and a popover 200 by 80, this gives (412, 216):
    // centred on x = 512 with a gap of 4 above. If the usable screen begins at y = 230, the
    // popover moves below, to 324 + 4 = 328.
    QPoint position(top.x() - popover->width() / 2, top.y() - popover->height() - 4);
    const QScreen* screen = anchor->screen();
    if (screen && position.y() < screen->availableGeometry().top())
        position.setY(anchor->mapToGlobal(QPoint(0, anchor->height())).y() + 4);
    popover->move(position);
    popover->show();
}

void BookkeepingView::closeReceiptPopover() {
    // close() and not hide(), since WA_DeleteOnClose takes effect on closing.
    if (m_popover)
        m_popover->close();
}

// Hide arrives whether the user clicks outside or closeReceiptPopover() closes the popover, so the
// previewed receipt is cleared in one place. The event is passed on and not consumed.
bool BookkeepingView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_popover && event->type() == QEvent::Hide)
        m_previewedReceipt.reset();
    return QWidget::eventFilter(watched, event);
}
