/*
 * Drives a receipts view model against fake repositories and checks what it shows and what it
 * sends. Before a test, init builds a new model on new fakes, so state is not carried from one
 * test to the next. The tests then act through the model and read the result in two places: the
 * model's own getters and the fake repository's call log. Overlapping work is staged with the
 * repository's gate, which holds calls until they are released, and errors are queued with
 * failNext before the call that should meet them is answered.
 */
#include "TelmoraCore/Receipts/ReceiptsViewModel.h"

#include "TelmoraCore/Domain/BookkeepingNotifications.h"
#include "TelmoraCore/Domain/L10n.h"

#include "support/AwaitTask.h"
#include "support/FakeReceiptRepository.h"
#include "support/ShellFakes.h"
#include "support/TransactionFakes.h"

#include <QSignalSpy>
#include <QtTest>

namespace {

// Expected messages are looked up by key in the same place as the app's strings, so rewording a
// message does not break a test.
QString text(const char* key) { return L10n::string(QString::fromLatin1(key)); }

// The 9 matches the content: the eight characters of %PDF-1.7 plus the line feed. Change both
// together.
AttachmentCandidate pdfCandidate() {
    return {QStringLiteral("kvitto.pdf"), QStringLiteral("application/pdf"), 9, QStringLiteral("u-1/receipts"),
            QByteArray("%PDF-1.7\n"), std::nullopt};
}

QStringList ids(const QList<Receipt>& receipts) {
    QStringList list;
    for (const Receipt& receipt : receipts) list << receipt.id;
    return list;
}

} // namespace

// Qt Test runs the private slots as tests. A slot ending in _data fills the rows for the slot of
// the same name, which then runs once per row, and init runs before each of those runs.
class ReceiptsViewModelTest : public QObject {
    Q_OBJECT

    std::shared_ptr<FakeReceiptRepository> m_repository;
    // Shared with the model, so a test can count account loads or switch on failures while the
    // model is using it.
    std::shared_ptr<CountingBusinesses> m_businesses;
    std::unique_ptr<ReceiptsViewModel> m_model;
    const Business m_business = testBusiness(QStringLiteral("b-1"));

    // Brings the model to a loaded list with one receipt open. The load is not forced: if this
    // business's list is already loaded, rows added to the fake since then are not picked up. An
    // id that is not in the list selects nothing and raises no failure here.
    void loadAndSelect(const QString& id) {
        awaitTask(m_model->load(m_business, false));
        for (const Receipt& receipt : m_model->loadedReceipts())
            if (receipt.id == id) awaitTask(m_model->select(receipt, true, m_business));
        // Drops the list and link calls made by this setup, so a test can compare the whole log
        // with just its own calls.
        m_repository->calls.clear();
    }

private slots:
    // The order matters to the tests: index 0 is r-2, a bare draft, and index 1 is r-1, complete
    // enough to book. Calling removeLast on the rows therefore removes r-1.
    void init() {
        m_repository = std::make_shared<FakeReceiptRepository>();
        m_businesses = std::make_shared<CountingBusinesses>();
        m_model = std::make_unique<ReceiptsViewModel>(m_repository, m_businesses);
        m_repository->rows = {makeDraftReceipt("r-2", QStringLiteral("Kontorsvaror AB")), makeReadyReceipt("r-1")};
    }

    void loadKeepsALoadedListUnlessForced() {
        QSignalSpy states(m_model.get(), &ReceiptsViewModel::listStateChanged);
        awaitTask(m_model->load(m_business, false));
        QCOMPARE(states.count(), 2); // loading, loaded
        QCOMPARE(ids(m_model->loadedReceipts()), (QStringList{"r-2", "r-1"}));
        awaitTask(m_model->load(m_business, false));
        // Still one call after two loads: the second, unforced one was answered from the list
        // already held.
        QCOMPARE(m_repository->calls, QStringList{"list b-1"});

        m_repository->rows.removeLast();
        // Without the hold the forced load could finish before the loading state is looked at.
        m_repository->gate.holdCalls = true;
        auto forced = m_model->load(m_business, true);
        QVERIFY(std::holds_alternative<ReceiptsViewModel::Loading>(m_model->listState()));
        // While a forced load is running the old rows are not offered, even though they were there
        // a moment ago.
        QVERIFY(m_model->loadedReceipts().isEmpty());
        m_repository->gate.releaseAll();
        awaitTask(std::move(forced));
        QCOMPARE(ids(m_model->loadedReceipts()), QStringList{"r-2"});
    }

    // The selection and its draft are kept apart from the list. A failed reload says nothing about
    // whether the receipt still exists, so both stay, while selectedReceipt, which needs a loaded
    // list, has nothing to return.
    void aFailedLoadKeepsTheSelection() {
        loadAndSelect("r-1");
        m_repository->failures.failNext(TelmoraError::network());
        awaitTask(m_model->load(m_business, true));
        QCOMPARE(m_model->listState(), ReceiptsViewModel::ListState(ReceiptsViewModel::Failed{text("error.network")}));
        QCOMPARE(m_model->selectedID(), std::optional<QString>("r-1"));
        QVERIFY(m_model->draft());
        QVERIFY(!m_model->selectedReceipt()); // nothing loaded to show it from
        // An exception that is not a TelmoraError gets the same network message, so its raw text
        // never reaches the list state.
        m_repository->failures.failNext(std::make_exception_ptr(std::runtime_error("odd")));
        awaitTask(m_model->load(m_business, true));
        QCOMPARE(m_model->listState(), ReceiptsViewModel::ListState(ReceiptsViewModel::Failed{text("error.network")}));
    }

    // A reload that still contains the selected receipt must not overwrite unsaved edits in the
    // form. Only when the receipt is gone from the answer are the selection and the draft cleared.
    void aReloadKeepsOrDropsTheSelection() {
        loadAndSelect("r-1");
        ReceiptDraft edited = *m_model->draft();
        edited.supplierName = "Ändrat namn";
        m_model->setDraft(edited);
        awaitTask(m_model->load(m_business, true));
        QCOMPARE(m_model->draft()->supplierName, QStringLiteral("Ändrat namn"));

        // Removes r-1, the selected one, so the next answer holds only r-2.
        m_repository->rows.removeLast();
        awaitTask(m_model->load(m_business, true));
        QVERIFY(!m_model->selectedID());
        QVERIFY(!m_model->draft());
    }

    void categoriesAreTheExpenseAccountsOnce() {
        awaitTask(m_model->loadCategories());
        QVERIFY(!m_model->categories().isEmpty());
        for (const Account& account : m_model->categories()) QCOMPARE(account.accountType, AccountType::expense);
        awaitTask(m_model->loadCategories());
        // The second loadCategories was served from what the first one fetched.
        QCOMPARE(m_businesses->accountLoads, 1);

        // A second model is needed because m_model already has its accounts and would not ask
        // again.
        ReceiptsViewModel other(m_repository, m_businesses);
        m_businesses->fails = true;
        awaitTask(other.loadCategories());
        QVERIFY(other.categories().isEmpty());
        // A failed category load stays silent: the list is empty and no error message is set.
        QVERIFY(!other.errorMessage());
    }

    // Money out is booked to an expense account, money in to an income account: the offered
    // categories follow the form's direction, and a category of the other kind goes.
    void categoriesFollowTheDirection() {
        awaitTask(m_model->loadCategories());
        loadAndSelect("r-1");
        // An empty list returns false on purpose. Otherwise the loop would find no wrong account
        // and the check would pass with no categories at all.
        const auto allOf = [this](AccountType type) {
            if (m_model->categories().isEmpty()) return false;
            for (const Account& account : m_model->categories())
                if (account.accountType != type) return false;
            return true;
        };
        QVERIFY(allOf(AccountType::expense));
        QCOMPARE(m_model->draft()->categoryID, std::optional<QString>("acc-6110"));

        QSignalSpy changed(m_model.get(), &ReceiptsViewModel::categoriesChanged);
        ReceiptDraft draft = *m_model->draft();
        draft.direction = MoneyDirection::moneyIn;
        m_model->setDraft(draft);
        QVERIFY(allOf(AccountType::income));
        // One change of direction gives one signal, although the same setDraft call also clears
        // the category.
        QCOMPARE(changed.count(), 1);
        QVERIFY(!m_model->draft()->categoryID);

        // Read again from the model, because setDraft cleared the category in its own copy while
        // the local draft still carries the old expense account.
        draft = *m_model->draft();
        draft.categoryID = m_model->categories().constFirst().id;
        m_model->setDraft(draft);
        // An edit that leaves the direction alone must leave the chosen category alone too.
        // Clearing on each setDraft would lose it here.
        draft.description = "Försäljning";
        m_model->setDraft(draft);
        QCOMPARE(m_model->draft()->categoryID, std::optional<QString>(m_model->categories().constFirst().id));
        draft.direction = MoneyDirection::moneyOut;
        m_model->setDraft(draft);
        QVERIFY(allOf(AccountType::expense));
        QVERIFY(!m_model->draft()->categoryID);
        // Expense and income lists both come from the single account load. Switching direction
        // filters again and fetches nothing.
        QCOMPARE(m_businesses->accountLoads, 1);
    }

    // An amount that is no amount as typed, or a negative one, is refused with its reason
    // before anything is sent: never stored as 0, never offered for booking.
    void anAmountThatCannotBeStoredIsRefused_data() {
        QTest::addColumn<QString>("gross");
        QTest::addColumn<QString>("refusal");
        QTest::newRow("negative") << "-100" << text("receipts.negativeAmount");
        // The typographic minus U+2212 has to count as a sign just like the ASCII hyphen, or this
        // text would get another refusal than the row above.
        QTest::newRow("negative as stored and shown") << QString("\u2212100,00") << text("receipts.negativeAmount");
        QTest::newRow("exponent") << "1e9" << text("amount.error.exponent");
        // The comma is read as a decimal comma, so 12,345 has three decimals and is refused
        // instead of being taken as twelve thousand.
        QTest::newRow("comma as thousands separator") << "12,345" << text("amount.error.decimals");
        QTest::newRow("letters") << "abc" << text("posting.error.invalidAmount");
    }
    void anAmountThatCannotBeStoredIsRefused() {
        QFETCH(QString, gross);
        QFETCH(QString, refusal);
        loadAndSelect("r-1");
        m_model->beginEditing();
        ReceiptDraft draft = *m_model->draft();
        draft.grossText = gross;
        m_model->setDraft(draft);
        // The blocker is worked out from the form as typed, before any save, and gives the same
        // reason that saving shows below.
        QCOMPARE(m_model->bookingBlocker(), std::optional<QString>(refusal));
        awaitTask(m_model->saveDraft(m_business));
        QCOMPARE(m_model->errorMessage(), std::optional<QString>(refusal));
        // loadAndSelect emptied the log, so an empty log here proves that the refusal came before
        // any request.
        QVERIFY(m_repository->calls.isEmpty());
        QVERIFY(m_model->isEditingDraft());
        // The refused text stays in the form exactly as typed, and editing stays open, so the
        // owner can correct it.
        QCOMPARE(m_model->draft()->grossText, gross);
        awaitTask(m_model->book(m_business));
        QVERIFY(m_repository->calls.isEmpty());
    }

    // A receipt stored with a negative amount before the rule saves while its amount and rate
    // stay; an amount or a rate the owner changes must fit. It is never booked so.
    void aStoredNegativeAmountIsCheckedOnlyOnceEdited_data() {
        QTest::addColumn<QString>("gross"); // empty: as stored
        QTest::addColumn<double>("rate");
        QTest::addColumn<bool>("refused");
        QTest::newRow("only the supplier edited") << QString() << 0.25 << false;
        QTest::newRow("the same amount typed again") << "-125" << 0.25 << false;
        QTest::newRow("another negative amount") << "-90" << 0.25 << true;
        QTest::newRow("another rate") << QString() << 0.12 << true;
        QTest::newRow("made positive") << "125" << 0.25 << false;
    }
    // The stored row holds -125 gross, -100 net and -25 VAT, which is a rate of 0.25. A row in the
    // table is refused when it changes the amount to another negative one, or changes the rate
    // while the amount is negative.
    void aStoredNegativeAmountIsCheckedOnlyOnceEdited() {
        QFETCH(QString, gross);
        QFETCH(double, rate);
        QFETCH(bool, refused);
        Receipt old = makeReadyReceipt("r-3");
        old.grossAmount = -125;
        old.netAmount = -100;
        old.vatAmount = -25;
        // Put in before loadAndSelect, since the model only knows the rows that its load returned.
        m_repository->rows.prepend(old);
        loadAndSelect("r-3");
        QCOMPARE(m_model->bookingBlocker(), std::optional<QString>(text("receipts.negativeAmount")));
        m_model->beginEditing();
        ReceiptDraft draft = *m_model->draft();
        draft.supplierName = "Nytt Namn AB";
        if (!gross.isEmpty())
            draft.grossText = gross;
        // Set for all rows. For those with 0.25 this equals the stored rate and so does not count
        // as a change.
        draft.vatRate = rate;
        m_model->setDraft(draft);
        awaitTask(m_model->saveDraft(m_business));
        if (refused) {
            QCOMPARE(m_model->errorMessage(), std::optional<QString>(text("receipts.negativeAmount")));
            QVERIFY(m_repository->calls.isEmpty());
            return;
        }
        QCOMPARE(m_model->errorMessage(), std::nullopt);
        QCOMPARE(m_repository->calls, QStringList{"update r-3"});
        QCOMPARE(m_model->selectedReceipt()->supplierName, std::optional<QString>("Nytt Namn AB"));
        // Only the rows that were saved get here. With no typed amount or with -125 the stored
        // amount is still negative, so booking stays blocked for that reason; with 125 that reason
        // must be gone.
        const bool stillNegative = gross.isEmpty() || gross.startsWith('-');
        QCOMPARE(m_model->bookingBlocker() == std::optional<QString>(text("receipts.negativeAmount")), stillNegative);
    }

    void selectShowsTheFormAndFetchesTheLink() {
        awaitTask(m_model->load(m_business, false));
        // Planted so that the select below can be seen to clear a message left by something else.
        m_model->showError("old");
        awaitTask(m_model->select(m_model->loadedReceipts().at(1), true, m_business));
        QCOMPARE(m_model->selectedID(), std::optional<QString>("r-1"));
        // The form must equal a draft built straight from the receipt, so a field that select
        // forgets to fill shows up here.
        QCOMPARE(*m_model->draft(), ReceiptDraft(makeReadyReceipt("r-1")));
        QVERIFY(!m_model->errorMessage());
        QVERIFY(m_model->previewURL());
        QVERIFY(!m_model->isLoadingPreview());

        // Without a business the link is not fetched.
        awaitTask(m_model->select(m_model->loadedReceipts().at(0), true, std::nullopt));
        // The link to r-1 has to go as soon as r-2 is selected. Keeping it would show one
        // receipt's file beside another receipt's form.
        QVERIFY(!m_model->previewURL());
        QCOMPARE(m_repository->calls.count("sign r-2"), 0);

        // The link fetch has its own fallback text for unexpected exceptions, and the loading flag
        // must drop on this path as well.
        m_repository->failures.failNext(std::make_exception_ptr(std::runtime_error("odd")));
        awaitTask(m_model->loadPreview());
        QCOMPARE(m_model->errorMessage(), std::optional<QString>(text("receipts.missingFile")));
        QVERIFY(!m_model->isLoadingPreview());
    }

    void aLateLinkStaysWithItsReceipt() {
        awaitTask(m_model->load(m_business, false));
        m_repository->gate.holdCalls = true;
        auto first = m_model->select(m_model->loadedReceipts().at(0), true, m_business);
        // Only later calls pass freely now. The link for the first receipt stays held until
        // releaseAll, so it arrives after the second receipt's link.
        m_repository->gate.holdCalls = false;
        awaitTask(m_model->select(m_model->loadedReceipts().at(1), true, m_business));
        const std::optional<QUrl> second = m_model->previewURL();
        m_repository->gate.releaseAll();
        awaitTask(std::move(first));
        QCOMPARE(m_model->previewURL(), second);
        // Comparing with the earlier value alone would also pass if both were empty. Finding r-1
        // in the link shows that it belongs to the receipt now selected.
        QVERIFY(m_model->previewURL()->toString().contains("r-1"));
    }

    void uploadPutsTheNewReceiptFirstAndOpensIt() {
        awaitTask(m_model->load(m_business, false));
        const auto result = awaitTask(m_model->upload(pdfCandidate(), "%PDF-1.7\n", m_business, "u-1"));
        QVERIFY(result.ok());
        // Entry 0 is the list call from the load above, so the upload is entry 1.
        QCOMPARE(m_repository->calls.at(1), QStringLiteral("upload b-1 u-1 kvitto.pdf"));
        QCOMPARE(ids(m_model->loadedReceipts()), (QStringList{"new", "r-2", "r-1"}));
        QCOMPARE(m_model->selectedID(), std::optional<QString>("new"));
        QVERIFY(m_model->isEditingDraft());
        QVERIFY(m_model->previewURL());
        QCOMPARE(m_model->infoMessage(), std::optional<QString>(text("receipts.uploaded")));
        QVERIFY(!m_model->isUploading());
        // The new row holds no rate yet: the form offers the default draft's 25 %.
        QVERIFY(!m_model->selectedReceipt()->vatRate);
        QCOMPARE(m_model->draft()->vatRate, 0.25);
        QCOMPARE(m_model->draft()->vatRate, ReceiptDraft().vatRate);
    }

    void aFailedUploadLeavesTheList_data() {
        QTest::addColumn<bool>("telmora");
        QTest::addColumn<QString>("message");
        QTest::newRow("refused by the rules") << true << "kvitto.pdf: " + text("attachment.contentError");
        QTest::newRow("anything else") << false << text("receipts.uploadFailed");
    }
    // A TelmoraError brings its own message, which is shown unchanged; any other exception is
    // replaced by the general upload text. In both cases the message lands in uploadError and not
    // in errorMessage, which belongs to the selected receipt.
    void aFailedUploadLeavesTheList() {
        QFETCH(bool, telmora);
        QFETCH(QString, message);
        awaitTask(m_model->load(m_business, false));
        if (telmora)
            m_repository->failures.failNext(TelmoraError::unsupportedFileType(message));
        else
            m_repository->failures.failNext(std::make_exception_ptr(std::runtime_error("odd")));
        QSignalSpy uploading(m_model.get(), &ReceiptsViewModel::isUploadingChanged);
        awaitTask(m_model->upload(pdfCandidate(), "x", m_business, "u-1"));
        QCOMPARE(m_model->uploadError(), std::optional<QString>(message));
        QVERIFY(!m_model->errorMessage());
        QCOMPARE(ids(m_model->loadedReceipts()), (QStringList{"r-2", "r-1"}));
        QVERIFY(!m_model->selectedID());
        // Once on and once off: the flag has to be reset after a failure too, or the upload would
        // seem to go on for ever.
        QCOMPARE(uploading.count(), 2);
        QVERIFY(!m_model->isUploading());
    }

    // After one upload succeeded, the next one fails: its failure is the upload's, not the
    // receipt's that the first one opened, and the first one's success mark goes.
    void aFailedUploadIsNotTheSelectedReceiptsAndTakesTheSuccessMarkAway() {
        awaitTask(m_model->load(m_business, false));
        awaitTask(m_model->upload(pdfCandidate(), "%PDF-1.7\n", m_business, "u-1"));
        QCOMPARE(m_model->infoMessage(), std::optional<QString>(text("receipts.uploaded")));
        const std::optional<QString> opened = m_model->selectedID();
        QVERIFY(opened);
        m_repository->failures.failNext(TelmoraError::network());
        awaitTask(m_model->upload(pdfCandidate(), "x", m_business, "u-1"));
        QCOMPARE(m_model->uploadError(), std::optional<QString>(text("error.network")));
        QCOMPARE(m_model->selectedID(), opened);
        QVERIFY(!m_model->errorMessage());
        QVERIFY(!m_model->infoMessage());
        // The next attempt starts without the last one's failure.
        m_repository->gate.holdCalls = true;
        auto again = m_model->upload(pdfCandidate(), "%PDF-1.7\n", m_business, "u-1");
        // Checked while the call is still held, which proves that the old failure is cleared at
        // the start of an attempt and not first when it succeeds.
        QVERIFY(!m_model->uploadError());
        m_repository->gate.holdCalls = false;
        m_repository->gate.releaseAll();
        awaitTask(std::move(again));
        QVERIFY(!m_model->uploadError());
    }

    // After a failed upload the same file again is the same upload; another file is a new one,
    // and the failed upload's file is discarded first. A stored upload is done with.
    void aFailedUploadIsRetriedAsTheSameUpload() {
        awaitTask(m_model->load(m_business, false));
        m_repository->failures.failNext(TelmoraError::network());
        awaitTask(m_model->upload(pdfCandidate(), "%PDF-1.7 a", m_business, "u-1"));
        QVERIFY(m_model->uploadError());
        m_repository->failures.failNext(TelmoraError::network());
        awaitTask(m_model->upload(pdfCandidate(), "%PDF-1.7 a", m_business, "u-1"));
        QCOMPARE(m_repository->uploads.size(), 2);
        // The whole upload record is compared, receipt id included, so the repeat cannot create a
        // second receipt if the first try did reach the server.
        QCOMPARE(m_repository->uploads.at(1), m_repository->uploads.at(0));

        AttachmentCandidate other = pdfCandidate();
        other.fileName = QStringLiteral("taxi.pdf");
        awaitTask(m_model->upload(other, "%PDF-1.7 b", m_business, "u-1"));
        QCOMPARE(m_model->uploadError(), std::nullopt);
        const qsizetype discarded = m_repository->calls.indexOf("discard b-1 kvitto.pdf");
        QVERIFY(discarded >= 0);
        // The discard has to come directly before the new upload. Once the model has moved on to
        // the new file, it no longer has the failed one to clean up after.
        QCOMPARE(m_repository->calls.at(discarded + 1), QStringLiteral("upload b-1 u-1 taxi.pdf"));
        // The fake records a discard in the same list as the uploads: two tries with kvitto.pdf,
        // its discard, then taxi.pdf make four.
        QCOMPARE(m_repository->uploads.size(), 4);
        QCOMPARE(m_repository->uploads.at(2), m_repository->uploads.at(0)); // the one discarded
        QVERIFY(m_repository->uploads.at(3).receiptID != m_repository->uploads.at(0).receiptID);

        // Stored: the same file once more is a receipt of its own, and nothing is discarded.
        const int calls = m_repository->calls.size();
        // Same name and same bytes as the upload that just succeeded. Only a failed upload is
        // remembered for a retry, so this one gets a new receipt id.
        awaitTask(m_model->upload(other, "%PDF-1.7 b", m_business, "u-1"));
        QCOMPARE(m_repository->uploads.size(), 5);
        QVERIFY(m_repository->uploads.at(4).receiptID != m_repository->uploads.at(3).receiptID);
        // Looks only at the calls added since the count was taken, because the earlier discard is
        // still in the log.
        QVERIFY(!m_repository->calls.mid(calls).join(' ').contains("discard"));
    }

    void saveShowsWhatWasStored() {
        loadAndSelect("r-2");
        m_model->beginEditing();
        ReceiptDraft draft = *m_model->draft();
        // The spaces around the name show whether the form is refilled from the stored row: it
        // reads without them after the save.
        draft.supplierName = "  Kontorsvaror AB  ";
        draft.grossText = "125";
        draft.vatRate = 0.25;
        m_model->setDraft(draft);
        awaitTask(m_model->saveDraft(m_business));
        QCOMPARE(m_repository->calls, QStringList{"update r-2"});
        QCOMPARE(m_repository->lastFields, draft.payload());
        QCOMPARE(m_model->draft()->supplierName, QStringLiteral("Kontorsvaror AB"));
        // Gross 125 at a rate of 0.25 gives net 125 / 1.25 = 100, leaving 25 as VAT.
        QCOMPARE(m_model->selectedReceipt()->netAmount, std::optional<double>(100));
        QVERIFY(!m_model->isEditingDraft());
        QCOMPARE(m_model->infoMessage(), std::optional<QString>(text("common.save") + QString::fromUtf8(" ✓")));
        QVERIFY(!m_model->isSaving());
    }

    // A failed save leaves the draft and the editing mode as they were, so nothing typed is lost.
    // Cancelling is what throws the edits away: the form goes back to the stored receipt and the
    // error goes with it.
    void aFailedSaveKeepsTheEdits() {
        loadAndSelect("r-2");
        m_model->beginEditing();
        ReceiptDraft draft = *m_model->draft();
        draft.description = "Pärmar";
        m_model->setDraft(draft);
        m_repository->failures.failNext(TelmoraError::accessDenied());
        awaitTask(m_model->saveDraft(m_business));
        QCOMPARE(m_model->errorMessage(), std::optional<QString>(TelmoraError::accessDenied().userMessage()));
        QCOMPARE(m_model->draft()->description, QStringLiteral("Pärmar"));
        QVERIFY(m_model->isEditingDraft());
        QVERIFY(!m_model->isSaving());
        m_model->cancelEditing();
        QCOMPARE(m_model->draft()->description, QString());
        QVERIFY(!m_model->errorMessage());
    }

    void bookingBlocker_data() {
        QTest::addColumn<QString>("select"); // "" for none
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("blocker"); // "" when bookable
        QTest::newRow("nothing selected") << "" << "" << text("receipts.selectPrompt");
        QTest::newRow("booked") << "booked" << "" << text("receipts.fixedBooked");
        QTest::newRow("empty date") << "r-1" << "date" << text("receipts.notReady");
        QTest::newRow("no category") << "r-1" << "category" << text("receipts.notReady");
        QTest::newRow("zero amount") << "r-1" << "zero" << text("receipts.amountMissing");
        QTest::newRow("no amount") << "r-1" << "no amount" << text("receipts.amountMissing");
        QTest::newRow("ready") << "r-1" << "" << "";
        // This receipt lacks both date and amount, yet the answer is notReady: missing details are
        // reported ahead of a missing amount.
        QTest::newRow("fresh upload") << "r-2" << "" << text("receipts.notReady");
    }
    void bookingBlocker() {
        QFETCH(QString, select);
        QFETCH(QString, change);
        QFETCH(QString, blocker);
        Receipt booked = makeReadyReceipt("booked");
        booked.status = "booked";
        m_repository->rows << booked;
        // Skipped for the row with nothing selected, which leaves the model without a list and
        // without a draft.
        if (!select.isEmpty()) loadAndSelect(select);
        // The draft here is a local copy, so the changes count only once they are handed back with
        // setDraft.
        if (auto draft = m_model->draft()) {
            if (change == "date") draft->receiptDate.clear();
            if (change == "category") draft->categoryID.reset();
            if (change == "zero") draft->grossText = "0";
            if (change == "no amount") draft->grossText.clear();
            m_model->setDraft(*draft);
        }
        // A missing blocker is turned into an empty string to match the table, where empty means
        // that the receipt can be booked.
        QCOMPARE(m_model->bookingBlocker().value_or(QString()), blocker);
    }

    void bookReReadsAndAnnounces() {
        loadAndSelect("r-1");
        // The notifier is shared by the whole process. The spy is created after the setup, so it
        // counts only what the booking announces.
        QSignalSpy changed(&BookkeepingNotifications::shared(), &BookkeepingNotifications::bookkeepingChanged);
        awaitTask(m_model->book(m_business));
        // The booking is followed by a fetch of the same receipt, and the status shown afterwards
        // comes from that row.
        QCOMPARE(m_repository->calls, (QStringList{"book r-1", "receipt r-1"}));
        QCOMPARE(m_model->selectedReceipt()->status, QStringLiteral("booked"));
        QCOMPARE(m_model->infoMessage(), std::optional<QString>(text("receipts.booked.message")));
        QCOMPARE(changed.count(), 1);
        QVERIFY(!m_model->isBooking());
        QCOMPARE(m_model->bookingBlocker(), std::optional<QString>(text("receipts.fixedBooked")));
    }

    void aBookingThatFailsAnnouncesNothing_data() {
        QTest::addColumn<std::exception_ptr>("failure");
        QTest::addColumn<QString>("shown");
        QTest::newRow("odd failure") << std::make_exception_ptr(std::runtime_error("odd")) << text("receipts.bookFailed");
        // A refusal with a text from the server is shown word for word, while an unexpected
        // exception gets the general booking message.
        QTest::newRow("server refusal as written")
            << std::make_exception_ptr(
                   TelmoraError::server(409, QString("Kvittot är redan bokfört."), QString("telmora.refusal")))
            << QString("Kvittot är redan bokfört.");
    }
    void aBookingThatFailsAnnouncesNothing() {
        QFETCH(std::exception_ptr, failure);
        QFETCH(QString, shown);
        loadAndSelect("r-1");
        QSignalSpy changed(&BookkeepingNotifications::shared(), &BookkeepingNotifications::bookkeepingChanged);
        m_repository->gate.holdCalls = true;
        auto booking = m_model->book(m_business);
        QVERIFY(m_model->isBooking());
        // Queued while the booking is held at the gate: the fake takes the failure when the call
        // is released, not when it is made.
        m_repository->failures.failNext(failure);
        m_repository->gate.releaseAll();
        awaitTask(std::move(booking));
        QCOMPARE(m_model->errorMessage(), std::optional<QString>(shown));
        QCOMPARE(changed.count(), 0);
        QCOMPARE(m_model->selectedReceipt()->status, QStringLiteral("draft"));
        QVERIFY(!m_model->isBooking());
    }

    // Once the server has confirmed the booking, a failed re-read must not make it look undone.
    // The model marks the receipt as booked itself, announces the change once, and uses the error
    // message only to say that the fresh row could not be fetched.
    void aBookingWhoseReReadFailsIsBooked() {
        loadAndSelect("r-1");
        QSignalSpy changed(&BookkeepingNotifications::shared(), &BookkeepingNotifications::bookkeepingChanged);
        m_repository->gate.holdCalls = true;
        auto booking = m_model->book(m_business);
        m_repository->gate.release(); // the booking answers
        // Must come after the release above. Queued any earlier, the failure would hit the booking
        // itself and not the re-read.
        m_repository->failures.failNext(TelmoraError::network());
        m_repository->gate.releaseAll(); // the re-read fails
        awaitTask(std::move(booking));
        QCOMPARE(changed.count(), 1);
        QCOMPARE(m_model->selectedReceipt()->status, QStringLiteral("booked"));
        QVERIFY(m_model->selectedReceipt()->transactionID.has_value());
        QCOMPARE(m_model->errorMessage(), std::optional<QString>(text("receipts.booked.rereadFailed")));
        QCOMPARE(m_model->bookingBlocker(), std::optional<QString>(text("receipts.fixedBooked")));
        QVERIFY(!m_model->isBooking());
        // Booking again is not offered, so the duplicate refusal is never met.
        m_repository->gate.holdCalls = false;
        awaitTask(m_model->book(m_business));
        // The log still holds one booking, so the second attempt was stopped in the model before
        // anything was sent.
        QCOMPARE(m_repository->calls.count("book r-1"), 1);
    }

    // The owner's retry after a failed booking books with the same request key, so the server
    // can answer a booking that did go through; the next receipt's booking has a key of its own.
    void aRetryKeepsTheBookingsKey() {
        loadAndSelect("r-1");
        m_repository->failures.failNext(TelmoraError::network());
        awaitTask(m_model->book(m_business));
        QCOMPARE(m_model->selectedReceipt()->status, QStringLiteral("draft"));
        awaitTask(m_model->book(m_business));
        QCOMPARE(m_model->selectedReceipt()->status, QStringLiteral("booked"));
        QCOMPARE(m_repository->bookKeys.size(), 2);
        // Two empty keys would also be equal, so the comparison below means something only with
        // this check.
        QVERIFY(!m_repository->bookKeys.at(0).isEmpty());
        QCOMPARE(m_repository->bookKeys.at(1), m_repository->bookKeys.at(0));
    }

    void blockedOrBookedReceiptsSendNothing() {
        loadAndSelect("r-2");
        awaitTask(m_model->book(m_business));
        QCOMPARE(m_model->errorMessage(), std::optional<QString>(text("receipts.notReady")));
        Receipt booked = makeReadyReceipt("b");
        booked.status = "booked";
        m_repository->rows << booked;
        loadAndSelect("r-1");
        // Needed because loadAndSelect kept the list that was already loaded, without the booked
        // row just added. This forced load is also the single list entry expected in the log at
        // the end.
        awaitTask(m_model->load(m_business, true));
        // With no business given, no link is fetched, which keeps the log free of a sign entry.
        awaitTask(m_model->select(booked, false, std::nullopt));
        awaitTask(m_model->saveDraft(m_business));
        QCOMPARE(m_model->errorMessage(), std::optional<QString>(text("receipts.fixedBooked")));
        // Refused when asked for, so there is no pending deletion to confirm afterwards.
        m_model->requestDelete(booked);
        QCOMPARE(m_model->errorMessage(), std::optional<QString>(text("receipts.unbookedOnly")));
        QVERIFY(!m_model->pendingDeletion());
        QCOMPARE(m_repository->calls, QStringList{"list b-1"});
    }

    void deleteRemovesAndAnnounces_data() {
        QTest::addColumn<QString>("deleted");
        QTest::newRow("the selected receipt") << "r-1";
        QTest::newRow("another receipt") << "r-2";
    }
    // Deleting takes two steps: requestDelete only marks the receipt, and confirmDelete sends the
    // call. The selection and its preview go only if the deleted receipt was the selected one;
    // deleting r-2 leaves r-1 open.
    void deleteRemovesAndAnnounces() {
        QFETCH(QString, deleted);
        loadAndSelect("r-1");
        QSignalSpy changed(&BookkeepingNotifications::shared(), &BookkeepingNotifications::bookkeepingChanged);
        for (const Receipt& receipt : m_model->loadedReceipts())
            if (receipt.id == deleted) m_model->requestDelete(receipt);
        QCOMPARE(m_model->pendingDeletion()->id, deleted);
        awaitTask(m_model->confirmDelete(m_business));
        QCOMPARE(m_repository->calls, QStringList{"delete " + deleted});
        QVERIFY(!ids(m_model->loadedReceipts()).contains(deleted));
        QVERIFY(!m_model->pendingDeletion());
        QCOMPARE(changed.count(), 1);
        QCOMPARE(m_model->selectedID().has_value(), deleted != "r-1");
        QCOMPARE(m_model->previewURL().has_value(), deleted != "r-1");
    }

    void aFailedDeleteKeepsTheReceipt() {
        loadAndSelect("r-2");
        m_model->requestDelete(*m_model->selectedReceipt());
        m_repository->failures.failNext(TelmoraError::server(500));
        awaitTask(m_model->confirmDelete(m_business));
        QCOMPARE(m_model->errorMessage(), std::optional<QString>(TelmoraError::server(500).userMessage()));
        QCOMPARE(ids(m_model->loadedReceipts()), (QStringList{"r-2", "r-1"}));
        // The mark is cleared after a failure as well, so another try has to start with
        // requestDelete again.
        QVERIFY(!m_model->pendingDeletion());
        QVERIFY(!m_model->isDeleting());
    }

    void csvExport() {
        // With nothing loaded the export is the header alone, without a line break after it. The
        // leading U+FEFF is the byte order mark that lets spreadsheet programs recognise the text
        // as Unicode and show å, ä and ö correctly.
        QCOMPARE(m_model->csvExport(), QChar(0xFEFF) + QStringLiteral("Leverantör;Kvittodatum;Belopp inkl. moms;Netto;"
                                                                      "Moms;Status"));
        m_repository->rows = {makeReadyReceipt("r-1"), makeDraftReceipt("r-2", QStringLiteral("A;B"))};
        m_repository->rows[0].grossAmount = 1234.5;
        m_repository->rows[0].status = "booked";
        awaitTask(m_model->load(m_business, false));
        const QStringList lines = m_model->csvExport().split("\r\n");
        // Header and two receipts. A line break after the last row would make split return a
        // fourth, empty part.
        QCOMPARE(lines.size(), 3);
        // 1234.5 is written with a no-break space between thousands, a decimal comma and two
        // decimals. Net and VAT keep their stored 100 and 25, since the export does not
        // recalculate them from the changed gross.
        QCOMPARE(lines.at(1), QString::fromUtf8("Kontorsvaror AB;2026-03-15;1\u00a0234,50;100,00;25,00;") +
                                  text("receipts.status.booked"));
        // Values that are not set become empty cells, so the row keeps its six columns and is not
        // filled with zeros.
        QCOMPARE(lines.at(2), "\"A;B\";;;;;" + text("receipts.status.draft"));
    }

    void csvField_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("field");
        QTest::newRow("plain") << "Kontorsvaror AB" << "Kontorsvaror AB";
        QTest::newRow("empty") << "" << "";
        QTest::newRow("separator") << "A;B" << "\"A;B\"";
        QTest::newRow("quote") << "Bar \"Lyktan\"" << "\"Bar \"\"Lyktan\"\"\"";
        QTest::newRow("line break") << "Rad 1\nRad 2" << "\"Rad 1\nRad 2\"";
        QTest::newRow("carriage return") << "a\rb" << "\"a\rb\"";
        // Only the semicolon separates columns here, so a comma needs no quotes.
        QTest::newRow("comma stays") << "A,B" << "A,B";
        // The apostrophe keeps a spreadsheet from running the cell as a formula. It goes in front
        // of the text first; then the inner quotes are doubled and the whole, apostrophe included,
        // is wrapped in quotes.
        QTest::newRow("formula") << "=HYPERLINK(\"x\")" << "\"'=HYPERLINK(\"\"x\"\")\"";
        // A leading sign alone calls for the apostrophe but not for quotes, as the text holds no
        // separator, quote or line break.
        QTest::newRow("plus") << "+46 70" << "'+46 70";
        QTest::newRow("minus") << "-2+3" << "'-2+3";
        QTest::newRow("at") << "@SUM(A1)" << "'@SUM(A1)";
        // Only the first character decides, so an equals sign further in is left alone.
        QTest::newRow("formula sign later") << "AB = CD" << "AB = CD";
        QTest::newRow("formula and separator") << "=1;2" << "\"'=1;2\"";
    }
    void csvField() {
        // This local variable hides the helper function text() for the rest of the test.
        QFETCH(QString, text);
        QFETCH(QString, field);
        QCOMPARE(ReceiptsViewModel::csvField(text), field);
    }

    void anotherBusinessNeverSeesTheList() {
        loadAndSelect("r-1");
        m_repository->gate.holdCalls = true;
        auto stale = m_model->load(m_business, true);
        const Business other = testBusiness(QStringLiteral("b-2"));
        // Not forced, yet it does fetch: a loaded or loading list counts only for the business it
        // was asked for.
        auto fresh = m_model->load(other, false);
        // Checked before either answer has come, so the selection is dropped when the business
        // changes and not when the new list arrives.
        QVERIFY(!m_model->selectedID());
        QVERIFY(!m_model->draft());
        m_repository->rows = {makeDraftReceipt("x-1")};
        // The 1 picks the second held call, the one for b-2. The fake reads its rows when a call
        // is released, so setting them before each release gives the two answers different
        // content.
        m_repository->gate.release(1); // b-2 answers first
        m_repository->rows = {makeReadyReceipt("r-1")};
        m_repository->gate.releaseAll(); // b-1's late answer is dropped
        awaitTask(std::move(stale));
        awaitTask(std::move(fresh));
        QCOMPARE(ids(m_model->loadedReceipts()), QStringList{"x-1"});
        awaitTask(m_model->load(other, false));
        // The last unforced load of b-2 added no call, which shows that the late answer did not
        // disturb which business the list belongs to.
        QCOMPARE(m_repository->calls, (QStringList{"list b-1", "list b-2"}));
    }

    void forgetSessionDropsEverything() {
        loadAndSelect("r-1");
        awaitTask(m_model->loadCategories());
        m_model->beginEditing();
        m_repository->gate.holdCalls = true;
        auto upload = m_model->upload(pdfCandidate(), "x", m_business, "u-1");
        // Called with the upload still held, so the state has to be empty at once, and the
        // upload's later answer must not put a receipt or a success message back.
        m_model->forgetSession();
        QCOMPARE(m_model->listState(), ReceiptsViewModel::ListState(ReceiptsViewModel::Idle{}));
        QVERIFY(!m_model->selectedID() && !m_model->draft() && !m_model->previewURL());
        QVERIFY(m_model->categories().isEmpty());
        QVERIFY(!m_model->isUploading() && !m_model->isEditingDraft());
        m_repository->gate.releaseAll();
        awaitTask(std::move(upload));
        QVERIFY(m_model->loadedReceipts().isEmpty());
        QVERIFY(!m_model->infoMessage());
    }
};

// Runs without a GUI application, so the tests need no display. The moc file is included below
// because the Q_OBJECT class is declared in a source file and not in a header.
QTEST_GUILESS_MAIN(ReceiptsViewModelTest)
#include "tst_ReceiptsViewModel.moc"
