#pragma once

#include "TelmoraCore/Customers/CustomerRepository.h"
#include "TelmoraCore/Domain/Business.h"
#include "TelmoraCore/Domain/Customer.h"
#include "TelmoraCore/Domain/ViewModelSupport.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

// What the customer register holds once loaded.
struct LoadedCustomers {
    QList<Customer> customers;
    bool operator==(const LoadedCustomers&) const = default;
};

// The customer register: the business's list with its loading state, the search text, the
// editor of one customer and the customer waiting for its deletion to be confirmed. Lives on
// the GUI thread. Every property signals only when its value really changes.
class CustomersViewModel : public QObject, public ViewModelSupport::LoadStates<LoadedCustomers> {
    Q_OBJECT
public:
    // The customer being created ("new", no customer id) or edited.
    struct Editor {
        QString id;
        std::optional<QString> customerID;
        CustomerDraft draft;
        // The name as stored when editing began: the length rule judges only a changed name.
        std::optional<QString> storedName;
        // A new customer's id, chosen as the editor opens and kept while it stays open, so a
        // save that is retried, by the network or by the owner, stores one customer.
        QString newCustomerID;

        Editor(std::optional<QString> customerID, CustomerDraft draft, std::optional<QString> storedName = std::nullopt);
        bool isNew() const { return !customerID.has_value(); }
        bool operator==(const Editor&) const = default;
    };

    // The signed-in user's id at the moment of asking; none while nobody is signed in.
    using UserID = std::function<std::optional<QString>()>;

    CustomersViewModel(std::shared_ptr<CustomerProviding> customers, UserID userID, QObject* parent = nullptr);

    const State& state() const { return m_state; }
    // The loaded list; empty in every other state.
    QList<Customer> loadedCustomers() const;
    const QString& searchText() const { return m_searchText; }
    void setSearchText(const QString& text);
    const std::optional<Editor>& editor() const { return m_editor; }
    // The sheet writes its whole changed editor back here.
    void setEditor(const std::optional<Editor>& editor);
    bool isSaving() const { return m_isSaving; }
    const std::optional<QString>& saveError() const { return m_saveError; }
    const std::optional<Customer>& pendingDeletion() const { return m_pendingDeletion; }

    // An unforced load keeps a list already loaded for this business; otherwise fetches with
    // the current search text. Concurrent loads all fetch; the last to end decides, except that
    // a result for a business other than the one last asked for is dropped.
    QCoro::Task<void> load(Business business, bool force);

    void startNew();
    void startEditing(const Customer& customer);
    void cancelEditing();
    // Checks the name, creates or updates, then closes the editor and reloads.
    QCoro::Task<void> save(Business business);

    void requestDeletion(const Customer& customer);
    void cancelDeletion();
    // Deletes the customer pending at the moment of the call, then reloads.
    QCoro::Task<void> confirmDeletion(Business business);

    // The owner's session ended: back to the empty state, and whatever is still in flight for
    // that owner lands nowhere.
    void forgetSession();

signals:
    void stateChanged();
    void searchTextChanged();
    void editorChanged();
    void isSavingChanged();
    void saveErrorChanged();
    void pendingDeletionChanged();

private:
    void setState(const State& state);
    void setSaving(bool saving);
    void setSaveError(const std::optional<QString>& message);
    void setPendingDeletion(const std::optional<Customer>& customer);

    std::shared_ptr<CustomerProviding> m_customers;
    UserID m_userID;

    State m_state = Idle{};
    QString m_searchText;
    std::optional<Editor> m_editor;
    bool m_isSaving = false;
    std::optional<QString> m_saveError;
    std::optional<Customer> m_pendingDeletion;

    // Which business the loaded list belongs to, and which one the latest load asked for.
    std::optional<QString> m_loadedBusinessID;
    std::optional<QString> m_requestedBusinessID;
    // Bumped by forgetSession; a save or deletion that began before stays out of the new session.
    quint64 m_generation = 0;
};
