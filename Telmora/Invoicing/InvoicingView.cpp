/*
 * Runs the invoicing screen: an outer widget that waits for a business, and a content widget with
 * the list, the detail pane and the dialogs. The outer one builds the view model on its first show
 * and the content once a business is known; the content holds the view model by reference and must
 * be destroyed before it. User input becomes calls on the view model, whose change signals redraw
 * the list, the selection and the sheets. The table and the view model each keep a selection, and
 * m_syncingSelection stops them from answering each other. Loads run as coroutines that check
 * guarded pointers after waiting.
 */
#include "Telmora/Invoicing/InvoicingView.h"

#include "Telmora/Invoicing/InvoiceDetailPane.h"
#include "Telmora/Invoicing/InvoiceEditorSheet.h"
#include "Telmora/Invoicing/InvoicePDFSheets.h"
#include "Telmora/Invoicing/InvoiceTableModel.h"
#include "Telmora/Shell/AppEnvironment.h"
#include "Telmora/Shell/SharedViews.h"
#include "TelmoraCore/Domain/L10n.h"
#include "TelmoraCore/Domain/TelmoraDate.h"
#include "TelmoraCore/Invoicing/InvoicePDF.h"

#include <QAction>
#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QSplitter>
#include <QStackedLayout>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

using L10n::invoicingText;

using Action = InvoicingViewModel::Action;

// The list's empty state with its own "new" button.
class EmptyInvoices : public EmptyState {
public:
    EmptyInvoices() : EmptyState(QStringLiteral("doc.plaintext"), invoicingText("empty.title"), invoicingText("empty.message")) {
        button = addButton(invoicingText("new"));
        button->setAutoDefault(false);
    }
    QPushButton* button;
};

// The business is passed by value and the view model as a QPointer, because the coroutine can
// outlast its caller and the view model may be deleted during a wait. It is therefore checked
// again before the second load, which starts only once the first has finished.
QCoro::Task<void> loadThenCustomers(QPointer<InvoicingViewModel> viewModel, Business business) {
    if (!viewModel)
        co_return;
    co_await viewModel->load(business, false);
    if (viewModel)
        co_await viewModel->loadCustomers(business);
}

// Waits for the detail before it opens the editor, and gives up quietly if the view model is gone
// by then.
QCoro::Task<void> loadDetailThenEdit(QPointer<InvoicingViewModel> viewModel, Business business) {
    if (!viewModel)
        co_return;
    co_await viewModel->loadDetail(business);
    if (viewModel)
        viewModel->editSelected();
}

} // namespace

InvoicingConfirmation InvoicingConfirmation::of(std::optional<Action> action) {
    if (!action)
        return {};
    switch (*action) {
    case Action::send:
        return {invoicingText("confirm.send.title"), invoicingText("confirm.send.message"), invoicingText("confirm.send.button"), false};
    case Action::pay:
        return {invoicingText("confirm.pay.title"), invoicingText("confirm.pay.message"), invoicingText("confirm.pay.button"), false};
    case Action::delete_:
        return {invoicingText("confirm.delete.title"), invoicingText("confirm.delete.message"), invoicingText("confirm.delete.button"), true};
    // Showing the PDF has no question of its own, so it gets the same empty value as no action.
    case Action::pdf: break;
    }
    return {};
}

// --- Route ------------------------------------------------------------------------------------

InvoicingView::InvoicingView(AppEnvironment& environment, Seams seams, QWidget* parent)
    : QWidget(parent), m_environment(environment), m_seams(std::move(seams)) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    m_stack = new QStackedLayout(this);
    m_progress = makeProgressPane();
    m_stack->addWidget(m_progress);
    connect(&m_environment.model(), &AppModel::businessChanged, this, &InvoicingView::redraw);
}

InvoicingView::~InvoicingView() {
    // The content observes the view model: it goes first.
    delete m_content;
}

bool InvoicingView::showsProgress() const { return m_stack->currentWidget() == m_progress; }

void InvoicingView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Only the first show builds the view model; later ones keep it, together with what it has
    // loaded and selected.
    if (!m_viewModel) {
        // A seam that was supplied is used as it is; an empty one falls back to the live
        // repository or, for the time, the system clock.
        std::shared_ptr<InvoiceProviding> invoices = m_seams.invoices;
        if (!invoices)
            invoices = std::make_shared<LiveInvoiceRepository>(m_environment.rest(), m_environment.storage(),
                                                               &InvoicePDF::render, m_environment.invoiceDownloader());
        std::shared_ptr<CustomerListing> customers = m_seams.customers;
        if (!customers)
            customers = std::make_shared<LiveCustomerRepository>(m_environment.rest());
        // The clock is handed on as a function and not as a date, so a session that runs past
        // midnight can get the new day.
        std::function<QDateTime()> now = m_seams.now;
        if (!now)
            now = [] { return QDateTime::currentDateTime(); };
        // The local calendar day, as everywhere else in the application.
        m_viewModel = std::make_unique<InvoicingViewModel>(std::move(invoices), std::move(customers),
                                                           m_environment.userIDProvider(),
                                                           [now] { return TelmoraDate::string(now()); });
        m_environment.model().hearAnswersOf(m_viewModel.get());
        // An answer of the backend elsewhere makes an action's words that it is away untrue here too.
        connect(&m_environment.model(), &AppModel::backendAnswered, m_viewModel.get(),
                &InvoicingViewModel::backendAnswered);
    }
    redraw();
}

void InvoicingView::redraw() {
    // A change of business can arrive before the first show. Nothing is lost by returning, since
    // showEvent() calls this method again once the view model exists.
    if (!m_viewModel)
        return;
    const std::optional<Business>& business = m_environment.model().business();
    // Only the visible page changes: content that was already built is kept and receives the next
    // business through setBusiness().
    if (!business) {
        m_stack->setCurrentWidget(m_progress);
        return;
    }
    if (!m_content) {
        m_content = new InvoicingContent(*m_viewModel, *business);
        m_stack->addWidget(m_content);
    } else {
        m_content->setBusiness(*business);
    }
    m_stack->setCurrentWidget(m_content);
}

// --- Content ----------------------------------------------------------------------------------

InvoicingContent::InvoicingContent(InvoicingViewModel& viewModel, Business business, QWidget* parent)
    : QWidget(parent), m_viewModel(viewModel), m_business(std::move(business)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // Toolbar: new and refresh.
    QHBoxLayout* tools = addListToolbar(layout);
    const NewCommand newCommand = makeNewCommand(this, invoicingText("new"));
    m_newAction = newCommand.action;
    m_newButton = newCommand.button;
    const QString refresh = L10n::string(QStringLiteral("common.refresh"));
    m_refreshAction = new QAction(refresh, this);
    m_refreshAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_R));
    m_refreshButton = makeToolButton(refresh, QStringLiteral("arrow.clockwise"));
    tools->addStretch(1);
    tools->addWidget(m_newButton);
    tools->addWidget(m_refreshButton);

    m_splitter = new QSplitter(Qt::Horizontal);
    m_splitter->setChildrenCollapsible(false);
    layout->addWidget(m_splitter, 1);

    // List pane.
    auto* listPane = new QWidget;
    listPane->setMinimumWidth(460);
    m_listStack = new QStackedLayout(listPane);
    m_progress = makeProgressPane();
    m_listStack->addWidget(m_progress);

    m_model = new InvoiceTableModel([this](const Invoice& invoice) { return m_viewModel.displayStatus(invoice); },
                                    this);
    m_proxy = new QSortFilterProxyModel(this);
    m_proxy->setSourceModel(m_model);
    // Without this the proxy would compare the displayed text, its default.
    m_proxy->setSortRole(InvoiceTableModel::sortRole);
    m_table = new QTableView;
    m_table->setModel(m_proxy);
    setUpListTable(m_table);
    m_table->setAccessibleName(invoicingText("title"));
    m_table->setWordWrap(false);
    m_table->setTextElideMode(Qt::ElideRight);
    m_table->verticalHeader()->setDefaultSectionSize(26);
    // The table does not take ownership of a column delegate, so the delegate gets the table as
    // its parent.
    m_table->setItemDelegateForColumn(InvoiceTableModel::status, new InvoiceStatusDelegate(m_table));
    QHeaderView* header = m_table->horizontalHeader();
    header->setMinimumSectionSize(50);
    // The customer column is absent because it stretches over whatever width the others leave.
    const std::pair<int, int> ideal[] = {{InvoiceTableModel::number, 60}, {InvoiceTableModel::date, 90},
                                         {InvoiceTableModel::due, 90},    {InvoiceTableModel::amount, 110},
                                         {InvoiceTableModel::status, 84}};
    for (const auto& [column, width] : ideal) {
        header->setSectionResizeMode(column, QHeaderView::Interactive);
        // A title wider than the ideal wins: with a size hint of 104 the due column gets 104
        // instead of 90. The hint comes from the model's headers, so the model must be set first.
        header->resizeSection(column, qMax(width, header->sectionSizeHint(column)));
    }
    header->setSectionResizeMode(InvoiceTableModel::customer, QHeaderView::Stretch);
    // A header click sorts by its column; a second click reverses. Highest number first.
    m_table->setSortingEnabled(true);
    // Enabling sorting already sorts by the header's current column, so the wanted order is set
    // afterwards.
    m_table->sortByColumn(InvoiceTableModel::number, Qt::DescendingOrder);
    m_listStack->addWidget(m_table);

    auto* empty = new EmptyInvoices;
    m_empty = empty;
    m_emptyNew = empty->button;
    m_listStack->addWidget(m_empty);
    m_splitter->addWidget(listPane);

    m_detail = new InvoiceDetailPane(
        m_viewModel, m_business, [this](Action action) { ask(action); }, [this] { showPDF(); });
    m_detail->setMinimumWidth(340);
    m_splitter->addWidget(m_detail);
    // Extra width goes to the detail pane, while the list keeps its own.
    m_splitter->setStretchFactor(0, 0);
    m_splitter->setStretchFactor(1, 1);
    m_splitter->setSizes({560, 420});

    connect(m_newAction, &QAction::triggered, this, &InvoicingContent::newInvoice);
    // The button triggers the action, so a click and the shortcut take the same path.
    connect(m_newButton, &QToolButton::clicked, m_newAction, &QAction::trigger);
    connect(m_refreshAction, &QAction::triggered, this, &InvoicingContent::reload);
    connect(m_refreshButton, &QToolButton::clicked, m_refreshAction, &QAction::trigger);
    connect(m_emptyNew, &QPushButton::clicked, this, [this] { m_viewModel.startNewInvoice(); });
    connect(m_table->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        // Selection changes made by syncSelection() or a model reset do not come from the user.
        // Passed on, the empty selection after a reset would clear the one in the view model.
        if (m_syncingSelection)
            return;
        const QModelIndexList rows = m_table->selectionModel()->selectedRows();
        m_viewModel.setSelectedID(rows.isEmpty() ? std::nullopt
                                                 : std::optional<QString>(
                                                       rows.first().data(InvoiceTableModel::idRole).toString()));
    });
    connect(m_table, &QTableView::doubleClicked, this, [this](const QModelIndex& index) {
        openSelection({index.data(InvoiceTableModel::idRole).toString()});
    });

    connect(&m_viewModel, &InvoicingViewModel::stateChanged, this, &InvoicingContent::redrawList);
    // The detail load hangs on this signal and not on the click, so a selection set in code, as in
    // openSelection(), loads its detail too.
    connect(&m_viewModel, &InvoicingViewModel::selectedIDChanged, this, [this] {
        syncSelection();
        m_viewModel.loadDetail(m_business);
    });
    connect(&m_viewModel, &InvoicingViewModel::editorChanged, this, &InvoicingContent::presentEditor);
    connect(&m_viewModel, &InvoicingViewModel::sentPDFChanged, this, &InvoicingContent::presentSentSheet);

    // The signals report only later changes, while the view model may already hold a state, an
    // editor or a sent PDF. The current values are therefore drawn once by hand before loading
    // starts.
    redrawList();
    presentEditor();
    presentSentSheet();
    start();
}

InvoicingContent::~InvoicingContent() {
    // The filter sits on the whole application. It goes first, so that events raised while the
    // sheets are deleted no longer pass through this object.
    qApp->removeEventFilter(this);
    // The sheets observe the view model too.
    delete m_editorSheet;
    // Left to the QWidget destructor, these children would be deleted only after this class's own
    // members were gone.
    delete m_sentSheet;
    delete m_previewSheet;
    delete m_confirmation;
}

// A QCoro task runs at once up to its first wait and continues without its Task object, so the
// result can be dropped.
void InvoicingContent::start() { loadThenCustomers(&m_viewModel, m_business); }

void InvoicingContent::setBusiness(const Business& business) {
    // Compared before the assignment. The same business with changed details reaches the detail
    // pane without a new load.
    const bool idChanged = business.id != m_business.id;
    m_business = business;
    m_detail->setBusiness(business);
    if (idChanged)
        start();
}

void InvoicingContent::newInvoice() {
    // The picker gets the newest customers, without holding up the editor.
    m_viewModel.loadCustomers(m_business);
    m_viewModel.startNewInvoice();
}

void InvoicingContent::reload() { m_viewModel.load(m_business, true); }

void InvoicingContent::openSelection(const QStringList& ids) {
    if (ids.isEmpty())
        return;
    // Only the first id is used. A changed selection already starts a detail load through its
    // signal, but nobody waits for that one; the coroutine below awaits a load of its own so that
    // editing starts after it.
    m_viewModel.setSelectedID(ids.first());
    loadDetailThenEdit(&m_viewModel, m_business);
}

void InvoicingContent::showPDF() {
    QPointer<InvoicingContent> self(this);
    // The lambda captures nothing and takes both pointers as parameters. Captures would live in
    // the temporary lambda and be gone when the coroutine resumes, while parameters are kept in
    // the coroutine's frame.
    [](QPointer<InvoicingContent> self, QPointer<InvoicingViewModel> viewModel) -> QCoro::Task<void> {
        if (!viewModel)
            co_return;
        const std::optional<InvoicingViewModel::SentPDF> pdf = co_await viewModel->showPDF();
        // This widget may have been destroyed during the wait. An empty result is passed on too,
        // and closes a preview that is still open.
        if (self)
            self->setPreviewPDF(pdf);
    }(self, &m_viewModel);
}

QWidget* InvoicingContent::listWidget() const { return m_listStack->currentWidget(); }

void InvoicingContent::redrawList() {
    const InvoicingViewModel::State& state = m_viewModel.state();
    // The reset drops the table's selection; the view model's stays and is shown again.
    m_syncingSelection = true;
    m_model->setInvoices(m_viewModel.loadedInvoices());
    m_syncingSelection = false;
    // Called after the flag is cleared because syncSelection() sets and clears it itself; within a
    // guarded stretch it would end the guard early.
    syncSelection();
    if (const auto* failed = std::get_if<InvoicingViewModel::Failed>(&state)) {
        // A repeated failure with the same message keeps the existing view; another message needs
        // a new one.
        if (!m_failure || static_cast<FailureView*>(m_failure)->message() != failed->message) {
            if (m_failure) {
                m_listStack->removeWidget(m_failure);
                // The change may stem from the retry callback of this very view, so it must
                // outlive the current call.
                m_failure->deleteLater();
            }
            m_failure = new FailureView(failed->message, [this] { reload(); });
            m_listStack->addWidget(m_failure);
        }
        m_listContent = ListContent::failure;
        m_listStack->setCurrentWidget(m_failure);
    } else if (const auto* loaded = std::get_if<InvoicingViewModel::Loaded>(&state)) {
        m_listContent = loaded->invoices.isEmpty() ? ListContent::empty : ListContent::table;
        m_listStack->setCurrentWidget(loaded->invoices.isEmpty() ? m_empty : static_cast<QWidget*>(m_table));
    } else {
        m_listContent = ListContent::progress;
        m_listStack->setCurrentWidget(m_progress);
    }
}

void InvoicingContent::syncSelection() {
    m_syncingSelection = true;
    const std::optional<QString>& id = m_viewModel.selectedID();
    int row = -1;
    // Searches the proxy and not the model, because the table needs the sorted position: an
    // invoice third in the model but sorted to the top gives row 0. Without a selected id the loop
    // does not run and the row stays -1.
    for (int r = 0; id && r < m_proxy->rowCount(); ++r) {
        if (m_proxy->index(r, 0).data(InvoiceTableModel::idRole).toString() == *id) {
            row = r;
            break;
        }
    }
    // An id that is not in the list clears only the table's highlight; the view model keeps its
    // selection.
    if (row < 0)
        m_table->clearSelection();
    else
        m_table->selectRow(row);
    m_syncingSelection = false;
}

void InvoicingContent::presentEditor() {
    const std::optional<InvoicingViewModel::Editor>& editor = m_viewModel.editor();
    // One sheet per editor id.
    if (m_editorSheet && (!editor || m_editorSheet->property("editorID").toString() != editor->id)) {
        InvoiceEditorSheet* sheet = m_editorSheet;
        // Cleared before hiding, so code that runs meanwhile finds no current sheet. The deletion
        // is deferred because the change may come from a slot of the sheet itself.
        m_editorSheet = nullptr;
        sheet->hide();
        sheet->deleteLater();
    }
    if (!editor || m_editorSheet)
        return;
    m_editorSheet = new InvoiceEditorSheet(m_viewModel, m_business, this);
    m_editorSheet->setProperty("editorID", editor->id);
    m_editorSheet->open();
}

void InvoicingContent::presentSentSheet() {
    const std::optional<InvoicingViewModel::SentPDF>& pdf = m_viewModel.sentPDF();
    if (m_sentSheet && (!pdf || m_sentSheet->pdf().id != pdf->id)) {
        SentInvoiceSheet* sheet = m_sentSheet;
        m_sentSheet = nullptr;
        sheet->hide();
        sheet->deleteLater();
    }
    if (!pdf || m_sentSheet)
        return;
    // Closing only clears the PDF in the view model; its change signal then leads back here, where
    // the sheet is taken down.
    m_sentSheet = new SentInvoiceSheet(*pdf, [this] { m_viewModel.setSentPDF(std::nullopt); }, this);
    m_sentSheet->open();
}

void InvoicingContent::setPreviewPDF(const std::optional<InvoicingViewModel::SentPDF>& pdf) {
    m_previewPDF = pdf;
    if (m_previewSheet && (!pdf || m_previewSheet->pdf().id != pdf->id)) {
        InvoicePDFPreview* sheet = m_previewSheet;
        m_previewSheet = nullptr;
        sheet->hide();
        // When the user closes the preview, this runs inside the sheet's own reject(), whose
        // callback is still executing, so deleting it at once would pull the object from under
        // that call.
        sheet->deleteLater();
    }
    if (!pdf || m_previewSheet)
        return;
    m_previewSheet = new InvoicePDFPreview(*pdf, [this] { setPreviewPDF(std::nullopt); }, this);
    m_previewSheet->open();
}

void InvoicingContent::ask(std::optional<Action> action) {
    // At most one question is open at a time; a new one, or a call without an action, first
    // removes the old.
    dismissDialog(m_confirmation, this);
    m_confirmButton = nullptr;
    m_confirming = action;
    if (!action)
        return;
    const InvoicingConfirmation confirmation = InvoicingConfirmation::of(action);
    auto* box = new QMessageBox(this);
    box->setIcon(confirmation.destructive ? QMessageBox::Warning : QMessageBox::Question);
    box->setWindowModality(Qt::WindowModal);
    box->setWindowTitle(confirmation.title);
    box->setText(confirmation.title);
    box->setInformativeText(confirmation.message);
    // Stays null when the action has no confirm label, which leaves cancel as the only button.
    QPushButton* confirm = nullptr;
    if (confirmation.confirmLabel)
        confirm = box->addButton(*confirmation.confirmLabel, confirmation.destructive ? QMessageBox::DestructiveRole
                                                                                      : QMessageBox::AcceptRole);
    QPushButton* cancel = box->addButton(invoicingText("editor.cancel"), QMessageBox::RejectRole);
    // For a destructive action Enter lands on cancel, so deleting takes a deliberate choice.
    box->setDefaultButton(confirm && !confirmation.destructive ? confirm : cancel);
    box->setEscapeButton(cancel);
    m_confirmation = box;
    m_confirmButton = confirm;
    // Copied into the handler, because m_confirming is reset before the action runs.
    const Action asked = *action;
    // Whatever closes the dialog ends the question; only its confirm button runs the action.
    connect(box, &QMessageBox::finished, this, [this, box, confirm, asked] {
        // clickedButton() can be null when the box is closed in code; testing confirm first keeps
        // two null pointers from counting as consent.
        const bool confirmed = confirm && box->clickedButton() == confirm;
        // If a newer question has taken over meanwhile, the members belong to that one and must
        // stay.
        if (m_confirmation == box) {
            m_confirmation = nullptr;
            m_confirmButton = nullptr;
            m_confirming.reset();
        }
        box->deleteLater();
        if (confirmed)
            runConfirmed(asked);
    });
    // Returns at once; the answer arrives through the finished handler.
    box->open();
}

// Uses the business current at the time of confirming. The pdf case does nothing, since showPDF()
// handles it without a question.
void InvoicingContent::runConfirmed(Action action) {
    switch (action) {
    case Action::send: m_viewModel.send(m_business); break;
    case Action::pay: m_viewModel.markPaid(m_business); break;
    case Action::delete_: m_viewModel.deleteDraft(m_business); break;
    case Action::pdf: break;
    }
}

void InvoicingContent::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Installed only while the screen shows. Qt keeps a filter object once, so repeated shows do
    // not stack it.
    qApp->installEventFilter(this);
}

void InvoicingContent::hideEvent(QHideEvent* event) {
    qApp->removeEventFilter(this);
    QWidget::hideEvent(event);
}

// The window's menu has a Ctrl+R of its own; while this screen shows, its refresh takes the key.
bool InvoicingContent::eventFilter(QObject* watched, QEvent* event) {
    // Qt sends this event to the focused widget before it matches shortcuts, and accepting it
    // keeps the menu's shortcut from firing.
    if (event->type() == QEvent::ShortcutOverride && watched->isWidgetType()) {
        auto* key = static_cast<QKeyEvent*>(event);
        // The combination must match exactly, so Ctrl+Shift+R passes through. The window check
        // leaves keys typed in a sheet alone, since a dialog is a window of its own.
        if (key->keyCombination() == QKeyCombination(Qt::ControlModifier, Qt::Key_R) &&
            static_cast<QWidget*>(watched)->window() == window() && isVisible() && isActiveWindow()) {
            event->accept();
            // Holding the key refreshes once; the repeats are still accepted, so they do not reach
            // the menu either.
            if (!key->isAutoRepeat())
                m_refreshAction->trigger();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}
