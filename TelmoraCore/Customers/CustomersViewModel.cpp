/*
 * Runs the customer register's fetches and writes as coroutines against the shared
 * CustomerProviding and turns their outcomes into state, editor and error values for the screen. A
 * save or a confirmed deletion ends in a forced load, so the list shown comes from a fetch and is
 * never patched locally. Each coroutine checks after its first wait that the object still exists
 * and that its answer is still wanted: load compares the requested business, save and
 * confirmDeletion compare the generation. forgetSession invalidates both.
 */
#include "TelmoraCore/Customers/CustomersViewModel.h"

#include "TelmoraCore/Domain/L10n.h"
#include "TelmoraCore/Domain/Settled.h"
#include "TelmoraCore/Domain/TelmoraError.h"
#include "TelmoraCore/Domain/ViewModelSupport.h"

#include <QPointer>
#include <QUuid>

namespace {

using ViewModelSupport::assign;
using ViewModelSupport::failureMessage;

} // namespace

// Members initialise in declaration order, so id copies the parameter before it is moved into
// customerID. From there on the member is read through this->, because the parameter of the same
// name hides it.
CustomersViewModel::Editor::Editor(std::optional<QString> customerID, CustomerDraft draft,
                                   std::optional<QString> storedName)
    : id(customerID.value_or(QStringLiteral("new"))), customerID(std::move(customerID)), draft(std::move(draft)),
      storedName(std::move(storedName)),
      newCustomerID(this->customerID ? QString() : QUuid::createUuid().toString(QUuid::WithoutBraces)) {}

CustomersViewModel::CustomersViewModel(std::shared_ptr<CustomerProviding> customers, UserID userID, QObject* parent)
    : QObject(parent), m_customers(std::move(customers)), m_userID(std::move(userID)) {}

// A reload passes through Loading, so this is empty until the new rows have arrived.
QList<Customer> CustomersViewModel::loadedCustomers() const {
    if (const auto* loaded = std::get_if<Loaded>(&m_state)) return loaded->customers;
    return {};
}

void CustomersViewModel::setSearchText(const QString& text) {
    assign(this, m_searchText, text, &CustomersViewModel::searchTextChanged);
}

void CustomersViewModel::setEditor(const std::optional<Editor>& editor) {
    assign(this, m_editor, editor, &CustomersViewModel::editorChanged);
}

void CustomersViewModel::setState(const State& state) {
    assign(this, m_state, state, &CustomersViewModel::stateChanged);
}

void CustomersViewModel::setSaving(bool saving) {
    assign(this, m_isSaving, saving, &CustomersViewModel::isSavingChanged);
}

void CustomersViewModel::setSaveError(const std::optional<QString>& message) {
    assign(this, m_saveError, message, &CustomersViewModel::saveErrorChanged);
}

void CustomersViewModel::setPendingDeletion(const std::optional<Customer>& customer) {
    assign(this, m_pendingDeletion, customer, &CustomersViewModel::pendingDeletionChanged);
}

QCoro::Task<void> CustomersViewModel::load(Business business, bool force) {
    // The search text plays no part in this test: after a changed search only a forced load
    // fetches again.
    if (!force && std::holds_alternative<Loaded>(m_state) && m_loadedBusinessID == business.id) co_return;
    m_requestedBusinessID = business.id;
    setState(Loading{});

    // The object may be destroyed while the fetch is suspended. The guarded pointer reveals that,
    // and the local shared pointer keeps the repository alive until the call ends.
    QPointer<CustomersViewModel> self(this);
    const auto customers = m_customers;
    auto [rows, failure] =
        co_await settled([&] { return customers->listCustomers(business.id, m_searchText); });
    // Another owner signed in meanwhile: this list is not theirs.
    if (!self || m_requestedBusinessID != business.id) co_return;
    if (rows) {
        m_loadedBusinessID = business.id;
        setState(Loaded{*rows});
    } else {
        m_loadedBusinessID.reset();
        setState(Failed{failureMessage(failure, "error.network")});
    }
}

void CustomersViewModel::startNew() {
    setSaveError(std::nullopt);
    setEditor(Editor(std::nullopt, CustomerDraft()));
}

// The stored name goes along so that a customer whose old name exceeds the length limit can still
// be edited as long as the name itself is left alone.
void CustomersViewModel::startEditing(const Customer& customer) {
    setSaveError(std::nullopt);
    setEditor(Editor(customer.id, CustomerDraft(customer), customer.name));
}

void CustomersViewModel::cancelEditing() {
    setEditor(std::nullopt);
    setSaveError(std::nullopt);
}

QCoro::Task<void> CustomersViewModel::save(Business business) {
    if (!m_editor) co_return;
    // Works on a copy, since the sheet can write a changed editor back, or close it, while the
    // request is under way.
    const Editor editor = *m_editor;
    if (!editor.draft.isValid()) {
        setSaveError(L10n::string(QStringLiteral("customers.nameRequired")));
        co_return;
    }
    if (editor.draft.nameIsTooLong(editor.storedName)) {
        setSaveError(L10n::string(QStringLiteral("customers.nameTooLong")));
        co_return;
    }
    setSaving(true);
    setSaveError(std::nullopt);

    QPointer<CustomersViewModel> self(this);
    const quint64 generation = m_generation;
    const auto customers = m_customers;
    std::exception_ptr failure;
    try {
        if (editor.customerID) {
            co_await customers->updateCustomer(*editor.customerID, business.id, editor.draft);
        } else {
            const std::optional<QString> userID = m_userID ? m_userID() : std::nullopt;
            // Thrown inside the try, so a missing user takes the same path as a failed request and
            // shows up as a save error.
            if (!userID) throw TelmoraError::notAuthenticated();
            co_await customers->createCustomer(business.id, *userID, editor.draft, editor.newCustomerID);
        }
    } catch (...) {
        // The exception is only kept here; members may not be touched until the check below has
        // shown that the object and the session are still there.
        failure = std::current_exception();
    }
    if (!self || generation != m_generation) co_return;
    if (failure) {
        // The editor stays open on failure, so a retry of a new customer sends the same
        // newCustomerID again.
        setSaveError(failureMessage(failure, "customers.saveFailed"));
        setSaving(false);
        co_return;
    }
    // The write has succeeded, so the editor closes before the reload; a failing reload then shows
    // in the state and not as a save error. Saving stays true until the list has been fetched.
    setEditor(std::nullopt);
    co_await load(business, true);
    if (!self) co_return;
    setSaving(false);
}

void CustomersViewModel::requestDeletion(const Customer& customer) { setPendingDeletion(customer); }

void CustomersViewModel::cancelDeletion() { setPendingDeletion(std::nullopt); }

QCoro::Task<void> CustomersViewModel::confirmDeletion(Business business) {
    if (!m_pendingDeletion) co_return;
    // Copied and cleared before the wait: the request needs the customer after the member is
    // emptied, and a second confirmation finds nothing pending and returns.
    const Customer customer = *m_pendingDeletion;
    setPendingDeletion(std::nullopt);
    // The screen shows a deletion's failure; an older one must not linger over this attempt.
    setSaveError(std::nullopt);

    QPointer<CustomersViewModel> self(this);
    const quint64 generation = m_generation;
    const auto customers = m_customers;
    const auto [failure] =
        co_await settled([&] { return customers->deleteCustomer(customer.id, business.id); });
    if (!self || generation != m_generation) co_return;
    if (failure) {
        setSaveError(failureMessage(failure, "customers.deleteFailed"));
        co_return;
    }
    co_await load(business, true);
}

// The new generation keeps a running save or deletion from reporting back, and the emptied
// requested business does the same for a running load, whose id no longer matches.
void CustomersViewModel::forgetSession() {
    ++m_generation;
    m_loadedBusinessID.reset();
    m_requestedBusinessID.reset();
    setEditor(std::nullopt);
    setPendingDeletion(std::nullopt);
    setSaveError(std::nullopt);
    setSaving(false);
    setSearchText(QString());
    setState(Idle{});
}
