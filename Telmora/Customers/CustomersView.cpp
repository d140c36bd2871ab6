/*
 * Turns the customers view model's state into a toolbar, a table and two dialogs, and passes user
 * actions back to it. Signals from the view model drive the redraw and present methods, which read
 * its current state afresh instead of carrying data in the signal. The selection is kept as a
 * customer id, so it survives a reset of the table model. Loading needs both a business and a
 * first showing of the view, whichever comes last. The editor sheet and the deletion dialog are
 * each matched to their subject by an id stored as a property.
 */
#include "Telmora/Customers/CustomersView.h"

#include "Telmora/Customers/CustomerEditorSheet.h"
#include "Telmora/Customers/CustomerTableModel.h"
#include "Telmora/Customers/ErrorMessageRow.h"
#include "Telmora/Shell/SharedViews.h"
#include "Telmora/Shell/Style.h"
#include "Telmora/Shell/Symbols.h"
#include "TelmoraCore/Domain/L10n.h"

#include <QAction>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStackedLayout>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

using L10n::text;

} // namespace

CustomersView::CustomersView(CustomersViewModel& viewModel, QWidget* parent)
    : QWidget(parent), m_viewModel(viewModel) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // Toolbar: New, Edit, Delete, then the search field at the trailing end.
    QHBoxLayout* tools = addListToolbar(layout);
    const NewCommand newCommand = makeNewCommand(this, text("customers.new"));
    m_newAction = newCommand.action;
    m_new = newCommand.button;
    m_edit = makeToolButton(text("common.edit"), QStringLiteral("pencil"));
    m_delete = makeToolButton(text("common.delete"), QStringLiteral("trash"));
    tools->addWidget(m_new);
    tools->addWidget(m_edit);
    tools->addWidget(m_delete);
    tools->addStretch(1);
    m_search = makeSearchField();
    // Set before textChanged is connected, so the initial text isn't sent back to the view model.
    m_search->setText(m_viewModel.searchText());
    tools->addWidget(m_search);

    // A failed deletion leaves its message here: its editor is long closed.
    m_messageRow = new ErrorMessageRow;
    m_messageRow->setContentsMargins(16, 8, 16, 8);
    layout->addWidget(m_messageRow);

    auto* content = new QWidget;
    m_stack = new QStackedLayout(content);
    layout->addWidget(content, 1);

    m_progress = makeProgressPane();
    m_stack->addWidget(m_progress);

    m_model = new CustomerTableModel(this);
    m_table = new QTableView;
    m_table->setModel(m_model);
    setUpListTable(m_table);
    QHeaderView* header = m_table->horizontalHeader();
    header->setMinimumSectionSize(90);
    // Relies on the enum order: name to city share the free width, while status, the last column,
    // starts at 100 pixels and can be dragged.
    for (int column = CustomerTableModel::name; column < CustomerTableModel::status; ++column)
        header->setSectionResizeMode(column, QHeaderView::Stretch);
    header->setSectionResizeMode(CustomerTableModel::status, QHeaderView::Interactive);
    header->resizeSection(CustomerTableModel::status, 100);
    header->setStretchLastSection(false);
    m_stack->addWidget(m_table);

    m_empty = new EmptyState(QStringLiteral("person.crop.circle.badge.plus"), text("customers.empty"));
    m_stack->addWidget(m_empty);

    connect(m_newAction, &QAction::triggered, this, [this] { m_viewModel.startNew(); });
    // The button triggers the action instead of calling startNew() itself, so both have one path.
    connect(m_new, &QToolButton::clicked, m_newAction, &QAction::trigger);
    connect(m_edit, &QToolButton::clicked, this, [this] {
        if (const auto customer = selectedCustomer()) m_viewModel.startEditing(*customer);
    });
    connect(m_delete, &QToolButton::clicked, this, [this] {
        if (const auto customer = selectedCustomer()) m_viewModel.requestDeletion(*customer);
    });
    connect(m_search, &QLineEdit::textChanged, this, [this](const QString& value) { m_viewModel.setSearchText(value); });
    // Typing only updates the search text here; Return forces a reload.
    connect(m_search, &QLineEdit::returnPressed, this, &CustomersView::reloadForced);
    connect(m_table->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        // Selection changes made by syncTableSelection() are ignored. Otherwise clearing the table
        // while the customer is missing from the list would also erase the remembered id.
        if (m_syncingSelection) return;
        const QModelIndexList rows = m_table->selectionModel()->selectedRows();
        if (rows.isEmpty())
            m_selection.reset();
        else
            m_selection = m_model->customers().value(rows.first().row()).id;
        redrawButtons();
    });

    connect(&m_viewModel, &CustomersViewModel::stateChanged, this, &CustomersView::redrawState);
    connect(&m_viewModel, &CustomersViewModel::searchTextChanged, this, [this] {
        // The comparison breaks the echo from the field to the view model and back; setting the
        // text again would also move the cursor to the end while the user types.
        if (m_search->text() != m_viewModel.searchText()) m_search->setText(m_viewModel.searchText());
    });
    // The message row depends on the editor as well as on the error, so it is redrawn when either
    // changes.
    connect(&m_viewModel, &CustomersViewModel::editorChanged, this, [this] {
        presentEditor();
        redrawMessage();
    });
    connect(&m_viewModel, &CustomersViewModel::saveErrorChanged, this, &CustomersView::redrawMessage);
    connect(&m_viewModel, &CustomersViewModel::pendingDeletionChanged, this, &CustomersView::presentDeletion);

    // Signals tell only of later changes, so whatever the view model already holds is drawn once
    // here. The widgets must all exist by now, and the message row must be in its layout: showing
    // it without a parent would open it as a window.
    redrawState();
    redrawMessage();
    presentEditor();
    presentDeletion();
}

QWidget* CustomersView::contentWidget() const { return m_stack->currentWidget(); }

// Redraws on every call, since the state shown depends on whether there is a business, but loads
// only when the id differs. Renaming the same business therefore starts no load. Before the first
// showing the load is left to showEvent().
void CustomersView::setBusiness(const std::optional<Business>& business) {
    const bool idChanged = (business ? std::optional<QString>(business->id) : std::nullopt) !=
                           (m_business ? std::optional<QString>(m_business->id) : std::nullopt);
    m_business = business;
    redrawState();
    if (idChanged && m_hasRunLoadingTask) loadUnforced();
}

void CustomersView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Later showings don't load again. The flag is set even when there is no business yet, so that
    // setBusiness() loads as soon as one arrives.
    if (!m_hasRunLoadingTask) {
        m_hasRunLoadingTask = true;
        loadUnforced();
    }
}

void CustomersView::loadUnforced() {
    if (!m_business) return;
    m_viewModel.load(*m_business, false);
}

void CustomersView::reloadForced() {
    if (!m_business) return;
    m_viewModel.load(*m_business, true);
}

std::optional<Customer> CustomersView::selectedCustomer() const {
    // Looks the id up in the view model's current list, so a remembered id whose customer isn't
    // loaded counts as no selection.
    if (!m_selection) return std::nullopt;
    for (const Customer& customer : m_viewModel.loadedCustomers())
        if (customer.id == *m_selection) return customer;
    return std::nullopt;
}

void CustomersView::showContent(Content content) {
    m_content = content;
    switch (content) {
    case Content::progress: m_stack->setCurrentWidget(m_progress); break;
    case Content::failure: m_stack->setCurrentWidget(m_failure); break;
    case Content::table: m_stack->setCurrentWidget(m_table); break;
    case Content::empty: m_stack->setCurrentWidget(m_empty); break;
    }
}

// Order matters: the model gets the new list first, then the selection is restored by id, then the
// buttons are set from the result. Without a business the progress pane is shown, even if the
// state is Failed or Loaded.
void CustomersView::redrawState() {
    const CustomersViewModel::State& state = m_viewModel.state();
    m_model->setCustomers(m_viewModel.loadedCustomers());
    syncTableSelection();

    if (const auto* failed = std::get_if<CustomersViewModel::Failed>(&state); failed && m_business) {
        // The failure pane is built on the first failure and rebuilt only when the message
        // differs, so a repeated identical failure keeps the widget.
        if (!m_failure || static_cast<FailureView*>(m_failure)->message() != failed->message) {
            if (m_failure) {
                m_stack->removeWidget(m_failure);
                // Deleted later because this redraw may have been started by the old pane's own
                // retry callback.
                m_failure->deleteLater();
            }
            m_failure = new FailureView(failed->message, [this] { reloadForced(); });
            m_stack->addWidget(m_failure);
        }
        showContent(Content::failure);
    } else if (const auto* loaded = std::get_if<CustomersViewModel::Loaded>(&state); loaded && m_business) {
        showContent(loaded->customers.isEmpty() ? Content::empty : Content::table);
    } else {
        showContent(Content::progress);
    }
    redrawButtons();
}

void CustomersView::syncTableSelection() {
    m_syncingSelection = true;
    // A missing customer clears the table's selection but leaves m_selection alone, so the row is
    // selected again if a later list contains that id.
    const int row = m_selection ? m_model->rowOf(*m_selection) : -1;
    if (row < 0)
        m_table->clearSelection();
    else
        m_table->selectRow(row);
    m_syncingSelection = false;
}

void CustomersView::redrawButtons() {
    const bool selected = selectedCustomer().has_value();
    m_edit->setEnabled(selected);
    m_delete->setEnabled(selected);
}

void CustomersView::redrawMessage() {
    const std::optional<QString>& error = m_viewModel.saveError();
    // While an editor is open the error is held back from this row; it appears once the editor is
    // gone if the view model still holds it.
    m_messageRow->setMessage(m_viewModel.editor() ? std::nullopt : error);
}

void CustomersView::presentEditor() {
    const std::optional<CustomersViewModel::Editor>& editor = m_viewModel.editor();
    // One sheet per editor id: a different customer's editor replaces the sheet.
    if (m_sheet && (!editor || m_sheet->property("editorID").toString() != editor->id)) {
        CustomerEditorSheet* sheet = m_sheet;
        // Cleared at once, since deleteLater() leaves the pointer set until the event loop runs
        // and the check below would then create no new sheet. hide() is used because close() and
        // reject() count as Cancel.
        m_sheet = nullptr;
        sheet->hide();
        sheet->deleteLater();
    }
    if (!editor || m_sheet) return;
    m_sheet = new CustomerEditorSheet(m_viewModel, [this] { return m_business; }, this);
    m_sheet->setProperty("editorID", editor->id);
    m_sheet->open();
}

// Brings the dialog in line with the pending deletion: one for another customer, or for none, is
// dismissed, and a new one opens if none is left. Repeated calls for the same customer leave the
// open dialog alone.
void CustomersView::presentDeletion() {
    const std::optional<Customer>& pending = m_viewModel.pendingDeletion();
    if (m_deletion && (!pending || m_deletion->property("customerID").toString() != pending->id))
        dismissDialog(m_deletion, this);
    if (!pending || m_deletion) return;

    // The dialog keeps the customer it names: Delete removes that one, whatever the
    // selection or the pending customer has become meanwhile.
    const Customer customer = *pending;
    const auto [box, remove] = makeDeletionConfirmation(
        this, text("customers.delete.title"),
        customer.name + QStringLiteral(" \u2014 ") + text("customers.delete.message"), text("common.delete"));
    box->setProperty("customerID", customer.id);
    m_deletion = box;

    connect(box, &QMessageBox::finished, this, [this, box, remove, customer] {
        // Closing the box without pressing Delete, for example with Escape, counts as a refusal.
        const bool confirmed = box->clickedButton() == remove;
        // A newer dialog may already have taken this place, so the pointer is cleared only if it
        // still refers to this box.
        if (m_deletion == box) m_deletion = nullptr;
        // The box is still emitting finished here, so it can't be deleted directly.
        box->deleteLater();
        if (confirmed && m_business) {
            // confirmDeletion() takes no customer, so the one named in this box is made the
            // pending one first.
            m_viewModel.requestDeletion(customer);
            m_viewModel.confirmDeletion(*m_business);
        } else {
            m_viewModel.cancelDeletion();
        }
    });
    box->open();
}

QLabel* CustomersView::messageLabel() const { return m_messageRow->label(); }
