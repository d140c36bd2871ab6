// telmora-test: backend
// The receipt repository against the local backend: a file goes into the owner's folder
// and its row is a draft; the draft is saved, booked by the server function, deleted with
// its file; the signed link serves the bytes; another owner never reaches any of it.
#include "TelmoraCore/Backend/URLSessionHTTPClient.h"
#include "TelmoraCore/Domain/L10n.h"
#include "TelmoraCore/Receipts/ReceiptDraft.h"
#include "TelmoraCore/Receipts/ReceiptRepository.h"
#include "TelmoraCore/Receipts/ReceiptsViewModel.h"
#include "TelmoraCore/Shell/Downloads.h"

#include "support/AwaitTask.h"
#include "support/BackendSql.h"
#include "support/DroppingRelay.h"
#include "support/RacingHTTPClient.h"
#include "support/RecordingHTTPClient.h"
#include "support/TransactionFakes.h"

#include <QtTest>

namespace {

// A small text that starts with the PDF signature. Downloads are compared with it byte for byte.
const QByteArray pdfBytes("%PDF-1.4\n% a receipt\n%%EOF\n");

} // namespace

// Runs the real repository over real HTTP, with two owners that live for the whole run. Receipts
// of the first owner pile up from test to test, so those tests look up their own receipt by id or
// path. Tests that count all rows and files create an owner of their own, since the counts would
// otherwise depend on what ran before.
class ReceiptRepositoryBackendTest : public QObject {
    Q_OBJECT

    std::optional<TestBackend> m_backend;
    // One client shared by both owners' repositories; the owner is told apart by the token, not by
    // the connection.
    std::shared_ptr<URLSessionHTTPClient> m_http;
    BackendSql::Owner m_a, m_b;
    // Optional because they cannot be built before initTestCase() has a backend and both owners.
    std::optional<LiveReceiptRepository> m_asA, m_asB;

    // Builds a repository that acts as the given owner. A URL puts a relay between the repository
    // and the backend, and a client takes the place of m_http, so a test can disturb the traffic
    // of one repository and leave the others alone.
    LiveReceiptRepository repositoryFor(const BackendSql::Owner& owner,
                                        std::optional<QUrl> url = std::nullopt,
                                        std::shared_ptr<HTTPClient> http = nullptr) {
        const auto tokens = std::make_shared<StaticTokenProvider>(BackendSql::accessToken(*m_backend, owner));
        TelmoraConfiguration configuration = m_backend->configuration();
        if (url)
            configuration.supabaseURL = *url;
        if (!http)
            http = m_http;
        // Copied so that the callback does not hold on to the owner reference, which may be gone
        // when the repository is used.
        const QString user = owner.userID;
        // Both clients get the same configuration, so a relay sees the file requests as well as
        // the row requests.
        return LiveReceiptRepository(SupabaseRESTClient(configuration, tokens, http),
                                     SupabaseStorageClient(configuration, tokens, http),
                                     [user] { return std::optional<QString>(user); });
    }

    static AttachmentCandidate candidateOf(const BackendSql::Owner& owner, const QString& name,
                                           const QByteArray& bytes) {
        return {name,         QStringLiteral("application/pdf"),
                bytes.size(), AttachmentRules::receiptsFolder(owner.userID),
                bytes,        std::nullopt};
    }

    // The owner's receipt rows, files, and files no row points at.
    QStringList stored(const BackendSql::Owner& owner) const {
        // The percent sign is the LIKE wildcard: every object below the owner's receipts folder
        // matches.
        const QString folder = AttachmentRules::receiptsFolder(owner.userID) + "/%";
        // Gives three counts as text. {"1", "1", "0"} is one receipt with its file; {"0", "1",
        // "1"} is a file that was stored without its row. The third count is taken from the files,
        // so a row that lacks its file does not show up in it.
        return m_backend
            ->exec("select (select count(*) from kvitton where business_id = $1)::text, "
                   "(select count(*) from storage.objects where name like $2)::text, "
                   "(select count(*) from storage.objects o where o.name like $2 and not exists "
                   "(select 1 from kvitton k where k.storage_path = o.name))::text",
                   {owner.businessID, folder})
            .value(0);
    }

    Receipt upload(const QString& name = QStringLiteral("Kvitto lunch.pdf")) {
        AttachmentCandidate candidate{name, QStringLiteral("application/pdf"), pdfBytes.size(),
                                      AttachmentRules::receiptsFolder(m_a.userID), pdfBytes, std::nullopt};
        // A fresh ReceiptUpload for each call gives each receipt an id and a path of its own, even
        // when several tests upload the same file name.
        auto result = awaitTask(
            m_asA->uploadReceipt(m_a.businessID, m_a.userID, candidate, pdfBytes, ReceiptUpload::fresh()));
        // QVERIFY returns without a value and cannot be used in a function that returns a Receipt.
        // Stopping the run also keeps the callers from working on a receipt that does not exist.
        if (!result.ok()) qFatal("upload failed: %s", qPrintable(result.errorText()));
        return *result.value;
    }

    QByteArray download(const QUrl& url) {
        auto result = awaitTask(Downloads::downloadData(url, m_backend->configuration().supabaseURL));
        // A failure is returned as text, so one comparison covers both outcomes. It cannot be
        // mistaken for the file, whose bytes start with %PDF.
        if (!result.ok()) return "failed: " + result.errorText().toUtf8();
        return *result.value;
    }

    QString accountID(const QString& number) {
        // Looks in the first owner's accounts and no one else's; a test with its own owner needs
        // its own query. value(0) gives an empty text when there is no such account.
        return m_backend->exec("select id from accounts where business_id = $1 and account_number = $2",
                               {m_a.businessID, number})
            .value(0)
            .value(0);
    }

private slots:
    void initTestCase() {
        // The order is fixed: the owners are created in the backend, and the repositories need the
        // owners' ids and access tokens.
        m_backend.emplace();
        m_http = std::make_shared<URLSessionHTTPClient>(33554432, 60);
        m_a = BackendSql::createOwner(*m_backend, "receipts-a");
        m_b = BackendSql::createOwner(*m_backend, "receipts-b");
        m_asA.emplace(repositoryFor(m_a));
        m_asB.emplace(repositoryFor(m_b));
    }

    void uploadSaveAndBook() {
        const Receipt uploaded = upload();
        QCOMPARE(uploaded.status, QStringLiteral("draft"));
        QCOMPARE(uploaded.fileName, QStringLiteral("Kvitto lunch.pdf"));
        QCOMPARE(uploaded.fileSize, qint64(pdfBytes.size()));
        QCOMPARE(uploaded.uploadedBy, std::optional<QString>(m_a.userID));
        // The time and the random part in the middle differ from run to run, so only the start and
        // the end of the path are checked.
        QVERIFY(uploaded.storagePath.startsWith(m_a.userID + "/receipts/"));
        QVERIFY(uploaded.storagePath.endsWith("-Kvitto_lunch.pdf"));

        const auto url = awaitTask(m_asA->signedURL(uploaded));
        QVERIFY2(url.ok(), qPrintable(url.errorText()));
        QCOMPARE(download(*url.value), pdfBytes);

        // The draft is built from the row the server returned and sent back through payload(), the
        // same way a form would do it. The blanks around the supplier's name are there to be
        // trimmed.
        ReceiptDraft draft(uploaded);
        draft.supplierName = "  Kontorsvaror AB ";
        draft.receiptDate = "2026-03-15";
        draft.grossText = "125";
        draft.vatRate = 0.25;
        draft.categoryID = accountID("6110");
        const auto saved = awaitTask(m_asA->updateDraft(uploaded.id, m_a.businessID, draft.payload()));
        QVERIFY2(saved.ok(), qPrintable(saved.errorText()));
        QCOMPARE(saved.value->supplierName, std::optional<QString>("Kontorsvaror AB"));
        // 125 at 25 % is 125 / 1.25 = 100 net and 25 VAT. The values are those of the saved row,
        // so they have been to the database and back.
        QCOMPARE(saved.value->netAmount, std::optional<double>(100));
        QCOMPARE(saved.value->vatAmount, std::optional<double>(25));

        const auto booked = awaitTask(m_asA->bookReceipt(uploaded.id, QString()));
        QVERIFY2(booked.ok(), qPrintable(booked.errorText()));
        const auto reread = awaitTask(m_asA->receipt(uploaded.id, m_a.businessID));
        QVERIFY2(reread.ok(), qPrintable(reread.errorText()));
        QCOMPARE(reread.value->status, QStringLiteral("booked"));
        // The ids in the booking's answer must be the ones written to the row, or a link from the
        // receipt would lead to the wrong entry.
        QCOMPARE(reread.value->transactionID, std::optional<QString>(booked.value->transactionID));
        QCOMPARE(reread.value->voucherID, std::optional<QString>(booked.value->voucherID));

        // Booked: no more edits, no deletion, no second booking; the file can still be opened.
        QCOMPARE(awaitTask(m_asA->updateDraft(uploaded.id, m_a.businessID, draft.payload())).errorText(),
                 errorText(TelmoraError::accessDenied()));
        // The receipt passed in already says booked, so it is refused for its status.
        // deletingFromAStaleListKeepsABookedReceipt covers the case where the caller still holds
        // it as a draft, and there the error is another one.
        QCOMPARE(awaitTask(m_asA->deleteReceipt(*reread.value)).errorText(), errorText(TelmoraError::accessDenied()));
        const auto again = awaitTask(m_asA->bookReceipt(uploaded.id, QString()));
        QVERIFY(!again.ok());
        // A second booking is a conflict reported by the server, not a second set of entries.
        QCOMPARE(again.telmoraError()->status(), 409);
        const auto bookedURL = awaitTask(m_asA->signedURL(*reread.value));
        QVERIFY2(bookedURL.ok(), qPrintable(bookedURL.errorText()));
        QCOMPARE(download(*bookedURL.value), pdfBytes);
    }

    // A receipt an earlier version stored with a negative amount: the receipts screen saves
    // its other fields and leaves the amount as stored. A negative amount typed anew is refused
    // by the form and by the server alike.
    void aStoredNegativeAmountSavesWhileItStays() {
        const Receipt uploaded = upload(QStringLiteral("Gammalt kvitto.pdf"));
        // With session_replication_role set to replica, PostgreSQL does not fire ordinary
        // triggers, so the row can take amounts that are refused further down. The last argument
        // of set_config limits this to the current transaction, and the subquery keeps the setting
        // and the update in one statement.
        m_backend->exec("update public.kvitton set gross_amount = -125, net_amount = -100, vat_amount = -25, "
                        "vat_rate = 0.25, direction = 'money_out', receipt_date = '2026-03-15' from "
                        "(select set_config('session_replication_role', 'replica', true)) off where id = $1",
                        {uploaded.id});
        ReceiptsViewModel model(std::make_shared<LiveReceiptRepository>(*m_asA), std::make_shared<CountingBusinesses>());
        Business business;
        business.id = m_a.businessID;
        awaitTask(model.load(business, true));
        // The list also holds receipts from other tests, so the right one is picked by its id.
        for (const Receipt& receipt : model.loadedReceipts())
            if (receipt.id == uploaded.id) awaitTask(model.select(receipt, false, std::nullopt));
        QVERIFY(model.draft());
        model.beginEditing();
        ReceiptDraft draft = *model.draft();
        // Only the supplier changes; the draft's amount text stays as it was opened from the row,
        // which is what lets the save through.
        draft.supplierName = QStringLiteral("Gamla Leverantören AB");
        model.setDraft(draft);
        awaitTask(model.saveDraft(business));
        QCOMPARE(model.errorMessage(), std::nullopt);
        // Reads the row straight from the database, past the model and the repository. Inside this
        // test the name hides the class's own stored().
        const auto stored = [&] {
            return m_backend
                ->exec("select coalesce(supplier_name, ''), gross_amount::text, net_amount::text, vat_amount::text "
                       "from public.kvitton where id = $1",
                       {uploaded.id})
                .value(0);
        };
        QCOMPARE(stored(), (QStringList{"Gamla Leverantören AB", "-125.00", "-100.00", "-25.00"}));

        const QString refusal = L10n::string(QStringLiteral("receipts.negativeAmount"));
        draft = *model.draft();
        draft.grossText = QStringLiteral("-90");
        model.setDraft(draft);
        awaitTask(model.saveDraft(business));
        QCOMPARE(model.errorMessage(), std::optional<QString>(refusal));
        // Goes around the model, which has just refused the amount, so that the server gets to see
        // the same payload. Both must answer with the same words.
        const auto direct = awaitTask(m_asA->updateDraft(uploaded.id, m_a.businessID, draft.payload()));
        QVERIFY(direct.telmoraError());
        QCOMPARE(direct.telmoraError()->refusal(), std::optional<QString>(refusal));
        // Neither refused attempt has changed the row: it still holds what the first save left.
        QCOMPARE(stored(), (QStringList{"Gamla Leverantören AB", "-125.00", "-100.00", "-25.00"}));
    }

    void anUnreadyDraftIsRefusedByTheServer() {
        const Receipt uploaded = upload();
        // A fresh upload has no date and no category yet, so booking must fail.
        const auto booked = awaitTask(m_asA->bookReceipt(uploaded.id, QString()));
        QVERIFY(!booked.ok());
        QCOMPARE(booked.telmoraError()->message(),
                 std::optional<QString>("Kvittot kan inte bokföras ännu: datum, riktning, kategori och momssats behövs."));
        // The server's sentence reaches the user unchanged; it says what is still to be filled in.
        QCOMPARE(booked.telmoraError()->userMessage(), *booked.telmoraError()->message());
        QCOMPARE(awaitTask(m_asA->receipt(uploaded.id, m_a.businessID)).value->status, QStringLiteral("draft"));
    }

    void deleteTakesTheFileAndTheRow() {
        const Receipt uploaded = upload();
        // The link is made before the deletion, because the test needs one that worked for the
        // file and then checks that it stops serving it.
        const auto url = awaitTask(m_asA->signedURL(uploaded));
        QVERIFY2(url.ok(), qPrintable(url.errorText()));
        const auto deleted = awaitTask(m_asA->deleteReceipt(uploaded));
        QVERIFY2(deleted.ok(), qPrintable(deleted.errorText()));
        QCOMPARE(awaitTask(m_asA->receipt(uploaded.id, m_a.businessID)).errorText(),
                 errorText(TelmoraError::accessDenied()));
        QVERIFY(download(*url.value).startsWith("failed"));
        // Asks the storage table as well, since a link that fails could have other causes than a
        // file that is gone.
        QCOMPARE(m_backend->exec("select count(*) from storage.objects where name = $1", {uploaded.storagePath})
                     .value(0)
                     .value(0),
                 QStringLiteral("0"));
    }

    // The list still shows the receipt as a draft, but it was booked since (another window):
    // the deletion is refused and the booked receipt keeps its row and its file.
    void deletingFromAStaleListKeepsABookedReceipt() {
        // A copy taken while the receipt is a draft. Updating and booking go by id and leave the
        // copy as it is, so it plays the part of a list that was not refreshed.
        const Receipt stale = upload();
        ReceiptDraft draft(stale);
        draft.receiptDate = "2026-03-16";
        draft.grossText = "125";
        draft.vatRate = 0.25;
        draft.categoryID = accountID("6110");
        QVERIFY(awaitTask(m_asA->updateDraft(stale.id, m_a.businessID, draft.payload())).ok());
        QVERIFY(awaitTask(m_asA->bookReceipt(stale.id, QString())).ok());

        // The copy still says draft, so the request is sent. The server keeps the file, the row
        // turns out to be booked, and the user is told that it is no draft any more.
        QCOMPARE(awaitTask(m_asA->deleteReceipt(stale)).errorText(),
                 errorText(TelmoraError::posting(L10n::string("receipts.deleteNotDraft"))));
        const auto reread = awaitTask(m_asA->receipt(stale.id, m_a.businessID));
        QVERIFY2(reread.ok(), qPrintable(reread.errorText()));
        QCOMPARE(reread.value->status, QStringLiteral("booked"));
        QCOMPARE(m_backend->exec("select count(*) from storage.objects where name = $1", {stale.storagePath})
                     .value(0).value(0),
                 QStringLiteral("1"));
        const auto url = awaitTask(m_asA->signedURL(*reread.value));
        QVERIFY2(url.ok(), qPrintable(url.errorText()));
        QCOMPARE(download(*url.value), pdfBytes);
    }

    // The database keeps a booked receipt's file. A draft that names the same file cannot
    // take it: the deletion is refused with the database's words, never reported as done, and
    // the draft stays listed so it can be dealt with.
    void aDeletionWhoseFileTheDatabaseKeepsIsNotReportedDone() {
        const Receipt booked = upload(QStringLiteral("Kvitto hyra.pdf"));
        ReceiptDraft draft(booked);
        draft.receiptDate = "2026-03-17";
        draft.grossText = "125";
        draft.vatRate = 0.25;
        draft.categoryID = accountID("6110");
        QVERIFY(awaitTask(m_asA->updateDraft(booked.id, m_a.businessID, draft.payload())).ok());
        QVERIFY(awaitTask(m_asA->bookReceipt(booked.id, QString())).ok());
        // Two receipts with one file cannot come from uploading, where each upload gets its own
        // path, so the second row is inserted with SQL under the owner's user id.
        const QString copyID =
            BackendSql::execAs(*m_backend, m_a.userID,
                               "insert into kvitton (business_id, file_name, storage_path, uploaded_by, status) "
                               "values ('" + m_a.businessID + "', 'kopia.pdf', '" + booked.storagePath + "', '" +
                                   m_a.userID + "', 'draft') returning id")
                .value(0).value(0);
        const auto copy = awaitTask(m_asA->receipt(copyID, m_a.businessID));
        QVERIFY2(copy.ok(), qPrintable(copy.errorText()));

        const auto deleted = awaitTask(m_asA->deleteReceipt(*copy.value));
        QVERIFY(!deleted.ok());
        // Here the row being deleted still is a draft, so the storage's own refusal is passed on.
        // With a stale list the row itself is booked and the message is the app's own.
        QCOMPARE(deleted.telmoraError()->userMessage(),
                 QStringLiteral("Filen hör till ett bokfört kvitto och kan inte tas bort"));
        const auto still = awaitTask(m_asA->receipt(copyID, m_a.businessID));
        QVERIFY2(still.ok(), qPrintable(still.errorText()));
        QCOMPARE(still.value->status, QStringLiteral("draft"));
        QCOMPARE(m_backend->exec("select count(*) from storage.objects where name = $1", {booked.storagePath})
                     .value(0).value(0),
                 QStringLiteral("1"));
    }

    // What an earlier deletion left behind (the row without its file) is deleted like any draft.
    void aDraftWhoseFileIsGoneStillDeletes() {
        const Receipt uploaded = upload();
        // Removes the file's entry behind the repository's back; the receipt's row stays as a
        // draft.
        m_backend->exec("delete from storage.objects where name = $1", {uploaded.storagePath});
        const auto deleted = awaitTask(m_asA->deleteReceipt(uploaded));
        // Removing a file that is not there must count as done. If it were an error, such a draft
        // could not be deleted at all.
        QVERIFY2(deleted.ok(), qPrintable(deleted.errorText()));
        QCOMPARE(awaitTask(m_asA->receipt(uploaded.id, m_a.businessID)).errorText(),
                 errorText(TelmoraError::accessDenied()));
    }

    // An answer lost on the way back, and the request sent again by the network layer: of the
    // receipt's row, or of its file. Or every attempt of the row's answer lost, and the owner
    // uploads the same file again. One receipt with one file, and the upload reports it.
    void aLostAnswerStoresOneReceipt_data() {
        QTest::addColumn<QByteArray>("request");
        // How many answers are lost: 1 leaves room for the repeated request to succeed, while 100
        // is meant to outlast all attempts of the network layer.
        QTest::addColumn<int>("lost");
        QTest::addColumn<bool>("ownerRetries");
        QTest::newRow("row, sent again by the network layer")
            << QByteArray("POST /rest/v1/kvitton") << 1 << false;
        QTest::newRow("file, sent again by the network layer")
            << QByteArray("POST /storage/v1/object/") << 1 << false;
        QTest::newRow("row, uploaded again by the owner")
            << QByteArray("POST /rest/v1/kvitton") << 100 << true;
    }
    void aLostAnswerStoresOneReceipt() {
        QFETCH(QByteArray, request);
        QFETCH(int, lost);
        QFETCH(bool, ownerRetries);
        const BackendSql::Owner owner = BackendSql::createOwner(*m_backend, "receipts-lost");
        // The relay passes requests on and holds back the answers, so the backend has stored the
        // data although the sender hears nothing.
        DroppingRelay relay{QUrl(m_backend->url())};
        LiveReceiptRepository throughRelay = repositoryFor(owner, relay.url());
        const AttachmentCandidate candidate = candidateOf(owner, "Kvitto tåg.pdf", pdfBytes);
        // One ReceiptUpload serves both attempts. Its id and path stay the same, so the second
        // attempt meets the row and the file of the first instead of making new ones; a fresh one
        // here would end in two receipts.
        const ReceiptUpload attempt = ReceiptUpload::fresh();
        relay.dropAnswers(request, lost);
        // The owner is told of no contact only when the look for the row is lost as well.
        if (ownerRetries)
            relay.dropAnswers("GET /rest/v1/kvitton", lost);
        auto uploaded = awaitTask(
            throughRelay.uploadReceipt(owner.businessID, owner.userID, candidate, pdfBytes, attempt));
        // Guards the test itself: without a repeated request the counts below would be right
        // without proving anything.
        QVERIFY2(relay.count(request) >= 2, "the network layer did not send the request again");
        if (ownerRetries) {
            QCOMPARE(uploaded.telmoraError(), std::optional<TelmoraError>(TelmoraError::network()));
            // Setting the number to 0 lets answers through again, for the row's insert and for the
            // look alike.
            relay.dropAnswers(request, 0);
            relay.dropAnswers("GET /rest/v1/kvitton", 0);
            uploaded = awaitTask(
                throughRelay.uploadReceipt(owner.businessID, owner.userID, candidate, pdfBytes, attempt));
        }
        QVERIFY2(uploaded.ok(), qPrintable(uploaded.errorText()));
        // One row, one file and no file without a row, however many requests were sent.
        QCOMPARE(stored(owner), (QStringList{"1", "1", "0"}));
        // The link is asked for without the relay. A signed link starts with the address its
        // repository was set up with, and download() passes the backend's own address along.
        const auto url = awaitTask(repositoryFor(owner).signedURL(*uploaded.value));
        QVERIFY2(url.ok(), qPrintable(url.errorText()));
        QCOMPARE(download(*url.value), pdfBytes);
    }

    // The first attempt was stored but its answer and the look for its row were lost; the
    // receipt, found in the list, is booked before the owner uploads the file again. The
    // booked receipt is the answer, and its file stays as it was booked.
    void anUploadRetriedAfterItsReceiptWasBookedAnswersIt() {
        const BackendSql::Owner owner = BackendSql::createOwner(*m_backend, "receipts-retry-booked");
        LiveReceiptRepository repository = repositoryFor(owner);
        const AttachmentCandidate candidate = candidateOf(owner, "Kvitto hotell.pdf", pdfBytes);
        // Kept for the second attempt below; the repository recognises the receipt by it.
        const ReceiptUpload attempt = ReceiptUpload::fresh();
        const auto first =
            awaitTask(repository.uploadReceipt(owner.businessID, owner.userID, candidate, pdfBytes, attempt));
        QVERIFY2(first.ok(), qPrintable(first.errorText()));
        ReceiptDraft draft(*first.value);
        draft.receiptDate = "2026-03-15";
        draft.grossText = "125";
        draft.vatRate = 0.25;
        // accountID() looks in the first owner's accounts, so this owner's account is looked up
        // here.
        draft.categoryID = m_backend
                               ->exec("select id from accounts where business_id = $1 and account_number = '6110'",
                                      {owner.businessID})
                               .value(0)
                               .value(0);
        QVERIFY(awaitTask(repository.updateDraft(first.value->id, owner.businessID, draft.payload())).ok());
        QVERIFY(awaitTask(repository.bookReceipt(first.value->id, {})).ok());
        // A file written again in the same place would show in the entry's id or its time of
        // change, which a comparison of the bytes would miss, as both attempts send the same ones.
        const auto fileAsBooked = [&] {
            return m_backend->exec("select id::text, updated_at::text from storage.objects where name = $1",
                                   {first.value->storagePath});
        };
        const auto before = fileAsBooked();

        const auto again =
            awaitTask(repository.uploadReceipt(owner.businessID, owner.userID, candidate, pdfBytes, attempt));
        QVERIFY2(again.ok(), qPrintable(again.errorText()));
        QCOMPARE(again.value->id, first.value->id);
        // The answer shows the receipt as it is now and not as the draft the upload asked for.
        QCOMPARE(again.value->status, QStringLiteral("booked"));
        QCOMPARE(stored(owner), (QStringList{"1", "1", "0"}));
        QCOMPARE(fileAsBooked(), before);
    }

    // The file is stored and the backend goes before the row is written. The owner's next
    // upload stores the same file once more in its place, or, when another file is picked
    // instead, takes the first one's file away: no file is left without its receipt.
    void aFileWithoutItsRowIsReusedOrRemoved_data() {
        QTest::addColumn<bool>("sameFile");
        QTest::newRow("the same file again") << true;
        QTest::newRow("another file instead") << false;
    }
    void aFileWithoutItsRowIsReusedOrRemoved() {
        QFETCH(bool, sameFile);
        const BackendSql::Owner owner = BackendSql::createOwner(*m_backend, "receipts-orphan");
        DroppingRelay relay{QUrl(m_backend->url())};
        // Cuts the relay off when the first request for a receipt row comes by, that is after the
        // file has gone through. The relay is declared before the client and the model, so it
        // outlives the callback that refers to it.
        const auto http = std::make_shared<RacingHTTPClient>(m_http, QStringLiteral("/rest/v1/kvitton"),
                                                             [&relay] { relay.setUnreachable(true); });
        // The test goes through the model because its upload() takes no ReceiptUpload: the model
        // has to remember the failed attempt between the two calls. A new model for the second
        // upload would know nothing of the file left behind.
        ReceiptsViewModel model(
            std::make_shared<LiveReceiptRepository>(repositoryFor(owner, relay.url(), http)),
            std::make_shared<CountingBusinesses>());
        Business business;
        business.id = owner.businessID;
        awaitTask(
            model.upload(candidateOf(owner, "Kvitto buss.pdf", pdfBytes), pdfBytes, business, owner.userID));
        QVERIFY(model.uploadError());
        // The starting point of both cases: no row, one file, and that file without a receipt.
        QCOMPARE(stored(owner), (QStringList{"0", "1", "1"}));

        relay.setUnreachable(false);
        // Different bytes, so that the download at the end shows which of the two files was kept.
        const QByteArray other("%PDF-1.4\n% another receipt\n%%EOF\n");
        const QByteArray bytes = sameFile ? pdfBytes : other;
        awaitTask(model.upload(candidateOf(owner, sameFile ? "Kvitto buss.pdf" : "Kvitto taxi.pdf", bytes),
                               bytes, business, owner.userID));
        QCOMPARE(model.uploadError(), std::nullopt);
        QCOMPARE(model.loadedReceipts().size(), 1);
        // With the same file the one left behind gets its row; with another file it is removed and
        // the new one takes its place. The counts are the same, so the download below has to tell
        // the cases apart.
        QCOMPARE(stored(owner), (QStringList{"1", "1", "0"}));
        const auto url = awaitTask(repositoryFor(owner).signedURL(model.loadedReceipts().first()));
        QVERIFY2(url.ok(), qPrintable(url.errorText()));
        QCOMPARE(download(*url.value), bytes);
    }

    void anotherOwnerNeverSeesIt() {
        const Receipt uploaded = upload();
        // The second owner asks with the first owner's business id and gets an empty list, not an
        // error: rows of others are left out of the answer.
        const auto listed = awaitTask(m_asB->listReceipts(m_a.businessID));
        QVERIFY2(listed.ok(), qPrintable(listed.errorText()));
        QVERIFY(listed.value->isEmpty());
        QCOMPARE(awaitTask(m_asB->receipt(uploaded.id, m_a.businessID)).errorText(),
                 errorText(TelmoraError::accessDenied()));
        QCOMPARE(awaitTask(m_asB->updateDraft(uploaded.id, m_a.businessID,
                                              {{"supplier_name", JSONValue::string("B")}}))
                     .errorText(),
                 errorText(TelmoraError::accessDenied()));
        // The link and the deletion are refused because the file's path starts with the first
        // owner's user id, although the receipt passed in is complete and correct.
        QCOMPARE(awaitTask(m_asB->signedURL(uploaded)).errorText(), errorText(TelmoraError::accessDenied()));
        QCOMPARE(awaitTask(m_asB->deleteReceipt(uploaded)).errorText(), errorText(TelmoraError::accessDenied()));
        QVERIFY(!awaitTask(m_asB->bookReceipt(uploaded.id, QString())).ok());
        // B cannot put a file into A's folder either.
        AttachmentCandidate intoA{"x.pdf", QStringLiteral("application/pdf"), pdfBytes.size(),
                                  AttachmentRules::receiptsFolder(m_a.userID), pdfBytes, std::nullopt};
        // Business and user are the second owner's own; the folder alone is wrong, so it must be
        // the folder that stops the upload.
        QVERIFY(!awaitTask(m_asB->uploadReceipt(m_b.businessID, m_b.userID, intoA, pdfBytes,
                                                ReceiptUpload::fresh()))
                     .ok());

        // Read as the first owner, to show that the refused calls also left no trace: the receipt
        // is still a draft, and the supplier name tried above was not saved.
        const auto own = awaitTask(m_asA->receipt(uploaded.id, m_a.businessID));
        QVERIFY2(own.ok(), qPrintable(own.errorText()));
        QCOMPARE(own.value->status, QStringLiteral("draft"));
        QVERIFY(!own.value->supplierName);
    }
};

QTEST_GUILESS_MAIN(ReceiptRepositoryBackendTest)
#include "tst_ReceiptRepositoryBackend.moc"
