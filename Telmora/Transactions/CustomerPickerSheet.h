#pragma once

#include "TelmoraCore/Domain/Customer.h"

#include <QDialog>
#include <QList>
#include <QString>

#include <optional>

class ActivityIndicator;
class NewTransactionViewModel;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;

// The window-modal sheet in which the user chooses the customer of a new business event, or
// none. It loads nothing itself: it lists what the caller hands it, marks the current choice
// and closes as soon as a choice is made.
//
// Inputs (set them before or while it is shown):
//   setSelected(customer)   the current choice; none = no customer
//   setIsLoading(flag)      a search runs in the caller (a small indicator shows)
//   setError(message)       a user-facing message, shown in red; none hides it
//   setCustomers(list)      the rows to offer, in the order given
// Signals:
//   searchRequested(term)   the sheet was presented (term empty), or the search field was
//                           submitted with Return (term exactly as typed, untrimmed)
//   customerChosen(choice)  a row was picked (none = the "no customer" row); the sheet then
//                           closes itself with accept(). Closing with the Close button or
//                           Escape reports nothing (reject()).
// bind() connects the inputs to the new-transaction view model and customerChosen to its
// selectCustomer; the search needs the sheet's business, so searchRequested is left to the
// caller.
class CustomerPickerSheet : public QDialog {
    Q_OBJECT
public:
    explicit CustomerPickerSheet(QWidget* parent = nullptr);

    void setSelected(const std::optional<Customer>& selected);
    void setIsLoading(bool isLoading);
    void setError(const std::optional<QString>& error);
    void setCustomers(const QList<Customer>& customers);
    void bind(NewTransactionViewModel& viewModel);

    const std::optional<Customer>& selected() const { return m_selected; }
    bool isLoading() const { return m_isLoading; }
    const std::optional<QString>& error() const { return m_error; }
    const QList<Customer>& customers() const { return m_customers; }
    QString term() const;

    // Country name (Swedish), kind, VAT number and city, joined by " · "; the first two always.
    static QString subtitle(const Customer& customer);

    // The parts, for tests and screenshots.
    QLineEdit* searchField() const { return m_search; }
    ActivityIndicator* progressIndicator() const { return m_progress; }
    QLabel* errorLabel() const { return m_errorLabel; }
    QListWidget* list() const { return m_list; }
    // The list's rows: the "no customer" row first, then one per customer.
    QListWidgetItem* noneRow() const;
    QListWidgetItem* customerRow(int index) const;
    // Whether a row (of the list) carries the check mark.
    bool isMarked(const QListWidgetItem* row) const;
    // The "no customers" line, or null while it is not shown.
    QLabel* emptyLabel() const { return m_emptyLabel; }
    QPushButton* closeButton() const { return m_close; }

signals:
    void searchRequested(const QString& term);
    void customerChosen(const std::optional<Customer>& customer);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void redrawList();
    void choose(QListWidgetItem* item);
    QListWidgetItem* addRow(const QString& title, const std::optional<QString>& subtitle, bool marked);

    std::optional<Customer> m_selected;
    bool m_isLoading = false;
    std::optional<QString> m_error;
    QList<Customer> m_customers;
    bool m_chosen = false;

    QLineEdit* m_search;
    ActivityIndicator* m_progress;
    QWidget* m_errorBox;
    QLabel* m_errorLabel;
    QListWidget* m_list;
    QLabel* m_emptyLabel = nullptr;
    QPushButton* m_close;
};
