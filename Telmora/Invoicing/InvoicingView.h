#pragma once

#include "Telmora/Invoicing/InvoiceEditorSheet.h"
#include "Telmora/Invoicing/InvoicePDFSheets.h"
#include "TelmoraCore/Customers/CustomerRepository.h"
#include "TelmoraCore/Domain/Business.h"
#include "TelmoraCore/Invoicing/InvoiceRepository.h"
#include "TelmoraCore/Invoicing/InvoicingViewModel.h"

#include <QDateTime>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class AppEnvironment;
class InvoiceDetailPane;
class InvoiceTableModel;
class QAction;
class QSortFilterProxyModel;
class QSplitter;
class QStackedLayout;
class QTableView;
class QToolButton;

// What the confirmation of an invoice action says and offers.
struct InvoicingConfirmation {
    QString title;
    QString message;
    std::optional<QString> confirmLabel; // none: only the cancel button
    bool destructive = false;

    static InvoicingConfirmation of(std::optional<InvoicingViewModel::Action> action);
    bool operator==(const InvoicingConfirmation&) const = default;
};

class InvoicingContent;

// The invoicing route. Builds its own view model over invoice and customer repositories of
// the shared clients the first time it is shown, and shows the screen once the business is
// known. "Today" is the user's local calendar day.
class InvoicingView : public QWidget {
    Q_OBJECT
public:
    // Stand-ins for tests; what is left empty is built from the composition root.
    struct Seams {
        std::shared_ptr<InvoiceProviding> invoices;
        std::shared_ptr<CustomerListing> customers;
        std::function<QDateTime()> now;
    };

    explicit InvoicingView(AppEnvironment& environment, Seams seams = {}, QWidget* parent = nullptr);
    ~InvoicingView() override;

    InvoicingViewModel* viewModel() const { return m_viewModel.get(); }
    // Null until the business is known.
    InvoicingContent* content() const { return m_content; }
    bool showsProgress() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void redraw();

    AppEnvironment& m_environment;
    Seams m_seams;
    std::unique_ptr<InvoicingViewModel> m_viewModel;
    QStackedLayout* m_stack;
    QWidget* m_progress;
    InvoicingContent* m_content = nullptr;
};

// The screen proper: the sortable invoice list and the detail pane side by side, the new and
// refresh commands, the editor, sent-invoice and preview sheets, and the confirmation of send,
// mark paid and delete.
class InvoicingContent : public QWidget {
    Q_OBJECT
public:
    enum class ListContent { progress, table, empty, failure };

    InvoicingContent(InvoicingViewModel& viewModel, Business business, QWidget* parent = nullptr);
    ~InvoicingContent() override;

    // A business with another id loads its list and customers.
    void setBusiness(const Business& business);
    const Business& business() const { return m_business; }

    void newInvoice();
    void reload();
    // A double click: selects the first id and opens the editor when it is a draft.
    void openSelection(const QStringList& ids);
    void ask(std::optional<InvoicingViewModel::Action> action);
    void showPDF();

    ListContent listContent() const { return m_listContent; }
    QWidget* listWidget() const;
    QSplitter* splitter() const { return m_splitter; }
    QTableView* table() const { return m_table; }
    InvoiceTableModel* tableModel() const { return m_model; }
    QAction* newAction() const { return m_newAction; }
    QToolButton* newButton() const { return m_newButton; }
    QAction* refreshAction() const { return m_refreshAction; }
    QToolButton* refreshButton() const { return m_refreshButton; }
    // The empty state's own "new" button.
    QPushButton* emptyNewButton() const { return m_emptyNew; }
    InvoiceDetailPane* detailPane() const { return m_detail; }
    InvoiceEditorSheet* editorSheet() const { return m_editorSheet; }
    SentInvoiceSheet* sentSheet() const { return m_sentSheet; }
    InvoicePDFPreview* previewSheet() const { return m_previewSheet; }
    const std::optional<InvoicingViewModel::SentPDF>& previewPDF() const { return m_previewPDF; }
    const std::optional<InvoicingViewModel::Action>& confirming() const { return m_confirming; }
    QMessageBox* confirmation() const { return m_confirmation; }
    QPushButton* confirmButton() const { return m_confirmButton; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void start();
    void redrawList();
    void syncSelection();
    void presentEditor();
    void presentSentSheet();
    void setPreviewPDF(const std::optional<InvoicingViewModel::SentPDF>& pdf);
    void runConfirmed(InvoicingViewModel::Action action);

    InvoicingViewModel& m_viewModel;
    Business m_business;
    std::optional<InvoicingViewModel::Action> m_confirming;
    std::optional<InvoicingViewModel::SentPDF> m_previewPDF;
    bool m_syncingSelection = false;

    QAction* m_newAction;
    QToolButton* m_newButton;
    QAction* m_refreshAction;
    QToolButton* m_refreshButton;
    QSplitter* m_splitter;
    QStackedLayout* m_listStack;
    QWidget* m_progress;
    QTableView* m_table;
    InvoiceTableModel* m_model;
    QSortFilterProxyModel* m_proxy;
    QWidget* m_empty;
    QPushButton* m_emptyNew;
    QWidget* m_failure = nullptr;
    ListContent m_listContent = ListContent::progress;
    InvoiceDetailPane* m_detail;
    QPointer<InvoiceEditorSheet> m_editorSheet;
    QPointer<SentInvoiceSheet> m_sentSheet;
    QPointer<InvoicePDFPreview> m_previewSheet;
    QPointer<QMessageBox> m_confirmation;
    QPointer<QPushButton> m_confirmButton;
};
