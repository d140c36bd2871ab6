/*
 * Runs receipts from list to booking: loading, choosing, editing, uploading, saving, booking,
 * deleting and CSV export, with results published through change signals. The loaded list is the
 * source for the selection, which is held as an id and looked up again when needed, so a row must
 * be in the list before it can be selected or previewed. Methods that wait for the server copy
 * what they need first, then check after the wait that the object still exists and that the
 * session generation is unchanged before touching members. Draft, direction and category list are
 * kept in step by one setter, and ending the session invalidates work still in flight.
 */
#include "TelmoraCore/Receipts/ReceiptsViewModel.h"

#include "TelmoraCore/Domain/BookkeepingNotifications.h"
#include "TelmoraCore/Domain/L10n.h"
#include "TelmoraCore/Domain/Money.h"
#include "TelmoraCore/Domain/Settled.h"
#include "TelmoraCore/Domain/TelmoraError.h"
#include "TelmoraCore/Domain/ViewModelSupport.h"

#include <QCryptographicHash>
#include <QPointer>

namespace {

using ViewModelSupport::assign;
using ViewModelSupport::failureMessage;

// A missing amount becomes an empty cell, so it stays distinct from an amount of zero.
QString csvAmount(const std::optional<double>& amount) { return amount ? Money::format(*amount) : QString(); }

} // namespace

ReceiptsViewModel::ReceiptsViewModel(std::shared_ptr<ReceiptProviding> receipts,
                                     std::shared_ptr<BusinessProviding> businesses, QObject* parent)
    : QObject(parent), m_receipts(std::move(receipts)), m_businesses(std::move(businesses)) {}

// This and the setters below pair a field with its change signal. Write the fields through them,
// since a direct assignment would leave bound views showing the old value.
void ReceiptsViewModel::setListState(const ListState& state) {
    assign(this, m_listState, state, &ReceiptsViewModel::listStateChanged);
}
void ReceiptsViewModel::setCategories(const QList<Account>& categories) {
    assign(this, m_categories, categories, &ReceiptsViewModel::categoriesChanged);
}
void ReceiptsViewModel::setSelectedID(const std::optional<QString>& id) {
    assign(this, m_selectedID, id, &ReceiptsViewModel::selectedIDChanged);
}
// The draft is stored before the categories are refreshed because the refresh reads the direction
// from it. In the other order the list would still follow the previous direction.
void ReceiptsViewModel::setDraftValue(const std::optional<ReceiptDraft>& draft) {
    assign(this, m_draft, draft, &ReceiptsViewModel::draftChanged);
    refreshCategories();
}
void ReceiptsViewModel::setDraft(const ReceiptDraft& draft) {
    // With no draft there is nothing to edit, so a late write from the form cannot bring one back
    // after the selection was cleared.
    if (!m_draft) return;
    ReceiptDraft edited = draft;
    // A category of the other direction cannot be booked; the owner picks one of the new list.
    if (edited.direction != m_draft->direction && edited.categoryID &&
        !accountsFor(edited.direction).contains(*edited.categoryID))
        edited.categoryID.reset();
    setDraftValue(edited);
}

// Ids only, so setDraft can test whether a category belongs to a direction. Before the accounts
// are loaded the list is empty, and a change of direction then drops whatever category was set.
QStringList ReceiptsViewModel::accountsFor(MoneyDirection direction) const {
    QStringList ids;
    for (const Account& account : categoriesFor(direction)) ids << account.id;
    return ids;
}

QList<Account> ReceiptsViewModel::categoriesFor(MoneyDirection direction) const {
    // Money in is income, money out an expense: the server books the category on that side.
    const AccountType type = direction == MoneyDirection::moneyIn ? AccountType::income : AccountType::expense;
    QList<Account> accounts;
    for (const Account& account : m_accounts)
        if (account.accountType == type) accounts.append(account);
    return accounts;
}

// Without a draft the expense accounts are offered, as money out is the default direction.
void ReceiptsViewModel::refreshCategories() {
    setCategories(categoriesFor(m_draft ? m_draft->direction : MoneyDirection::moneyOut));
}
void ReceiptsViewModel::setEditingDraft(bool editing) {
    assign(this, m_isEditingDraft, editing, &ReceiptsViewModel::isEditingDraftChanged);
}
void ReceiptsViewModel::setUploading(bool value) {
    assign(this, m_isUploading, value, &ReceiptsViewModel::isUploadingChanged);
}
void ReceiptsViewModel::setSaving(bool value) { assign(this, m_isSaving, value, &ReceiptsViewModel::isSavingChanged); }
void ReceiptsViewModel::setBooking(bool value) {
    assign(this, m_isBooking, value, &ReceiptsViewModel::isBookingChanged);
}
void ReceiptsViewModel::setDeleting(bool value) {
    assign(this, m_isDeleting, value, &ReceiptsViewModel::isDeletingChanged);
}
void ReceiptsViewModel::setErrorMessage(const std::optional<QString>& message) {
    assign(this, m_errorMessage, message, &ReceiptsViewModel::errorMessageChanged);
}
void ReceiptsViewModel::setInfoMessage(const std::optional<QString>& message) {
    assign(this, m_infoMessage, message, &ReceiptsViewModel::infoMessageChanged);
}
void ReceiptsViewModel::setUploadError(const std::optional<QString>& message) {
    assign(this, m_uploadError, message, &ReceiptsViewModel::uploadErrorChanged);
}
void ReceiptsViewModel::setPreviewURL(const std::optional<QUrl>& url) {
    assign(this, m_previewURL, url, &ReceiptsViewModel::previewURLChanged);
}
void ReceiptsViewModel::setLoadingPreview(bool value) {
    assign(this, m_isLoadingPreview, value, &ReceiptsViewModel::isLoadingPreviewChanged);
}
void ReceiptsViewModel::setPendingDeletion(const std::optional<Receipt>& receipt) {
    assign(this, m_pendingDeletion, receipt, &ReceiptsViewModel::pendingDeletionChanged);
}

QList<Receipt> ReceiptsViewModel::loadedReceipts() const {
    if (const auto* loaded = std::get_if<Loaded>(&m_listState)) return loaded->receipts;
    return {};
}

// Looks the id up in the loaded list and returns a copy. While the list is loading or has failed
// this is empty even though an id is still set, so callers must handle none.
std::optional<Receipt> ReceiptsViewModel::selectedReceipt() const {
    if (!m_selectedID) return std::nullopt;
    for (const Receipt& receipt : loadedReceipts())
        if (receipt.id == *m_selectedID) return receipt;
    return std::nullopt;
}

// True only for a list that loaded with no rows. Idle, loading and failed states give false, so an
// "empty" notice does not appear before the answer is known.
bool ReceiptsViewModel::isEmpty() const {
    const auto* loaded = std::get_if<Loaded>(&m_listState);
    return loaded && loaded->receipts.isEmpty();
}

// The checks run from general to specific and the first reason found is returned: no selection,
// already booked, an amount that is refused, then the booking rules. The order matters, as the
// later checks need a receipt.
std::optional<QString> ReceiptsViewModel::bookingBlocker() const {
    const std::optional<Receipt> receipt = selectedReceipt();
    if (!receipt) return L10n::string(QStringLiteral("receipts.selectPrompt"));
    if (receipt->isBooked()) return L10n::string(QStringLiteral("receipts.fixedBooked"));
    // Falls back to the stored receipt's own values when no form draft exists.
    const ReceiptDraft draft = m_draft.value_or(ReceiptDraft(*receipt));
    if (const auto refusal = draft.amountRefusal()) return refusal;
    ReceiptValidation::BookingInput input = draft.bookingInput();
    // The file path is taken from the stored row, not from the form, before the rules are applied.
    input.storagePath = receipt->storagePath;
    return ReceiptValidation::validate(input);
}

void ReceiptsViewModel::replaceRow(const Receipt& row) {
    QList<Receipt> rows = loadedReceipts();
    auto found = std::find_if(rows.begin(), rows.end(), [&](const Receipt& r) { return r.id == row.id; });
    if (found != rows.end())
        *found = row;
    else
        rows.prepend(row);
    setListState(Loaded{rows});
}

// Publishes Loading, then either Loaded or Failed. After a failure the state is not Loaded, so the
// next unforced call asks the server again even for the same business.
QCoro::Task<void> ReceiptsViewModel::load(Business business, bool force) {
    const bool sameBusiness = m_loadedBusinessID == business.id;
    if (!force && std::holds_alternative<Loaded>(m_listState) && sameBusiness) co_return;
    if (m_loadedBusinessID && !sameBusiness) {
        // Another business's list, selection and form must not show for this one.
        m_loadedBusinessID.reset();
        setPendingDeletion(std::nullopt);
        clearSelection();
    }
    // Noted before the wait so that answers can be matched to the latest request. If A is asked
    // for and then B, A's late answer finds B here and is dropped.
    m_requestedBusinessID = business.id;
    setListState(Loading{});

    // A guarded pointer becomes null if the object is destroyed during the wait. The local copy of
    // the repository pointer keeps the repository alive for the call in that case.
    QPointer<ReceiptsViewModel> self(this);
    const quint64 generation = m_generation;
    const auto receipts = m_receipts;
    auto [rows, failure] = co_await settled([&] { return receipts->listReceipts(business.id); });
    if (!self || generation != m_generation || m_requestedBusinessID != business.id) co_return;
    if (!rows) {
        setListState(Failed{failureMessage(failure, "error.network")});
        co_return;
    }
    m_loadedBusinessID = business.id;
    setListState(Loaded{*rows});
    // The selection outlives a reload of the same business, but a receipt that is no longer in the
    // new list takes its selection and form with it.
    if (m_selectedID && !selectedReceipt()) {
        setSelectedID(std::nullopt);
        setDraftValue(std::nullopt);
    }
}

QCoro::Task<void> ReceiptsViewModel::loadCategories() {
    // A filled list is the only mark of having loaded. A failed call leaves it empty, so the next
    // call tries again.
    if (!m_accounts.isEmpty()) co_return;
    QPointer<ReceiptsViewModel> self(this);
    const quint64 generation = m_generation;
    const auto businesses = m_businesses;
    QList<Account> accounts;
    try {
        const QList<Account> all = co_await businesses->accounts();
        for (const Account& account : all)
            if (account.accountType == AccountType::expense || account.accountType == AccountType::income)
                accounts.append(account);
    } catch (...) {
        accounts.clear();
    }
    if (!self || generation != m_generation) co_return;
    m_accounts = accounts;
    refreshCategories();
}

// Resets form, messages and preview before any wait, so nothing of the previous receipt stays
// beside the new one. The business only decides whether a preview is fetched.
QCoro::Task<void> ReceiptsViewModel::select(Receipt receipt, bool loadingPreview, std::optional<Business> business) {
    setSelectedID(receipt.id);
    setDraftValue(ReceiptDraft(receipt));
    setEditingDraft(false);
    setErrorMessage(std::nullopt);
    setInfoMessage(std::nullopt);
    setPreviewURL(std::nullopt);
    if (loadingPreview && business) co_await loadPreview();
}

QCoro::Task<void> ReceiptsViewModel::loadPreview() {
    // Copied before the wait, because the selection and the list can both change while the link is
    // being fetched.
    const std::optional<Receipt> receipt = selectedReceipt();
    if (!receipt) co_return;
    setLoadingPreview(true);
    setErrorMessage(std::nullopt);

    QPointer<ReceiptsViewModel> self(this);
    const quint64 generation = m_generation;
    const auto receipts = m_receipts;
    auto [url, failure] = co_await settled([&] { return receipts->signedURL(*receipt); });
    if (!self || generation != m_generation) co_return;
    // A link that arrives after another receipt was chosen belongs to none on screen.
    if (isSelected(receipt->id)) {
        if (url)
            setPreviewURL(url);
        else
            setErrorMessage(failureMessage(failure, "receipts.missingFile"));
    }
    setLoadingPreview(false);
}

void ReceiptsViewModel::clearSelection() {
    setSelectedID(std::nullopt);
    setDraftValue(std::nullopt);
    setPreviewURL(std::nullopt);
    setEditingDraft(false);
}

// Tells a retry from a new file, sends it, then lists and selects the resulting receipt. The
// upload identity is kept in m_pendingUpload until an attempt succeeds, which is what lets a retry
// reuse it.
QCoro::Task<void> ReceiptsViewModel::upload(AttachmentCandidate candidate, QByteArray data, Business business,
                                            QString userID) {
    setUploading(true);
    // A new attempt: the last one's failure goes, and so does an earlier success mark, which
    // must not stand beside this one's failure.
    setUploadError(std::nullopt);
    setInfoMessage(std::nullopt);

    QCryptographicHash hash(QCryptographicHash::Sha256);
    // The zero bytes mark where name and prefix end. Without them, name "ab" with prefix "c" and
    // name "a" with prefix "bc" would both feed "abc" into the hash and, with equal content, pass
    // for the same file.
    hash.addData(candidate.fileName.toUtf8() + '\0' + candidate.prefix.toUtf8() + '\0');
    hash.addData(data);
    const QByteArray fingerprint = hash.result();
    std::optional<PendingUpload> abandoned;
    const bool sameOwner =
        m_pendingUpload && m_pendingUpload->userID == userID && m_pendingUpload->businessID == business.id;
    // Three cases: the same user, business and file keep the pending upload as it is; another file
    // of the same user and business replaces it and the old one is discarded below; a different
    // user or business replaces it without a discard, since the old one belongs to someone else.
    if (!sameOwner || m_pendingUpload->fingerprint != fingerprint) {
        if (sameOwner) abandoned = m_pendingUpload;
        m_pendingUpload = PendingUpload{userID, business.id, fingerprint, candidate, ReceiptUpload::fresh()};
    }
    // A copy, because another call may replace m_pendingUpload during the waits below.
    const ReceiptUpload attempt = m_pendingUpload->upload;

    QPointer<ReceiptsViewModel> self(this);
    const quint64 generation = m_generation;
    const auto receipts = m_receipts;
    std::optional<Receipt> row;
    std::exception_ptr failure;
    try {
        if (abandoned) {
            // Whether it goes cannot change this upload's answer; a file it leaves has no row.
            try {
                co_await receipts->discardUpload(abandoned->businessID, abandoned->candidate,
                                                 abandoned->upload);
            } catch (...) {
            }
        }
        row = co_await receipts->uploadReceipt(business.id, userID, std::move(candidate), std::move(data),
                                               attempt);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return;
    // Cleared only if it still describes this attempt, so a newer pending upload survives. This
    // runs before the generation check, so a success that arrives after the session ended still
    // settles its own record.
    if (row && m_pendingUpload && m_pendingUpload->upload == attempt) m_pendingUpload.reset();
    if (generation != m_generation) co_return;
    if (!row) {
        setUploadError(failureMessage(failure, "receipts.uploadFailed"));
        setUploading(false);
        co_return;
    }
    // The row joins the list before select is called, because the preview looks the receipt up
    // there and would find nothing otherwise.
    QList<Receipt> rows = loadedReceipts();
    rows.prepend(*row);
    setListState(Loaded{rows});
    const std::optional<Business> forPreview = business;
    co_await select(*row, true, forPreview);
    if (!self || generation != m_generation) co_return;
    // Set after select, which clears the messages.
    setInfoMessage(L10n::string(QStringLiteral("receipts.uploaded")));
    // Another receipt may have been chosen while the preview loaded; the form opens for editing
    // only if the new one is still selected.
    if (isSelected(row->id)) setEditingDraft(true);
    setUploading(false);
}

void ReceiptsViewModel::beginEditing() {
    setEditingDraft(true);
    setErrorMessage(std::nullopt);
}

void ReceiptsViewModel::cancelEditing() {
    setEditingDraft(false);
    // Rebuilds the form from the stored row, which throws away unsaved edits.
    if (const auto receipt = selectedReceipt()) setDraftValue(ReceiptDraft(*receipt));
    setErrorMessage(std::nullopt);
}

QCoro::Task<void> ReceiptsViewModel::saveDraft(Business business) {
    const std::optional<Receipt> receipt = selectedReceipt();
    if (!receipt || !m_draft) co_return;
    if (receipt->isBooked()) {
        setErrorMessage(L10n::string(QStringLiteral("receipts.fixedBooked")));
        co_return;
    }
    // An amount that is not one as typed would be stored as 0; a negative one is refused
    // unless it is the receipt's amount as stored.
    if (const auto refusal = m_draft->amountRefusal(ReceiptDraft(*receipt))) {
        setErrorMessage(refusal);
        co_return;
    }
    setSaving(true);
    setErrorMessage(std::nullopt);

    QPointer<ReceiptsViewModel> self(this);
    const quint64 generation = m_generation;
    const auto receipts = m_receipts;
    // Built before the wait, so the request carries the form as it stood when saving began.
    JSONValue::Object payload = m_draft->payload();
    auto [row, failure] =
        co_await settled([&] { return receipts->updateDraft(receipt->id, business.id, std::move(payload)); });
    if (!self || generation != m_generation) co_return;
    if (!row) {
        setErrorMessage(failureMessage(failure, "receipts.saveDraftFailed"));
    } else {
        // The server's row replaces the listed one even if the user has moved on; the form is
        // touched only when that receipt is still selected.
        replaceRow(*row);
        if (isSelected(row->id)) {
            setDraftValue(ReceiptDraft(*row));
            setEditingDraft(false);
        }
        setInfoMessage(L10n::string(QStringLiteral("common.save")) + QStringLiteral(" \u2713"));
    }
    setSaving(false);
}

// Two calls share one try block: the booking itself, then reading the row back. Afterwards the
// booked value tells the failures apart: empty means the booking call failed, set together with a
// failure means only the reading back did.
QCoro::Task<void> ReceiptsViewModel::book(Business business) {
    const std::optional<Receipt> receipt = selectedReceipt();
    if (!receipt) co_return;
    if (const auto blocker = bookingBlocker()) {
        setErrorMessage(blocker);
        co_return;
    }
    setBooking(true);
    setErrorMessage(std::nullopt);

    QPointer<ReceiptsViewModel> self(this);
    const quint64 generation = m_generation;
    const auto receipts = m_receipts;
    // The owner's retry of this booking, after a failure, goes with the same key.
    const QString key = m_bookKeys.keyFor(receipt->id);
    std::optional<BookedReceipt> booked;
    std::optional<Receipt> row;
    std::exception_ptr failure;
    try {
        booked = co_await receipts->bookReceipt(receipt->id, key);
        row = co_await receipts->receipt(receipt->id, business.id);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || generation != m_generation) co_return;
    if (!booked) {
        setErrorMessage(failureMessage(failure, "receipts.bookFailed"));
        setBooking(false);
        co_return;
    }
    // Reached only with a confirmed booking. A failed one has returned above, which leaves its key
    // for the retry.
    m_bookKeys.succeeded(receipt->id);
    // The server said booked: it is booked, whether or not the row could be read back.
    if (!row) {
        // Builds the booked row from the copy taken at the start, with the new status and the
        // transaction id from the booking answer, so the list stops offering it as a draft.
        row = *receipt;
        row->status = toRaw(ReceiptStatus::booked);
        row->transactionID = booked->transactionID;
    }
    replaceRow(*row);
    if (isSelected(row->id)) {
        setDraftValue(ReceiptDraft(*row));
        setEditingDraft(false);
    }
    setInfoMessage(L10n::string(QStringLiteral("receipts.booked.message")));
    // The success message stays beside this one: the booking stands and only the fresh row is
    // missing.
    if (failure)
        setErrorMessage(L10n::string(QStringLiteral("receipts.booked.rereadFailed")));
    // Sent after the row is replaced, so a listener that reads this list finds the receipt booked.
    BookkeepingNotifications::shared().postChanged();
    setBooking(false);
}

// First of two steps: it only records the receipt to delete, and confirmDelete does the work. A
// booked receipt is turned away here with a message.
void ReceiptsViewModel::requestDelete(const Receipt& receipt) {
    if (receipt.isBooked()) {
        setErrorMessage(L10n::string(QStringLiteral("receipts.unbookedOnly")));
        return;
    }
    setPendingDeletion(receipt);
}

void ReceiptsViewModel::cancelDelete() { setPendingDeletion(std::nullopt); }

QCoro::Task<void> ReceiptsViewModel::confirmDelete(Business business) {
    Q_UNUSED(business);
    if (!m_pendingDeletion) co_return;
    // Copied and then cleared before the wait, so a second confirmation finds nothing pending and
    // does not send another delete.
    const Receipt receipt = *m_pendingDeletion;
    setPendingDeletion(std::nullopt);
    setDeleting(true);
    setErrorMessage(std::nullopt);

    QPointer<ReceiptsViewModel> self(this);
    const quint64 generation = m_generation;
    const auto receipts = m_receipts;
    const auto [failure] = co_await settled([&] { return receipts->deleteReceipt(receipt); });
    if (!self || generation != m_generation) co_return;
    if (failure) {
        setErrorMessage(failureMessage(failure, "receipts.deleteFailed"));
        setDeleting(false);
        co_return;
    }
    // Removed from the list as it is now, not as it was before the wait, so rows added meanwhile
    // are kept.
    QList<Receipt> rows = loadedReceipts();
    rows.removeIf([&](const Receipt& r) { return r.id == receipt.id; });
    setListState(Loaded{rows});
    if (isSelected(receipt.id)) clearSelection();
    BookkeepingNotifications::shared().postChanged();
    setDeleting(false);
}

QString ReceiptsViewModel::csvField(const QString& text) {
    QString field = text;
    // A spreadsheet runs a cell that starts like a formula; a leading apostrophe keeps it text.
    static const QString formulaStarts = QStringLiteral("=+-@");
    // Only the first character counts: "=A1" becomes "'=A1", while "A=1" is unchanged. This comes
    // before the quoting so the apostrophe ends up inside the quotes.
    if (!field.isEmpty() && formulaStarts.contains(field.front()))
        field.prepend(QLatin1Char('\''));
    const bool quoted = field.contains(QLatin1Char(';')) || field.contains(QLatin1Char('"')) ||
                        field.contains(QLatin1Char('\n')) || field.contains(QLatin1Char('\r'));
    if (!quoted)
        return field;
    // Inner quotes are doubled before the outer pair is added, otherwise the outer ones would be
    // doubled too. For example, 5" pipe; steel becomes "5"" pipe; steel".
    field.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + field + QLatin1Char('"');
}

QString ReceiptsViewModel::csvExport() const {
    QStringList lines;
    QStringList header;
    // The order of these keys must match the order of the fields below, as the columns are paired
    // by position alone.
    for (const char* key : {"receipts.supplier", "receipts.receiptDate", "common.amountInclVat", "common.net",
                            "common.vat", "common.status"})
        header << L10n::string(QString::fromLatin1(key));
    lines << header.join(QLatin1Char(';'));
    for (const Receipt& receipt : loadedReceipts()) {
        const QStringList fields{receipt.supplierName.value_or(QString()),
                                 receipt.receiptDate.value_or(QString()),
                                 csvAmount(receipt.grossAmount),
                                 csvAmount(receipt.netAmount),
                                 csvAmount(receipt.vatAmount),
                                 title(receipt.isBooked() ? ReceiptStatus::booked : ReceiptStatus::draft)};
        QStringList escaped;
        for (const QString& field : fields) escaped << csvField(field);
        lines << escaped.join(QLatin1Char(';'));
    }
    // Rows are separated by CR LF with none after the last; an empty list gives the header alone.
    // The leading mark lets spreadsheet programs recognise the encoding once the text is written
    // as UTF-8.
    return QChar(0xFEFF) + lines.join(QStringLiteral("\r\n"));
}

void ReceiptsViewModel::clearMessages() {
    setErrorMessage(std::nullopt);
    setInfoMessage(std::nullopt);
}

void ReceiptsViewModel::showError(const QString& text) { setErrorMessage(text); }

void ReceiptsViewModel::showUploadError(const QString& text) {
    setInfoMessage(std::nullopt);
    setUploadError(text);
}

void ReceiptsViewModel::noteSaved() { setInfoMessage(L10n::string(QStringLiteral("receipts.savedAs"))); }

void ReceiptsViewModel::noteSaveFailed() {
    setInfoMessage(std::nullopt);
    setErrorMessage(L10n::string(QStringLiteral("receipts.saveFailed")));
}

void ReceiptsViewModel::forgetSession() {
    // From here on, calls still waiting see a different generation and return without publishing.
    ++m_generation;
    m_loadedBusinessID.reset();
    m_requestedBusinessID.reset();
    setPendingDeletion(std::nullopt);
    clearSelection();
    setListState(Idle{});
    m_accounts.clear();
    setCategories({});
    // Calls cut off by the new generation return before resetting their own busy flags, so the
    // flags are lowered here. Otherwise the next session would start with an operation that seems
    // never to end.
    setUploading(false);
    setSaving(false);
    setBooking(false);
    setDeleting(false);
    setLoadingPreview(false);
    clearMessages();
    setUploadError(std::nullopt);
}
