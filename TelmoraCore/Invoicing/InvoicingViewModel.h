#pragma once

#include "TelmoraCore/Domain/ActionKeys.h"
#include "TelmoraCore/Customers/CustomerRepository.h"
#include "TelmoraCore/Domain/Business.h"
#include "TelmoraCore/Domain/Customer.h"
#include "TelmoraCore/Domain/ViewModelSupport.h"
#include "TelmoraCore/Invoicing/Invoice.h"
#include "TelmoraCore/Invoicing/InvoiceDraftForm.h"
#include "TelmoraCore/Invoicing/InvoiceRepository.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>
#include <functional>
#include <memory>
#include <optional>

// What the invoicing screen holds once loaded.
struct LoadedInvoices {
    QList<Invoice> invoices;
    bool operator==(const LoadedInvoices&) const = default;
};

// The invoicing screen's state: the business's invoices, the selected one with its lines,
// the editor and its draft, the one invoice action that runs, and the user's messages.
// Lives on the GUI thread; a property signals only when its value really changes (an edit of
// the editor's form always signals).
class InvoicingViewModel : public QObject, public ViewModelSupport::LoadStates<LoadedInvoices> {
    Q_OBJECT

public:
    enum class Action { send, pay, delete_, pdf };

    // A PDF handed to the screen; every one is a new item, even of the same invoice.
    struct SentPDF {
        QUuid id;
        QString fileName;
        QByteArray data;
        bool operator==(const SentPDF&) const = default;
    };

    struct Editor {
        QString id; // "new", or the draft's id
        std::optional<QString> invoiceID;
        InvoiceDraftForm form;
        // New for every opened editor, so a save's answer reaches only the editor it began in. A
        // new draft's request key too: every save of one editor is the same create.
        QUuid session;
        bool operator==(const Editor&) const = default;
    };

    using UserID = std::function<std::optional<QString>()>;
    using Today = std::function<QString()>;

    InvoicingViewModel(std::shared_ptr<InvoiceProviding> invoices, std::shared_ptr<CustomerListing> customerListing,
                       UserID userID, Today today, QObject* parent = nullptr);

    const State& state() const { return m_state; }
    const std::optional<InvoiceDetail>& detail() const { return m_detail; }
    bool isLoadingDetail() const { return m_isLoadingDetail; }
    const std::optional<QString>& selectedID() const { return m_selectedID; }
    // A different id clears the detail.
    void setSelectedID(const std::optional<QString>& id);
    const std::optional<Editor>& editor() const { return m_editor; }
    // The editor sheet's edits; ignored while no editor is open.
    void setEditorForm(const InvoiceDraftForm& form);
    bool isSaving() const { return m_isSaving; }
    const std::optional<QString>& editorError() const { return m_editorError; }
    const std::optional<Action>& busy() const { return m_busy; }
    const std::optional<QString>& actionError() const { return m_actionError; }
    const std::optional<QString>& notice() const { return m_notice; }
    const QList<Customer>& customers() const { return m_customers; }
    const std::optional<SentPDF>& sentPDF() const { return m_sentPDF; }
    // The sent-invoice sheet clears it when it closes.
    void setSentPDF(const std::optional<SentPDF>& pdf);

    QList<Invoice> loadedInvoices() const;
    std::optional<Invoice> selectedInvoice() const;
    InvoiceDisplayStatus displayStatus(const Invoice& invoice) const;
    // A sent, unbooked invoice of a business on exactly the cash method.
    static bool canMarkPaid(const Invoice& invoice, const Business& business);

    // An unforced load keeps a loaded list; a forced one keeps it shown until the answer.
    QCoro::Task<void> load(Business business, bool force);
    QCoro::Task<void> loadDetail(Business business);
    QCoro::Task<void> loadCustomers(Business business);

    void startNewInvoice();
    void editSelected();
    void cancelEditing();
    // True when the draft was stored. The answer closes the editor, or shows its error there,
    // only while that editor is still the open one.
    QCoro::Task<bool> saveDraft(Business business);

    QCoro::Task<void> send(Business business);
    QCoro::Task<void> markPaid(Business business);
    QCoro::Task<void> deleteDraft(Business business);
    // The backend answered (a load of this screen's, or elsewhere): an action's words that said
    // it is away go.
    void backendAnswered();
    // The stored PDF of the selected invoice; none when refused or failed.
    QCoro::Task<std::optional<SentPDF>> showPDF();

signals:
    void stateChanged();
    void detailChanged();
    void isLoadingDetailChanged();
    void selectedIDChanged();
    void editorChanged();
    void isSavingChanged();
    void editorErrorChanged();
    void busyChanged();
    void actionErrorChanged();
    void noticeChanged();
    void customersChanged();
    void sentPDFChanged();

private:
    void setState(const State& state);
    void setDetail(const std::optional<InvoiceDetail>& detail);
    void setLoadingDetail(bool value);
    void setEditor(const std::optional<Editor>& editor);
    void setSaving(bool value);
    void setEditorError(const std::optional<QString>& text);
    void setBusy(const std::optional<Action>& action);
    // `saysBackendAway`: the failure said the backend is away, so its words go once it answers.
    void setActionError(const std::optional<QString>& text, bool saysBackendAway = false);
    void setNotice(const std::optional<QString>& text);
    void setCustomers(const QList<Customer>& customers);
    // The shared frame of the four actions: false (nothing started) while another runs.
    bool beginAction(Action action);
    void endAction(const std::exception_ptr& failure);
    static SentPDF makePDF(const Invoice& invoice, QByteArray data);

    std::shared_ptr<InvoiceProviding> m_invoices;
    std::shared_ptr<CustomerListing> m_customerListing;
    UserID m_userID;
    Today m_today;

    State m_state = Idle{};
    std::optional<InvoiceDetail> m_detail;
    bool m_isLoadingDetail = false;
    std::optional<QString> m_selectedID;
    std::optional<Editor> m_editor;
    bool m_isSaving = false;
    std::optional<QString> m_editorError;
    std::optional<Action> m_busy;
    std::optional<QString> m_actionError;
    bool m_actionErrorSaysBackendAway = false;
    std::optional<QString> m_notice;
    QList<Customer> m_customers;
    std::optional<SentPDF> m_sentPDF;
    ActionKeys m_sendKeys;
    ActionKeys m_payKeys;
};
