/*
 * Turns the screen's requests into repository calls and publishes the outcomes as property
 * changes. The coroutines copy what a call needs, await it, check through a QPointer that the view
 * model still exists, and only then write state. A stored draft ends in a forced load, and so do
 * send, pay and delete once their first checks pass; that load replaces the list, drops a
 * selection that is gone and fetches the detail again. m_busy admits one invoice action at a time,
 * while m_isSaving guards the editor's save on its own. Failures of a save go to the editor's
 * message, those of actions and detail loads to the action message.
 */
#include "TelmoraCore/Invoicing/InvoicingViewModel.h"

#include "TelmoraCore/Domain/BookkeepingNotifications.h"
#include "TelmoraCore/Domain/L10n.h"
#include "TelmoraCore/Domain/Settled.h"
#include "TelmoraCore/Domain/ViewModelSupport.h"
#include "TelmoraCore/Invoicing/InvoiceFailureMapper.h"
#include "TelmoraCore/Invoicing/InvoiceMath.h"

#include <QPointer>

using ViewModelSupport::assign;

using L10n::invoicingText;

InvoicingViewModel::InvoicingViewModel(std::shared_ptr<InvoiceProviding> invoices,
                                       std::shared_ptr<CustomerListing> customerListing, UserID userID, Today today,
                                       QObject* parent)
    : QObject(parent), m_invoices(std::move(invoices)), m_customerListing(std::move(customerListing)),
      m_userID(std::move(userID)), m_today(std::move(today)) {}

void InvoicingViewModel::setState(const State& state) { assign(this, m_state, state, &InvoicingViewModel::stateChanged); }
void InvoicingViewModel::setDetail(const std::optional<InvoiceDetail>& detail) {
    assign(this, m_detail, detail, &InvoicingViewModel::detailChanged);
}
void InvoicingViewModel::setLoadingDetail(bool value) {
    assign(this, m_isLoadingDetail, value, &InvoicingViewModel::isLoadingDetailChanged);
}
void InvoicingViewModel::setSelectedID(const std::optional<QString>& id) {
    // Selecting the same invoice again keeps its detail. After an edited draft is saved, the old
    // detail therefore stays shown until the reload brings the new one.
    if (m_selectedID == id)
        return;
    m_selectedID = id;
    // The old detail goes first: a detail load started by the change must not be wiped.
    setDetail(std::nullopt);
    emit selectedIDChanged();
}
void InvoicingViewModel::setEditor(const std::optional<Editor>& editor) {
    assign(this, m_editor, editor, &InvoicingViewModel::editorChanged);
}
void InvoicingViewModel::setEditorForm(const InvoiceDraftForm& form) {
    if (!m_editor)
        return;
    // The message was about the form as it was saved; once the form changes it no longer holds.
    if (form != m_editor->form)
        setEditorError(std::nullopt);
    // Stored after the comparison above, which needs the old form.
    m_editor->form = form;
    emit editorChanged();
}
void InvoicingViewModel::setSaving(bool value) { assign(this, m_isSaving, value, &InvoicingViewModel::isSavingChanged); }
void InvoicingViewModel::setEditorError(const std::optional<QString>& text) {
    assign(this, m_editorError, text, &InvoicingViewModel::editorErrorChanged);
}
void InvoicingViewModel::setBusy(const std::optional<Action>& action) {
    assign(this, m_busy, action, &InvoicingViewModel::busyChanged);
}
void InvoicingViewModel::setActionError(const std::optional<QString>& text, bool saysBackendAway) {
    // Written before assign, which does nothing for equal text: the same words from another
    // failure must still update the flag. A null text also clears it.
    m_actionErrorSaysBackendAway = text && saysBackendAway;
    assign(this, m_actionError, text, &InvoicingViewModel::actionErrorChanged);
}

void InvoicingViewModel::backendAnswered() {
    // Its words are no longer true.
    if (m_actionErrorSaysBackendAway)
        setActionError(std::nullopt);
}
void InvoicingViewModel::setNotice(const std::optional<QString>& text) {
    assign(this, m_notice, text, &InvoicingViewModel::noticeChanged);
}
void InvoicingViewModel::setCustomers(const QList<Customer>& customers) {
    assign(this, m_customers, customers, &InvoicingViewModel::customersChanged);
}
void InvoicingViewModel::setSentPDF(const std::optional<SentPDF>& pdf) {
    assign(this, m_sentPDF, pdf, &InvoicingViewModel::sentPDFChanged);
}

// Empty while idle, loading or failed, so selectedInvoice() finds nothing in those states even
// when an id is selected.
QList<Invoice> InvoicingViewModel::loadedInvoices() const {
    if (const auto* loaded = std::get_if<Loaded>(&m_state))
        return loaded->invoices;
    return {};
}

std::optional<Invoice> InvoicingViewModel::selectedInvoice() const {
    if (!m_selectedID)
        return std::nullopt;
    for (const Invoice& invoice : loadedInvoices()) {
        if (invoice.id == *m_selectedID)
            return invoice;
    }
    return std::nullopt;
}

// The date is asked for on every call, so the status can change with the day without a reload.
InvoiceDisplayStatus InvoicingViewModel::displayStatus(const Invoice& invoice) const {
    return invoice.displayStatus(m_today());
}

// All conditions must hold. A business with no accounting method compares unequal to the filled
// optional and gives false.
bool InvoicingViewModel::canMarkPaid(const Invoice& invoice, const Business& business) {
    return invoice.status == InvoiceStatus::sent && !invoice.transactionID && !invoice.voucherID &&
           business.accountingMethod == std::optional<QString>(QStringLiteral("kontantmetoden"));
}

QCoro::Task<void> InvoicingViewModel::load(Business business, bool force) {
    // Only a loaded list ends the call here; after a failure an unforced load tries again.
    if (!force && std::holds_alternative<Loaded>(m_state))
        co_return;
    if (!std::holds_alternative<Loaded>(m_state))
        setState(Loading{});
    // The view model can be destroyed while the request is suspended. The QPointer then turns
    // null, and the copied shared_ptr keeps the repository alive until the call ends. No member
    // may be touched after an await before `self` is checked.
    QPointer<InvoicingViewModel> self(this);
    const auto invoices = m_invoices;
    auto [rows, failure] = co_await settled([&] { return invoices->listInvoices(business.id); });
    if (!self)
        co_return;
    if (!rows) {
        // Replaces the list even when a forced reload fails. The selected id is kept, so a later
        // load that succeeds can pick the invoice up again.
        setState(Failed{InvoiceFailureMapper::message(failure, InvoiceFailureMapper::Task::load)});
        co_return;
    }
    setState(Loaded{*rows});
    backendAnswered();
    // Needs the new state in place, since selectedInvoice() searches it. With B selected and an
    // answer holding only A, the search finds nothing, the id is cleared and no detail is
    // requested.
    if (m_selectedID && !selectedInvoice())
        setSelectedID(std::nullopt);
    if (m_selectedID)
        co_await loadDetail(business);
}

QCoro::Task<void> InvoicingViewModel::loadDetail(Business business) {
    if (!m_selectedID) {
        setDetail(std::nullopt);
        co_return;
    }
    // Copied because the selection can change during the request.
    const QString id = *m_selectedID;
    setLoadingDetail(true);
    QPointer<InvoicingViewModel> self(this);
    const auto invoices = m_invoices;
    auto [detail, failure] = co_await settled([&] { return invoices->invoiceDetail(id, business.id); });
    if (!self)
        co_return;
    if (detail) {
        // A late answer for an invoice no longer selected is dropped.
        if (m_selectedID == detail->invoice.id)
            setDetail(detail);
        // Even an answer that was dropped above shows that the backend is reachable.
        backendAnswered();
    } else {
        // The detail already held is left as it is.
        setActionError(InvoiceFailureMapper::message(failure, InvoiceFailureMapper::Task::detail),
                       ViewModelSupport::saysBackendAway(failure));
    }
    setLoadingDetail(false);
}

QCoro::Task<void> InvoicingViewModel::loadCustomers(Business business) {
    QPointer<InvoicingViewModel> self(this);
    const auto listing = m_customerListing;
    std::optional<QList<Customer>> customers;
    try {
        customers = co_await listing->listCustomers(business.id, std::nullopt);
    } catch (...) {
        // The picker keeps what it had.
    }
    // An empty list that arrived still replaces the old one; only an exception leaves the old
    // customers in place.
    if (self && customers)
        setCustomers(*customers);
}

// Without an invoiceID, saveDraft takes the create path and passes the session made here as the
// request key. The error goes first so that the new editor does not open with an old message.
void InvoicingViewModel::startNewInvoice() {
    setEditorError(std::nullopt);
    setEditor(Editor{QStringLiteral("new"), std::nullopt, InvoiceDraftForm::forToday(m_today()),
                     QUuid::createUuid()});
}

void InvoicingViewModel::editSelected() {
    // The form is built from the loaded detail, not from the list row, so a selected draft whose
    // detail has not arrived cannot be edited yet.
    if (!m_detail || m_detail->invoice.status != InvoiceStatus::draft)
        return;
    setEditorError(std::nullopt);
    setEditor(Editor{m_detail->invoice.id, m_detail->invoice.id, InvoiceDraftForm::fromDetail(*m_detail),
                     QUuid::createUuid()});
}

// A save already running is not stopped. It finds its editor gone and shows nothing there, but
// still reloads the list if the draft was stored, and until it ends another save is refused.
void InvoicingViewModel::cancelEditing() {
    setEditor(std::nullopt);
    setEditorError(std::nullopt);
}

QCoro::Task<bool> InvoicingViewModel::saveDraft(Business business) {
    if (!m_editor || m_isSaving)
        co_return false;
    // A snapshot: edits made during the request do not reach this save, and its session later
    // tells whether the same editor is still open.
    const Editor editor = *m_editor;
    setEditorError(std::nullopt);
    std::optional<PreparedInvoiceDraft> prepared;
    try {
        prepared = editor.form.prepare();
    } catch (...) {
        // A form that cannot be prepared is reported in the editor, and no request is made.
        setEditorError(InvoiceFailureMapper::message(std::current_exception(), InvoiceFailureMapper::Task::saveDraft));
        co_return false;
    }
    const std::optional<QString> userID = m_userID();
    if (!userID) {
        setEditorError(L10n::string(QStringLiteral("error.notAuthenticated")));
        co_return false;
    }
    // Raised only after the checks that return early, so they need not lower it. From here on,
    // each return with the view model alive must lower it first, or no later save could start.
    setSaving(true);
    QPointer<InvoicingViewModel> self(this);
    const auto invoices = m_invoices;
    std::optional<QString> savedID;
    std::exception_ptr failure;
    try {
        if (editor.invoiceID) {
            co_await invoices->updateDraft(*editor.invoiceID, business, *prepared);
            savedID = editor.invoiceID;
        } else {
            const Invoice created =
                co_await invoices->createDraft(business, *userID, *prepared, editor.session);
            savedID = created.id;
        }
    } catch (...) {
        // Kept for later, because `self` has to be checked before the message can be set.
        failure = std::current_exception();
    }
    if (!self)
        co_return false;
    // Dismissed meanwhile, perhaps with another editor opened since: not this answer's to close.
    const bool ownEditor = m_editor && m_editor->session == editor.session;
    // Set only once the repository call has returned, so an empty id means that it threw and
    // `failure` is filled. If session S1 was cancelled and S2 opened meanwhile, S1's error is not
    // shown in S2.
    if (!savedID) {
        if (ownEditor)
            setEditorError(InvoiceFailureMapper::message(failure, InvoiceFailureMapper::Task::saveDraft));
        setSaving(false);
        co_return false;
    }
    if (ownEditor) {
        // Selected before the reload, which then finds a new draft in the fresh list and loads its
        // detail.
        setSelectedID(savedID);
        setEditor(std::nullopt);
    }
    // Runs even when the editor was dismissed, since the stored draft belongs in the list. Saving
    // stays on until the reload is done.
    co_await load(business, true);
    if (!self)
        co_return true;
    setSaving(false);
    co_return true;
}

bool InvoicingViewModel::beginAction(Action action) {
    // Refused before the messages are cleared, so those on screen stay.
    if (m_busy)
        return false;
    setBusy(action);
    setActionError(std::nullopt);
    setNotice(std::nullopt);
    return true;
}

// Must run while m_busy still names the action, because that picks the wording of the failure;
// m_busy is therefore cleared last. With no failure the messages are untouched, so a notice the
// caller has just set survives.
void InvoicingViewModel::endAction(const std::exception_ptr& failure) {
    if (failure) {
        using Task = InvoiceFailureMapper::Task;
        Task task = Task::send;
        switch (m_busy.value_or(Action::send)) {
        case Action::send: task = Task::send; break;
        case Action::pay: task = Task::pay; break;
        case Action::delete_: task = Task::deleteDraft; break;
        case Action::pdf: task = Task::pdf; break;
        }
        setActionError(InvoiceFailureMapper::message(failure, task), ViewModelSupport::saysBackendAway(failure));
    }
    setBusy(std::nullopt);
}

// The fresh id takes part in equality, so setSentPDF signals even when the same file is handed
// over twice.
InvoicingViewModel::SentPDF InvoicingViewModel::makePDF(const Invoice& invoice, QByteArray data) {
    return SentPDF{QUuid::createUuid(), InvoiceMath::pdfFileName(invoice.invoiceNumber), std::move(data)};
}

QCoro::Task<void> InvoicingViewModel::send(Business business) {
    const std::optional<Invoice> invoice = selectedInvoice();
    if (!invoice)
        co_return;
    const std::optional<QString> userID = m_userID();
    if (!userID)
        co_return;
    QPointer<InvoicingViewModel> self(this);
    // While another action runs, nothing is sent, but the list is still reloaded below.
    if (beginAction(Action::send)) {
        const auto invoices = m_invoices;
        // The owner's retry of this send, after a failure, goes with the same key.
        const QString key = m_sendKeys.keyFor(invoice->id);
        auto [pdf, failure] =
            co_await settled([&] { return invoices->sendInvoice(invoice->id, business, *userID, key); });
        if (!self)
            co_return;
        if (pdf) {
            // Reported on success only, so a failed send keeps its key for the retry.
            m_sendKeys.succeeded(invoice->id);
            setSentPDF(makePDF(*invoice, *pdf));
            setNotice(invoicingText("notice.sent"));
        }
        endAction(failure);
    }
    // Also after a failure, since a send can fail without telling whether the invoice went out. If
    // this load succeeds, it also removes an error that said the backend was away.
    co_await load(business, true);
}

QCoro::Task<void> InvoicingViewModel::markPaid(Business business) {
    const std::optional<Invoice> invoice = selectedInvoice();
    if (!invoice)
        co_return;
    QPointer<InvoicingViewModel> self(this);
    if (beginAction(Action::pay)) {
        const auto invoices = m_invoices;
        // Payments have their own keys, apart from those of sends. The invoice was copied above,
        // so a change of selection during the request cannot mix up which key is settled.
        const QString key = m_payKeys.keyFor(invoice->id);
        const auto [failure] =
            co_await settled([&] { return invoices->markPaid(invoice->id, business, key); });
        if (!self)
            co_return;
        if (!failure) {
            m_payKeys.succeeded(invoice->id);
            setNotice(invoicingText("notice.paid"));
            // The payment's voucher is booked: every ledger screen reloads.
            BookkeepingNotifications::shared().postChanged();
        }
        endAction(failure);
    }
    co_await load(business, true);
}

QCoro::Task<void> InvoicingViewModel::deleteDraft(Business business) {
    const std::optional<Invoice> invoice = selectedInvoice();
    if (!invoice)
        co_return;
    QPointer<InvoicingViewModel> self(this);
    if (beginAction(Action::delete_)) {
        const auto invoices = m_invoices;
        // Without a signed-in user the id is empty; the draft is still deleted, but no leftover
        // PDF is looked for.
        const auto [failure] = co_await settled(
            [&] { return invoices->deleteDraft(invoice->id, business.id, m_userID().value_or(QString())); });
        if (!self)
            co_return;
        if (!failure) {
            // Cleared before the reload, which then has no deleted invoice to ask the detail for.
            setSelectedID(std::nullopt);
            setNotice(invoicingText("notice.deleted"));
        }
        endAction(failure);
    }
    co_await load(business, true);
}

QCoro::Task<std::optional<InvoicingViewModel::SentPDF>> InvoicingViewModel::showPDF() {
    const std::optional<Invoice> invoice = selectedInvoice();
    const std::optional<QString> userID = m_userID();
    if (!invoice || !userID)
        co_return std::nullopt;
    // Comes after the other checks, so that no early return leaves m_busy set.
    if (!beginAction(Action::pdf))
        co_return std::nullopt;
    QPointer<InvoicingViewModel> self(this);
    const auto invoices = m_invoices;
    std::exception_ptr failure;
    std::optional<SentPDF> result;
    try {
        QByteArray data = co_await invoices->pdfData(*invoice, *userID);
        result = makePDF(*invoice, std::move(data));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return std::nullopt;
    // PDF failures have their own wording, so the message is set here and endAction gets no
    // failure; passing it on would overwrite this text.
    if (failure)
        setActionError(InvoiceFailureMapper::pdfMessage(failure), ViewModelSupport::saysBackendAway(failure));
    endAction(nullptr);
    // Handed to the caller without touching m_sentPDF, and empty after a failure. Reading changes
    // no invoice, so no reload follows.
    co_return std::optional<SentPDF>(result);
}
