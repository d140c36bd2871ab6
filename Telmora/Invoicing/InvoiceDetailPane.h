#pragma once

#include "TelmoraCore/Domain/Business.h"
#include "TelmoraCore/Invoicing/InvoicingViewModel.h"

#include <QWidget>

#include <functional>
#include <optional>

class EmptyState;
class InvoiceStatusBadge;
class QLabel;
class QPushButton;
class QVBoxLayout;

// The right pane of the invoicing screen: the selected invoice's header, the messages of the
// last action, its customer, dates, lines, totals and notes, and the actions its status
// allows. It changes nothing itself: send, mark paid and delete go to the screen's
// confirmation, the PDF to its preview sheet. Redrawn whole from the view model.
class InvoiceDetailPane : public QWidget {
    Q_OBJECT
public:
    using Ask = std::function<void(InvoicingViewModel::Action)>;

    InvoiceDetailPane(InvoicingViewModel& viewModel, Business business, Ask ask, std::function<void()> showPDF,
                      QWidget* parent = nullptr);

    void setBusiness(const Business& business);

    // "%@ × %@ · moms %@" filled with the quantity as the editor writes it, the unit price
    // and the VAT rate.
    static QString lineSummary(const InvoiceLine& line);

    // What is on screen now; null or empty where that part is not shown.
    EmptyState* placeholder() const { return m_placeholder; }
    QLabel* errorLabel() const { return m_error; }
    QLabel* noticeLabel() const { return m_notice; }
    QLabel* titleLabel() const { return m_title; }
    QLabel* totalLabel() const { return m_total; }
    InvoiceStatusBadge* badge() const { return m_badge; }
    // The customer block's labelled values, in order.
    const QList<QPair<QString, QString>>& customerRows() const { return m_customerRows; }
    // Per line: description, summary, formatted total.
    const QList<QStringList>& lineRows() const { return m_lineRows; }
    // Net, VAT and total as shown.
    const QList<QPair<QString, QString>>& totalRows() const { return m_totalRows; }
    QLabel* notesLabel() const { return m_notes; }
    QStringList hints() const;
    QWidget* actionsSection() const { return m_actions; }
    QPushButton* sendButton() const { return m_send; }
    QPushButton* editButton() const { return m_edit; }
    QPushButton* deleteButton() const { return m_delete; }
    QPushButton* payButton() const { return m_pay; }
    QPushButton* showPdfButton() const { return m_showPdf; }
    // The small indicators: the detail still loading, an action running.
    QWidget* loadingIndicator() const { return m_loading; }
    QWidget* busyIndicator() const { return m_busy; }

private:
    void redraw();
    void clear();
    void addMessages(QVBoxLayout* layout);
    QWidget* makeHeader(const Invoice& invoice);
    QWidget* makeCustomerBlock(const Invoice& invoice);
    QWidget* makeLinesSection(const InvoiceDetail& detail);
    QWidget* makeActionsSection(const Invoice& invoice);
    QWidget* labelledValue(const QString& label, const QString& value, bool emphasised = false);

    InvoicingViewModel& m_viewModel;
    Business m_business;
    Ask m_ask;
    std::function<void()> m_showPDF;

    QVBoxLayout* m_layout;
    QWidget* m_body = nullptr;
    EmptyState* m_placeholder = nullptr;
    QLabel* m_error = nullptr;
    QLabel* m_notice = nullptr;
    QLabel* m_title = nullptr;
    QLabel* m_total = nullptr;
    InvoiceStatusBadge* m_badge = nullptr;
    QList<QPair<QString, QString>> m_customerRows;
    QList<QStringList> m_lineRows;
    QList<QPair<QString, QString>> m_totalRows;
    QLabel* m_notes = nullptr;
    QList<QLabel*> m_hints;
    QWidget* m_actions = nullptr;
    QPushButton* m_send = nullptr;
    QPushButton* m_edit = nullptr;
    QPushButton* m_delete = nullptr;
    QPushButton* m_pay = nullptr;
    QPushButton* m_showPdf = nullptr;
    QWidget* m_loading = nullptr;
    QWidget* m_busy = nullptr;
};
