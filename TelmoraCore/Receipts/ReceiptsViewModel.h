#pragma once

#include "TelmoraCore/Domain/ActionKeys.h"
#include "TelmoraCore/Domain/Account.h"
#include "TelmoraCore/Domain/Business.h"
#include "TelmoraCore/Domain/Receipt.h"
#include "TelmoraCore/Domain/ViewModelSupport.h"
#include "TelmoraCore/Receipts/AttachmentRules.h"
#include "TelmoraCore/Receipts/ReceiptDraft.h"
#include "TelmoraCore/Receipts/ReceiptRepository.h"
#include "TelmoraCore/Shell/BusinessRepository.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

// What the receipts list holds once loaded.
struct LoadedReceipts {
    QList<Receipt> receipts;
    bool operator==(const LoadedReceipts&) const = default;
};

// The receipts screen's state: the business's receipts, the selected one with its booking
// form and signed file link, upload, draft save, booking through the server, deletion of
// drafts and the user's messages. Lives on the GUI thread; every property signals only when
// its value really changes.
class ReceiptsViewModel : public QObject, public ViewModelSupport::LoadStates<LoadedReceipts> {
    Q_OBJECT
public:
    using ListState = State;

    ReceiptsViewModel(std::shared_ptr<ReceiptProviding> receipts, std::shared_ptr<BusinessProviding> businesses,
                      QObject* parent = nullptr);

    const ListState& listState() const { return m_listState; }
    // The accounts the draft's direction books to: expense accounts for money out, income
    // accounts for money in.
    const QList<Account>& categories() const { return m_categories; }
    const std::optional<QString>& selectedID() const { return m_selectedID; }
    const std::optional<ReceiptDraft>& draft() const { return m_draft; }
    // The form writes its changed draft back here; ignored while nothing is selected. A new
    // direction drops a category that is not among its accounts.
    void setDraft(const ReceiptDraft& draft);
    bool isEditingDraft() const { return m_isEditingDraft; }
    bool isUploading() const { return m_isUploading; }
    bool isSaving() const { return m_isSaving; }
    bool isBooking() const { return m_isBooking; }
    bool isDeleting() const { return m_isDeleting; }
    const std::optional<QString>& errorMessage() const { return m_errorMessage; }
    const std::optional<QString>& infoMessage() const { return m_infoMessage; }
    // Why the last upload failed: shown with the upload, not in the receipt that is selected.
    const std::optional<QString>& uploadError() const { return m_uploadError; }
    const std::optional<QUrl>& previewURL() const { return m_previewURL; }
    bool isLoadingPreview() const { return m_isLoadingPreview; }
    const std::optional<Receipt>& pendingDeletion() const { return m_pendingDeletion; }
    void setPendingDeletion(const std::optional<Receipt>& receipt);

    // The loaded list; empty in every other state.
    QList<Receipt> loadedReceipts() const;
    std::optional<Receipt> selectedReceipt() const;
    bool isEmpty() const;
    // Why the selected receipt cannot be booked as the form stands; none when it can.
    std::optional<QString> bookingBlocker() const;

    // An unforced load keeps a list already loaded for this business. A list of another
    // business is never shown for this one: its selection goes, and a late answer for a
    // business no longer asked for is dropped.
    QCoro::Task<void> load(Business business, bool force);
    // The expense and income accounts, once.
    QCoro::Task<void> loadCategories();
    QCoro::Task<void> select(Receipt receipt, bool loadingPreview, std::optional<Business> business);
    QCoro::Task<void> loadPreview();
    void clearSelection();
    // The same file uploaded again after a failure is the same upload (one receipt however many
    // attempts reach the server); another file first discards what a failed one left.
    QCoro::Task<void> upload(AttachmentCandidate candidate, QByteArray data, Business business, QString userID);
    void beginEditing();
    void cancelEditing();
    QCoro::Task<void> saveDraft(Business business);
    // Books what the row holds; the form is judged by bookingBlocker first.
    QCoro::Task<void> book(Business business);
    void requestDelete(const Receipt& receipt);
    void cancelDelete();
    QCoro::Task<void> confirmDelete(Business business);
    // The loaded list as semicolon-separated text with a byte-order mark.
    QString csvExport() const;
    // One cell of that text: quoted where it holds a separator, a quote or a line break, and
    // kept from starting like a spreadsheet formula.
    static QString csvField(const QString& text);
    void clearMessages();
    void showError(const QString& text);
    // A file that could not be picked or read for an upload.
    void showUploadError(const QString& text);
    void noteSaved();
    // Writing the saved copy failed: the failure shows and an earlier "saved" goes.
    void noteSaveFailed();
    bool isSelected(const QString& id) const { return m_selectedID == id; }

    // The owner's session ended: back to the initial state, and what is still in flight for
    // that owner lands nowhere.
    void forgetSession();

signals:
    void listStateChanged();
    void categoriesChanged();
    void selectedIDChanged();
    void draftChanged();
    void isEditingDraftChanged();
    void isUploadingChanged();
    void isSavingChanged();
    void isBookingChanged();
    void isDeletingChanged();
    void errorMessageChanged();
    void infoMessageChanged();
    void uploadErrorChanged();
    void previewURLChanged();
    void isLoadingPreviewChanged();
    void pendingDeletionChanged();

private:
    void setListState(const ListState& state);
    void setCategories(const QList<Account>& categories);
    void setSelectedID(const std::optional<QString>& id);
    void setDraftValue(const std::optional<ReceiptDraft>& draft);
    void setEditingDraft(bool editing);
    void setUploading(bool value);
    void setSaving(bool value);
    void setBooking(bool value);
    void setDeleting(bool value);
    void setErrorMessage(const std::optional<QString>& message);
    void setInfoMessage(const std::optional<QString>& message);
    void setUploadError(const std::optional<QString>& message);
    void setPreviewURL(const std::optional<QUrl>& url);
    void setLoadingPreview(bool value);
    // The row in place of the one with its id, else at the front; the list is loaded after.
    void replaceRow(const Receipt& row);
    QList<Account> categoriesFor(MoneyDirection direction) const;
    QStringList accountsFor(MoneyDirection direction) const;
    void refreshCategories();

    std::shared_ptr<ReceiptProviding> m_receipts;
    std::shared_ptr<BusinessProviding> m_businesses;

    ListState m_listState = Idle{};
    QList<Account> m_accounts; // expense and income accounts as loaded
    QList<Account> m_categories;
    std::optional<QString> m_selectedID;
    std::optional<ReceiptDraft> m_draft;
    bool m_isEditingDraft = false;
    bool m_isUploading = false;
    bool m_isSaving = false;
    bool m_isBooking = false;
    ActionKeys m_bookKeys;
    bool m_isDeleting = false;
    std::optional<QString> m_errorMessage;
    std::optional<QString> m_infoMessage;
    std::optional<QString> m_uploadError;
    std::optional<QUrl> m_previewURL;
    bool m_isLoadingPreview = false;
    std::optional<Receipt> m_pendingDeletion;
    // The last upload that has not succeeded, with what tells its file again.
    struct PendingUpload {
        QString userID;
        QString businessID;
        QByteArray fingerprint; // name, folder and content
        AttachmentCandidate candidate;
        ReceiptUpload upload;
    };
    std::optional<PendingUpload> m_pendingUpload;

    // Which business the list belongs to, and which one the latest load asked for.
    std::optional<QString> m_loadedBusinessID;
    std::optional<QString> m_requestedBusinessID;
    // Bumped by forgetSession; anything begun before stays out of the new session.
    quint64 m_generation = 0;
};
