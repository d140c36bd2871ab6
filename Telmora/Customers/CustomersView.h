#pragma once

#include "Telmora/Customers/CustomerEditorSheet.h"
#include "TelmoraCore/Customers/CustomersViewModel.h"
#include "TelmoraCore/Domain/Business.h"

#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include <optional>

class CustomerTableModel;
class ErrorMessageRow;
class QAction;
class QLabel;
class QLineEdit;
class QStackedLayout;
class QTableView;
class QToolButton;

// The customers route: a searchable table of the business's customers, toolbar buttons to
// add, edit and delete, the editor sheet and the confirmation of a deletion. Everything it
// shows comes from the view model; the table selection (as a customer id) is its own.
class CustomersView : public QWidget {
    Q_OBJECT
public:
    enum class Content { progress, failure, table, empty };

    explicit CustomersView(CustomersViewModel& viewModel, QWidget* parent = nullptr);

    // The application model's current business; a change of its id loads that business's list.
    void setBusiness(const std::optional<Business>& business);
    const std::optional<Business>& business() const { return m_business; }

    Content content() const { return m_content; }
    QWidget* contentWidget() const;
    QLineEdit* searchField() const { return m_search; }
    QToolButton* newButton() const { return m_new; }
    QToolButton* editButton() const { return m_edit; }
    QToolButton* deleteButton() const { return m_delete; }
    QAction* newAction() const { return m_newAction; }
    QTableView* table() const { return m_table; }
    // The failure of a deletion, shown while no editor is open.
    ErrorMessageRow* messageRow() const { return m_messageRow; }
    QLabel* messageLabel() const;
    CustomerEditorSheet* editorSheet() const { return m_sheet; }
    QMessageBox* deletionDialog() const { return m_deletion; }

    const std::optional<QString>& selection() const { return m_selection; }
    // The selected customer among those loaded right now.
    std::optional<Customer> selectedCustomer() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void loadUnforced();
    void reloadForced();
    void redrawState();
    void redrawMessage();
    void redrawButtons();
    void syncTableSelection();
    void presentEditor();
    void presentDeletion();
    void showContent(Content content);

    CustomersViewModel& m_viewModel;
    std::optional<Business> m_business;
    std::optional<QString> m_loadedForID; // the business id the screen's loading task last ran for
    bool m_hasRunLoadingTask = false;
    std::optional<QString> m_selection;
    bool m_syncingSelection = false;

    QLineEdit* m_search;
    QAction* m_newAction;
    QToolButton* m_new;
    QToolButton* m_edit;
    QToolButton* m_delete;
    ErrorMessageRow* m_messageRow;
    QStackedLayout* m_stack;
    QWidget* m_progress;
    QWidget* m_failure = nullptr;
    QTableView* m_table;
    CustomerTableModel* m_model;
    QWidget* m_empty;
    Content m_content = Content::progress;
    QPointer<CustomerEditorSheet> m_sheet;
    QPointer<QMessageBox> m_deletion;
};
