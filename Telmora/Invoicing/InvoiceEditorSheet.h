#pragma once

#include "TelmoraCore/Domain/Business.h"
#include "TelmoraCore/Invoicing/InvoicingViewModel.h"

#include <QDate>
#include <QDialog>
#include <QUuid>

class ErrorMessageRow;
class QButtonGroup;
class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QToolButton;
class QVBoxLayout;

// The window-modal sheet that writes a new invoice draft or changes a stored one. It keeps no
// form of its own: every control reads and writes the view model's open editor, and the sheet
// goes when the view model closes the editor (saved or cancelled).
class InvoiceEditorSheet : public QDialog {
    Q_OBJECT
public:
    // The controls of one line of the form.
    struct LineRow {
        QUuid id;
        QWidget* widget = nullptr;
        QLineEdit* description = nullptr;
        QToolButton* remove = nullptr;
        QLineEdit* quantity = nullptr;
        QLineEdit* unitPrice = nullptr;
        QComboBox* vat = nullptr;
        QButtonGroup* type = nullptr;
        QLabel* total = nullptr;
    };

    InvoiceEditorSheet(InvoicingViewModel& viewModel, Business business, QWidget* parent = nullptr);

    // "editor.newTitle", or "editor.editTitle" with the loaded detail's number label.
    static QString title(const InvoicingViewModel& viewModel);
    // A stored "yyyy-MM-dd" text as a calendar day: three whole numbers between dashes, out
    // of range values carried over as the calendar does; anything else is `today`.
    static QDate date(const QString& storageText, const QDate& today = QDate::currentDate());
    static QString storageText(const QDate& day);

    void addLine();
    void removeLine(int index);
    void save();

    QLabel* titleLabel() const { return m_title; }
    QComboBox* customerPicker() const { return m_customer; }
    QDateEdit* invoiceDatePicker() const { return m_invoiceDate; }
    QDateEdit* dueDatePicker() const { return m_dueDate; }
    const QList<LineRow>& lineRows() const { return m_rows; }
    QPushButton* addLineButton() const { return m_addLine; }
    // Net, VAT and total of the preview, as shown.
    QStringList totals() const;
    QPlainTextEdit* notesField() const { return m_notes; }
    QLabel* hintLabel() const { return m_hint; }
    ErrorMessageRow* errorRow() const { return m_errorRow; }
    QPushButton* cancelButton() const { return m_cancel; }
    QPushButton* saveButton() const { return m_save; }

    // Escape and the window's close: the same as Cancel.
    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void edit(const std::function<void(InvoiceDraftForm&)>& change);
    void editLine(int index, const std::function<void(InvoiceLineForm&)>& change);
    void redraw();
    void redrawCustomers();
    void rebuildRows(const QList<InvoiceLineForm>& lines);
    LineRow makeRow(int index);
    void writeDate(QString InvoiceDraftForm::*field, const QDate& day);

    InvoicingViewModel& m_viewModel;
    Business m_business;
    bool m_syncing = false;

    QLabel* m_title;
    QComboBox* m_customer;
    QDateEdit* m_invoiceDate;
    QDateEdit* m_dueDate;
    QVBoxLayout* m_rowsLayout;
    QList<LineRow> m_rows;
    QPushButton* m_addLine;
    QLabel* m_subtotal;
    QLabel* m_vatTotal;
    QLabel* m_total;
    QPlainTextEdit* m_notes;
    QLabel* m_hint;
    ErrorMessageRow* m_errorRow;
    QPushButton* m_cancel;
    QPushButton* m_save;
};
