/*
 * Shows the voucher list beside the selected voucher's detail, with a sheet to confirm a reversal.
 * The outer screen waits for its first show to create the view model and the content, then starts
 * a load when the business id changes. The content passes searches, selections and clicks to the
 * view model and redraws from the view model's signals, so what it shows follows that state and
 * not the order of the clicks. It keeps the sort order, the typed reason and the open sheet
 * itself. A bookkeeping change reloads the list first and then the detail.
 */
#include "Telmora/Vouchers/VouchersView.h"

#include "Telmora/Customers/ErrorMessageRow.h"
#include "Telmora/Shell/AppEnvironment.h"
#include "Telmora/Shell/SharedViews.h"
#include "Telmora/Shell/Style.h"
#include "Telmora/Shell/Symbols.h"
#include "Telmora/Vouchers/VoucherDetailPane.h"
#include "TelmoraCore/Domain/BookkeepingNotifications.h"
#include "TelmoraCore/Domain/L10n.h"
#include "TelmoraCore/Domain/TelmoraDate.h"

#include <QDateTime>
#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSplitter>
#include <QStackedLayout>
#include <QTableView>
#include <QVBoxLayout>

namespace {

using L10n::vouchersText;

// The list and then the detail of the business current when this runs; nothing without one.
QCoro::Task<void> reloadListAndDetail(QPointer<VouchersViewModel> viewModel, QPointer<AppModel> model) {
    // The guarded pointers are parameters taken by value, so they live in the coroutine's frame
    // and turn null if their object is destroyed while it waits.
    if (!viewModel || !model || !model->business())
        co_return;
    // A copy, so the id stays valid if the current business changes during the load.
    const QString businessID = model->business()->id;
    co_await viewModel->load(businessID);
    // Tested again because the view model may have been destroyed while the list was loading.
    if (viewModel)
        co_await viewModel->loadDetail();
}

// A coroutine of its own, so that a signal handler, which cannot wait, can start it and return.
QCoro::Task<void> endExpiredSession(QPointer<AppModel> model) {
    if (model)
        co_await model->handleSessionExpired();
}

} // namespace

// --- Reversal sheet ---------------------------------------------------------------------------

VoucherReversalSheet::VoucherReversalSheet(const QString& numberText, QWidget* parent) : QDialog(parent) {
    // Blocks the window it belongs to, not the whole application. The width is fixed and the
    // height follows the content.
    setWindowModality(Qt::WindowModal);
    setWindowTitle(vouchersText("vouchers.reverse.confirm"));
    setFixedWidth(440);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(14);

    m_title = new QLabel(L10n::fill(vouchersText("vouchers.reverse.title"), {numberText}));
    Style::apply(m_title, TextStyle::headline);
    layout->addWidget(m_title);

    auto* message = new QLabel(vouchersText("vouchers.reverse.message"));
    message->setWordWrap(true);
    Style::makeSecondary(message);
    layout->addWidget(message);

    m_reason = new QLineEdit;
    m_reason->setPlaceholderText(vouchersText("vouchers.reverse.reason"));
    m_reason->setAccessibleName(vouchersText("vouchers.reverse.reason"));
    layout->addWidget(m_reason);

    m_errorRow = new ErrorMessageRow;
    m_error = m_errorRow->label();
    layout->addWidget(m_errorRow);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_cancel = new QPushButton(L10n::string(QStringLiteral("common.cancel")));
    // Without this, a push button in a dialog becomes the default when it gets the focus; confirm
    // is to remain the one that Enter presses.
    m_cancel->setAutoDefault(false);
    m_confirm = new QPushButton(vouchersText("vouchers.reverse.confirm"));
    m_confirm->setDefault(true);
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_confirm);
    layout->addLayout(buttons);

    // Neither button closes the sheet. Both only report the wish, since a reversal can fail and
    // the sheet then has to stay.
    connect(m_cancel, &QPushButton::clicked, this, &VoucherReversalSheet::cancelRequested);
    connect(m_confirm, &QPushButton::clicked, this, &VoucherReversalSheet::confirmRequested);
}

// The row's height changes with the message, so the sheet is fitted again each time.
void VoucherReversalSheet::setError(const std::optional<QString>& message) {
    m_errorRow->setMessage(message);
    adjustSize();
}

// Blocks a second confirmation while one is running; the cancel button stays enabled.
void VoucherReversalSheet::setReversing(bool reversing) { m_confirm->setEnabled(!reversing); }

// Escape and the window's close run cancel; the screen decides whether the sheet goes.
void VoucherReversalSheet::reject() { emit cancelRequested(); }

// --- Screen -----------------------------------------------------------------------------------

VouchersView::VouchersView(AppEnvironment& environment, std::shared_ptr<VoucherProviding> repository, QWidget* parent)
    : QWidget(parent), m_environment(environment), m_repository(std::move(repository)) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    m_stack = new QStackedLayout(this);
    // Stands in until the first show creates the content.
    m_stack->addWidget(makeProgressPane());
    AppModel* model = &m_environment.model();
    // A change before the first show is ignored, because startUp() uses the view model, which does
    // not exist until then. The first show calls startUp() itself and picks up the business
    // current at that time.
    connect(model, &AppModel::businessChanged, this, [this] {
        if (m_started)
            startUp();
    });
}

VouchersView::~VouchersView() {
    // The content observes the view model: it goes first.
    delete m_content;
}

// Qt sends this on every show, but the set-up below runs for the first one only.
void VouchersView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (m_started)
        return;
    m_started = true;
    if (!m_viewModel) {
        // A repository given to the constructor is kept; the live one is made only when none was
        // given.
        if (!m_repository)
            m_repository = std::make_shared<LiveVoucherRepository>(m_environment.rest());
        m_viewModel = std::make_unique<VouchersViewModel>(m_repository);
        m_environment.model().hearAnswersOf(m_viewModel.get(), &VouchersViewModel::listStateChanged,
                                            [](const VouchersViewModel& model) {
                                                return std::holds_alternative<VouchersViewModel::ListLoaded>(
                                                    model.listState());
                                            });
        // The content holds a reference to the view model, so it can only be built after it.
        m_content = new VouchersContent(m_environment, *m_viewModel);
        m_stack->addWidget(m_content);
        m_stack->setCurrentWidget(m_content);
    }
    startUp();
}

// Runs at the first show and on later business changes, and loads only when the id differs from
// the last one handled. Going from business A to none records none and loads nothing; going back
// to A then loads again.
void VouchersView::startUp() {
    const std::optional<Business>& business = m_environment.model().business();
    const std::optional<QString> id = business ? std::optional<QString>(business->id) : std::nullopt;
    if (id == m_startedFor)
        return;
    m_startedFor = id;
    if (id)
        m_viewModel->load(*id);
}

// --- Content ----------------------------------------------------------------------------------

VouchersContent::VouchersContent(AppEnvironment& environment, VouchersViewModel& viewModel, QWidget* parent)
    : QWidget(parent), m_environment(environment), m_viewModel(viewModel) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // Toolbar: the search field at the trailing end.
    QHBoxLayout* tools = addListToolbar(layout);
    tools->addStretch(1);
    m_search = makeSearchField();
    m_search->setPlaceholderText(vouchersText("vouchers.search"));
    m_search->setAccessibleName(vouchersText("vouchers.search"));
    // Filled before the text signal is connected, so the initial text is not sent back as a new
    // query.
    m_search->setText(m_viewModel.query());
    tools->addWidget(m_search);

    m_splitter = new QSplitter(Qt::Horizontal);
    // Neither pane can be dragged shut; they stop at their minimum widths of 420 and 380.
    m_splitter->setChildrenCollapsible(false);
    layout->addWidget(m_splitter, 1);

    // List pane.
    auto* listPane = new QWidget;
    listPane->setMinimumWidth(420);
    // Holds the progress, empty and list pages from the start. The failure page is added by
    // redrawList() when there is a message to show.
    m_listStack = new QStackedLayout(listPane);
    m_listProgress = makeProgressPane();
    m_listStack->addWidget(m_listProgress);
    m_empty = new EmptyState(QStringLiteral("list.number"), vouchersText("vouchers.empty.title"), vouchersText("vouchers.empty.message"));
    m_listStack->addWidget(m_empty);

    m_list = new QWidget;
    auto* list = new QVBoxLayout(m_list);
    list->setContentsMargins(0, 0, 0, 0);
    list->setSpacing(0);
    m_model = new VoucherTableModel(this);
    m_table = new QTableView;
    // Has to come before the header and selection code below: the header has no sections without a
    // model, and setting a model gives the table a new selection model.
    m_table->setModel(m_model);
    setUpListTable(m_table);
    m_table->setWordWrap(false);
    m_table->setTextElideMode(Qt::ElideRight);
    m_table->verticalHeader()->setDefaultSectionSize(26);
    // The view does not take ownership of a delegate, so the table is made its parent.
    m_table->setItemDelegateForColumn(VoucherTableModel::status, new VoucherKindDelegate(m_table));
    QHeaderView* header = m_table->horizontalHeader();
    header->setMinimumSectionSize(44);
    header->setSectionsClickable(true);
    header->setSortIndicatorShown(true);
    // Places the arrow only; the rows get their order from m_sortOrder in redrawRows().
    header->setSortIndicator(VoucherTableModel::date, Qt::DescendingOrder);
    const std::pair<int, int> ideal[] = {{VoucherTableModel::number, 56},
                                         {VoucherTableModel::date, 130},
                                         {VoucherTableModel::amount, 120},
                                         {VoucherTableModel::status, 80}};
    for (const auto& [column, width] : ideal) {
        header->setSectionResizeMode(column, QHeaderView::Interactive);
        // The listed width is a minimum wish: a column set to 56 whose heading needs 70 gets 70,
        // so no heading starts out cut off.
        header->resizeSection(column, qMax(width, header->sectionSizeHint(column)));
    }
    header->setSectionResizeMode(VoucherTableModel::description, QHeaderView::Stretch);
    list->addWidget(m_table, 1);
    // Lies over the table's viewport outside any layout, so its geometry is set by hand in
    // eventFilter() and redrawRows().
    m_noMatch = new QLabel(vouchersText("vouchers.noMatch"), m_table->viewport());
    m_noMatch->setAlignment(Qt::AlignCenter);
    Style::makeSecondary(m_noMatch);
    m_noMatch->hide();
    m_table->viewport()->installEventFilter(this);
    list->addWidget(makeDivider());
    auto* footer = new QHBoxLayout;
    footer->setContentsMargins(12, 7, 12, 7);
    m_count = new QLabel;
    Style::apply(m_count, TextStyle::caption);
    Style::makeSecondary(m_count);
    m_loadMore = new QPushButton(vouchersText("vouchers.loadMore"));
    m_loadMore->setFont(Style::font(TextStyle::callout, m_loadMore->font()));
    m_loadMore->hide();
    footer->addWidget(m_count);
    footer->addStretch(1);
    footer->addWidget(m_loadMore);
    list->addLayout(footer);
    m_listStack->addWidget(m_list);
    m_splitter->addWidget(listPane);

    // Detail pane.
    auto* detailPane = new QWidget;
    detailPane->setMinimumWidth(380);
    m_detailStack = new QStackedLayout(detailPane);
    m_detailNone = new EmptyState(QStringLiteral("doc.text.magnifyingglass"), vouchersText("vouchers.select"));
    m_detailStack->addWidget(m_detailNone);
    m_detailProgress = makeProgressPane();
    m_detailStack->addWidget(m_detailProgress);
    m_splitter->addWidget(detailPane);
    m_splitter->setStretchFactor(0, 3);
    m_splitter->setStretchFactor(1, 2);
    m_splitter->setSizes({560, 420});

    connect(m_search, &QLineEdit::textChanged, this, [this](const QString& value) { m_viewModel.setQuery(value); });
    connect(header, &QHeaderView::sectionClicked, this, &VouchersContent::headerClicked);
    connect(m_table->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        // Selections made by syncSelection() come from the view model and must not be sent back to
        // it.
        if (m_syncingSelection)
            return;
        const QModelIndexList rows = m_table->selectionModel()->selectedRows();
        // An emptied selection is not passed on, so the view model keeps its choice when the table
        // merely has no row for it.
        if (!rows.isEmpty())
            m_viewModel.setSelection(m_model->rows().value(rows.first().row()).id);
    });
    connect(m_loadMore, &QPushButton::clicked, this, [this] { m_viewModel.loadMore(); });

    connect(&m_viewModel, &VouchersViewModel::listStateChanged, this, &VouchersContent::redrawList);
    connect(&m_viewModel, &VouchersViewModel::vouchersChanged, this, &VouchersContent::redrawList);
    connect(&m_viewModel, &VouchersViewModel::canLoadMoreChanged, this, &VouchersContent::redrawList);
    connect(&m_viewModel, &VouchersViewModel::queryChanged, this, [this] {
        // While the user types, the field already holds the new query. Setting it again would move
        // the cursor to the end.
        if (m_search->text() != m_viewModel.query())
            m_search->setText(m_viewModel.query());
        redrawList();
    });
    connect(&m_viewModel, &VouchersViewModel::selectionChanged, this, &VouchersContent::syncSelection);
    // The sheet is redrawn as well, since what it shows depends on whether a detail is loaded.
    connect(&m_viewModel, &VouchersViewModel::detailStateChanged, this, [this] {
        redrawDetail();
        redrawSheet();
    });
    connect(&m_viewModel, &VouchersViewModel::isReversingChanged, this, &VouchersContent::redrawSheet);
    connect(&m_viewModel, &VouchersViewModel::reverseErrorChanged, this, &VouchersContent::redrawSheet);
    connect(&m_viewModel, &VouchersViewModel::sessionExpiredChanged, this, [this] {
        // Reacts to the flag being set, not to its being cleared.
        if (m_viewModel.sessionExpired())
            endExpiredSession(QPointer<AppModel>(&m_environment.model()));
    });
    // Any posting, receipt booking or deletion, or reversal anywhere reloads the list and detail.
    connect(&BookkeepingNotifications::shared(), &BookkeepingNotifications::bookkeepingChanged, this,
            &VouchersContent::reloadBusiness);

    // The signals report changes only, so the state the view model already has is drawn once here.
    redrawList();
    redrawDetail();
}

QWidget* VouchersContent::listWidget() const { return m_listStack->currentWidget(); }
QWidget* VouchersContent::detailWidget() const { return m_detailStack->currentWidget(); }
// Null before the first detail has loaded. Afterwards it can be a pane that is not the current
// page, because redrawDetail() keeps the last one while it shows progress or a failure.
VoucherDetailPane* VouchersContent::detailPane() const { return qobject_cast<VoucherDetailPane*>(m_detailPane); }

// Keeps the "no match" text as large as the viewport and lets the event go on to the table.
bool VouchersContent::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_table->viewport() && event->type() == QEvent::Resize)
        m_noMatch->setGeometry(m_table->viewport()->rect());
    return QWidget::eventFilter(watched, event);
}

void VouchersContent::reloadBusiness() {
    // The returned task is dropped on purpose: a QCoro task starts at once and runs on without its
    // handle.
    reloadListAndDetail(QPointer<VouchersViewModel>(&m_viewModel), QPointer<AppModel>(&m_environment.model()));
}

// A click on the first key's column flips its direction; another column moves to the front,
// ascending. From date descending, clicking amount gives amount ascending then date descending;
// clicking amount again turns it descending; clicking date gives date ascending then amount
// descending. The status column adds no key.
void VouchersContent::headerClicked(int column) {
    if (column != VoucherTableModel::status && column >= 0 && column < VoucherTableModel::columnCount_) {
        const auto key = static_cast<VoucherTableModel::Column>(column);
        if (!m_sortOrder.isEmpty() && m_sortOrder.first().column == key) {
            m_sortOrder.first().order =
                m_sortOrder.first().order == Qt::AscendingOrder ? Qt::DescendingOrder : Qt::AscendingOrder;
        } else {
            // Takes out the column's older entry, so that a column appears at most once among the
            // keys.
            m_sortOrder.removeIf([key](const VoucherTableModel::SortKey& existing) { return existing.column == key; });
            m_sortOrder.prepend({key, Qt::AscendingOrder});
        }
    }
    // The header flips its own indicator on a click; it shows the first key instead.
    if (!m_sortOrder.isEmpty())
        m_table->horizontalHeader()->setSortIndicator(m_sortOrder.first().column, m_sortOrder.first().order);
    redrawRows();
}

// The failure page must already exist when it is asked for; redrawList() creates it before
// calling.
void VouchersContent::showList(ListContent content) {
    m_listContent = content;
    switch (content) {
    case ListContent::progress: m_listStack->setCurrentWidget(m_listProgress); break;
    case ListContent::failure: m_listStack->setCurrentWidget(m_listFailure); break;
    case ListContent::empty: m_listStack->setCurrentWidget(m_empty); break;
    case ListContent::list: m_listStack->setCurrentWidget(m_list); break;
    }
}

// Redraws from the view model's whole state, so it can serve several signals in whatever order
// they arrive. The rows are brought up to date first, whichever page is shown afterwards.
void VouchersContent::redrawList() {
    redrawRows();
    const VouchersViewModel::ListState& state = m_viewModel.listState();
    if (const auto* failed = std::get_if<VouchersViewModel::ListFailed>(&state)) {
        // The failure view is kept while its message stays the same. The cast holds because only a
        // FailureView is ever stored in this member.
        if (!m_listFailure || static_cast<FailureView*>(m_listFailure)->message() != failed->message) {
            if (m_listFailure) {
                m_listStack->removeWidget(m_listFailure);
                // Deleted later and not at once, because the view's own retry callback may be what
                // led here.
                m_listFailure->deleteLater();
            }
            m_listFailure = new FailureView(failed->message, [this] { reloadBusiness(); });
            m_listStack->addWidget(m_listFailure);
        }
        showList(ListContent::failure);
    } else if (std::holds_alternative<VouchersViewModel::ListLoaded>(state)) {
        // Looks at the unfiltered vouchers. A search without hits therefore stays on the list
        // page, with its search result text, and the empty page is left for a business without
        // vouchers.
        showList(m_viewModel.vouchers().isEmpty() ? ListContent::empty : ListContent::list);
    } else {
        showList(ListContent::progress);
    }
    m_loadMore->setVisible(m_viewModel.canLoadMore());
}

void VouchersContent::redrawRows() {
    const QList<VoucherListItem> filtered = m_viewModel.filteredVouchers();
    m_model->setRows(filtered, m_sortOrder);
    // Counts the rows that pass the search, not everything that has been loaded.
    m_count->setText(L10n::count(filtered.size(), QStringLiteral("vouchers.count.one"),
                                 QStringLiteral("vouchers.count.many"), QStringLiteral("Vouchers")));
    m_noMatch->setVisible(filtered.isEmpty());
    m_noMatch->setGeometry(m_table->viewport()->rect());
    // Comes after setRows(), since a reset drops the table's selection and new sorting can move
    // the selected voucher to another row.
    syncSelection();
}

// Brings the table in line with the view model's selection. The flag is set around the whole
// change so that the selection handler ignores it.
void VouchersContent::syncSelection() {
    m_syncingSelection = true;
    const std::optional<QString>& selection = m_viewModel.selection();
    const int row = selection ? m_model->rowOf(*selection) : -1;
    // Covers both no selection and a selected voucher that the search hides. Only the table is
    // cleared; the view model keeps the id, so the row is selected again once it reappears.
    if (row < 0)
        m_table->clearSelection();
    else if (m_table->selectionModel()->selectedRows().value(0).row() != row ||
             m_table->selectionModel()->selectedRows().isEmpty())
        m_table->selectRow(row);
    m_syncingSelection = false;
}

// As with the list, the failure and detail pages must have been created by redrawDetail() before
// they are shown.
void VouchersContent::showDetail(DetailContent content) {
    m_detailContent = content;
    switch (content) {
    case DetailContent::none: m_detailStack->setCurrentWidget(m_detailNone); break;
    case DetailContent::progress: m_detailStack->setCurrentWidget(m_detailProgress); break;
    case DetailContent::failure: m_detailStack->setCurrentWidget(m_detailFailure); break;
    case DetailContent::detail: m_detailStack->setCurrentWidget(m_detailPane); break;
    }
}

void VouchersContent::redrawDetail() {
    const VouchersViewModel::DetailState& state = m_viewModel.detailState();
    // Swaps a page of the detail stack and updates the member passed in as `slot`. The old page is
    // deleted later because a click inside it, on a voucher link or on retry, may still be
    // running.
    auto replace = [this](QWidget*& slot, QWidget* next) {
        if (slot) {
            m_detailStack->removeWidget(slot);
            slot->deleteLater();
        }
        slot = next;
        m_detailStack->addWidget(next);
    };
    if (const auto* loaded = std::get_if<VouchersViewModel::DetailLoaded>(&state)) {
        // An equal detail keeps the existing pane, so a reload that changed nothing does not throw
        // away the scroll position.
        if (!detailPane() || !(detailPane()->detail() == loaded->detail)) {
            replace(m_detailPane,
                    new VoucherDetailPane(
                        loaded->detail, [this](const QString& id) { m_viewModel.setSelection(id); },
                        [this] { openReversal(); }));
        }
        showDetail(DetailContent::detail);
    } else if (const auto* failed = std::get_if<VouchersViewModel::DetailFailed>(&state)) {
        if (!m_detailFailure || static_cast<FailureView*>(m_detailFailure)->message() != failed->message)
            replace(m_detailFailure, new FailureView(failed->message, [this] { m_viewModel.loadDetail(); }));
        showDetail(DetailContent::failure);
    } else if (std::holds_alternative<VouchersViewModel::DetailLoading>(state)) {
        showDetail(DetailContent::progress);
    } else {
        showDetail(DetailContent::none);
    }
}

// Reason and error are cleared before the sheet is made, because the sheet takes both over when it
// opens; text from an earlier attempt would show up otherwise.
void VouchersContent::openReversal() {
    m_reason.clear();
    m_viewModel.setReverseError(std::nullopt);
    setConfirmingReverse(true);
}

// Opens or closes the sheet, and does nothing when it is already in the wanted state. The flag and
// m_sheet change together here.
void VouchersContent::setConfirmingReverse(bool confirming) {
    if (confirming == m_isConfirmingReverse)
        return;
    m_isConfirmingReverse = confirming;
    if (!confirming) {
        if (m_sheet) {
            VoucherReversalSheet* sheet = m_sheet;
            // Cleared before the sheet is hidden, so that a redrawSheet() during closing finds
            // nothing to work on. The sheet is deleted later because its own cancel signal may
            // have led here.
            m_sheet = nullptr;
            sheet->disconnect(this);
            sheet->hide();
            sheet->deleteLater();
        }
        return;
    }
    const auto* loaded = std::get_if<VouchersViewModel::DetailLoaded>(&m_viewModel.detailState());
    const QString numberText =
        loaded ? voucherNumberText(loaded->detail.voucher.voucherSeries, loaded->detail.voucher.voucherNumber) : QString();
    auto* sheet = new VoucherReversalSheet(numberText, this);
    m_sheet = sheet;
    // Set before the connection below, so the initial text is not written back into m_reason.
    sheet->reasonField()->setText(m_reason);
    connect(sheet->reasonField(), &QLineEdit::textChanged, this, [this](const QString& value) { m_reason = value; });
    connect(sheet, &VoucherReversalSheet::cancelRequested, this, [this] { setConfirmingReverse(false); });
    connect(sheet, &VoucherReversalSheet::confirmRequested, this, &VouchersContent::confirmReversal);
    // Puts error, button and visibility in their current state before the sheet appears. open()
    // then returns at once, and the answer comes through the signals connected above.
    redrawSheet();
    sheet->open();
}

void VouchersContent::redrawSheet() {
    if (!m_sheet)
        return;
    const bool loaded = std::holds_alternative<VouchersViewModel::DetailLoaded>(m_viewModel.detailState());
    // Without a loaded detail the sheet has nothing to confirm and stays blank.
    QWidget* errorRow = m_sheet->errorLabel()->parentWidget();
    // Direct children are enough, since nested widgets are hidden with their parent. The error row
    // is left out because the message passed to setError() governs it.
    for (QWidget* child : m_sheet->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        if (child != errorRow)
            child->setVisible(loaded);
    // An error is held back while no detail is loaded, in keeping with the blank sheet.
    m_sheet->setError(loaded ? m_viewModel.reverseError() : std::nullopt);
    m_sheet->setReversing(m_viewModel.isReversing());
}

void VouchersContent::confirmReversal() {
    // Dated the day it is confirmed; the view model trims the reason.
    const QString date = TelmoraDate::string(QDateTime::currentDateTime());
    // The reversal can outlast this widget, so the coroutine gets a guarded pointer and tests it
    // before closing the sheet.
    QPointer<VouchersContent> self(this);
    // Captures nothing and takes everything as parameters by value. Parameters are copied into the
    // coroutine's frame, whereas captures would live in `run`, which is gone once this method
    // returns.
    auto run = [](QPointer<VouchersContent> self, QPointer<VouchersViewModel> viewModel, QString reason,
                  QString date) -> QCoro::Task<void> {
        if (!viewModel)
            co_return;
        const bool reversed = co_await viewModel->reverse(reason, date);
        // On failure the sheet stays open with the typed reason, and a change of the view model's
        // error redraws it.
        if (reversed && self)
            self->setConfirmingReverse(false);
    };
    run(self, QPointer<VouchersViewModel>(&m_viewModel), m_reason, date);
}
