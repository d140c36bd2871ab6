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
#include "support/RecordingHTTPClient.h"
#include "support/TransactionFakes.h"

#include <QtTest>

namespace {

const QByteArray pdfBytes("%PDF-1.4\n% a receipt\n%%EOF\n");

} // namespace

class ReceiptRepositoryBackendTest : public QObject {
    Q_OBJECT

    std::optional<TestBackend> m_backend;
    std::shared_ptr<URLSessionHTTPClient> m_http;
    BackendSql::Owner m_a, m_b;
    std::optional<LiveReceiptRepository> m_asA, m_asB;

    LiveReceiptRepository repositoryFor(const BackendSql::Owner& owner) {
        const auto tokens = std::make_shared<StaticTokenProvider>(BackendSql::accessToken(*m_backend, owner));
        const TelmoraConfiguration configuration = m_backend->configuration();
        const QString user = owner.userID;
        return LiveReceiptRepository(SupabaseRESTClient(configuration, tokens, m_http),
                                     SupabaseStorageClient(configuration, tokens, m_http),
                                     [user] { return std::optional<QString>(user); });
    }

    Receipt upload(const QString& name = QStringLiteral("Kvitto lunch.pdf")) {
        AttachmentCandidate candidate{name, QStringLiteral("application/pdf"), pdfBytes.size(),
                                      AttachmentRules::receiptsFolder(m_a.userID), pdfBytes, std::nullopt};
        auto result = awaitTask(m_asA->uploadReceipt(m_a.businessID, m_a.userID, candidate, pdfBytes));
        if (!result.ok()) qFatal("upload failed: %s", qPrintable(result.errorText()));
        return *result.value;
    }

    QByteArray download(const QUrl& url) {
        auto result = awaitTask(Downloads::downloadData(url, m_backend->configuration().supabaseURL));
        if (!result.ok()) return "failed: " + result.errorText().toUtf8();
        return *result.value;
    }

    QString accountID(const QString& number) {
        return m_backend->exec("select id from accounts where business_id = $1 and account_number = $2",
                               {m_a.businessID, number})
            .value(0)
            .value(0);
    }

private slots:
    void initTestCase() {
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
        QVERIFY(uploaded.storagePath.startsWith(m_a.userID + "/receipts/"));
        QVERIFY(uploaded.storagePath.endsWith("-Kvitto_lunch.pdf"));

        const auto url = awaitTask(m_asA->signedURL(uploaded));
        QVERIFY2(url.ok(), qPrintable(url.errorText()));
        QCOMPARE(download(*url.value), pdfBytes);

        ReceiptDraft draft(uploaded);
        draft.supplierName = "  Kontorsvaror AB ";
        draft.receiptDate = "2026-03-15";
        draft.grossText = "125";
        draft.vatRate = 0.25;
        draft.categoryID = accountID("6110");
        const auto saved = awaitTask(m_asA->updateDraft(uploaded.id, m_a.businessID, draft.payload()));
        QVERIFY2(saved.ok(), qPrintable(saved.errorText()));
        QCOMPARE(saved.value->supplierName, std::optional<QString>("Kontorsvaror AB"));
        QCOMPARE(saved.value->netAmount, std::optional<double>(100));
        QCOMPARE(saved.value->vatAmount, std::optional<double>(25));

        const auto booked = awaitTask(m_asA->bookReceipt(uploaded.id));
        QVERIFY2(booked.ok(), qPrintable(booked.errorText()));
        const auto reread = awaitTask(m_asA->receipt(uploaded.id, m_a.businessID));
        QVERIFY2(reread.ok(), qPrintable(reread.errorText()));
        QCOMPARE(reread.value->status, QStringLiteral("booked"));
        QCOMPARE(reread.value->transactionID, std::optional<QString>(booked.value->transactionID));
        QCOMPARE(reread.value->voucherID, std::optional<QString>(booked.value->voucherID));

        // Booked: no more edits, no deletion, no second booking; the file can still be opened.
        QCOMPARE(awaitTask(m_asA->updateDraft(uploaded.id, m_a.businessID, draft.payload())).errorText(),
                 errorText(TelmoraError::accessDenied()));
        QCOMPARE(awaitTask(m_asA->deleteReceipt(*reread.value)).errorText(), errorText(TelmoraError::accessDenied()));
        const auto again = awaitTask(m_asA->bookReceipt(uploaded.id));
        QVERIFY(!again.ok());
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
        m_backend->exec("update public.kvitton set gross_amount = -125, net_amount = -100, vat_amount = -25, "
                        "vat_rate = 0.25, direction = 'money_out', receipt_date = '2026-03-15' from "
                        "(select set_config('session_replication_role', 'replica', true)) off where id = $1",
                        {uploaded.id});
        ReceiptsViewModel model(std::make_shared<LiveReceiptRepository>(*m_asA), std::make_shared<CountingBusinesses>());
        Business business;
        business.id = m_a.businessID;
        awaitTask(model.load(business, true));
        for (const Receipt& receipt : model.loadedReceipts())
            if (receipt.id == uploaded.id) awaitTask(model.select(receipt, false, std::nullopt));
        QVERIFY(model.draft());
        model.beginEditing();
        ReceiptDraft draft = *model.draft();
        draft.supplierName = QStringLiteral("Gamla Leverantören AB");
        model.setDraft(draft);
        awaitTask(model.saveDraft(business));
        QCOMPARE(model.errorMessage(), std::nullopt);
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
        const auto direct = awaitTask(m_asA->updateDraft(uploaded.id, m_a.businessID, draft.payload()));
        QVERIFY(direct.telmoraError());
        QCOMPARE(direct.telmoraError()->refusal(), std::optional<QString>(refusal));
        QCOMPARE(stored(), (QStringList{"Gamla Leverantören AB", "-125.00", "-100.00", "-25.00"}));
    }

    void anUnreadyDraftIsRefusedByTheServer() {
        const Receipt uploaded = upload();
        const auto booked = awaitTask(m_asA->bookReceipt(uploaded.id));
        QVERIFY(!booked.ok());
        QCOMPARE(booked.telmoraError()->message(),
                 std::optional<QString>("Kvittot kan inte bokföras ännu: datum, riktning, kategori och momssats behövs."));
        QCOMPARE(booked.telmoraError()->userMessage(), *booked.telmoraError()->message());
        QCOMPARE(awaitTask(m_asA->receipt(uploaded.id, m_a.businessID)).value->status, QStringLiteral("draft"));
    }

    void deleteTakesTheFileAndTheRow() {
        const Receipt uploaded = upload();
        const auto url = awaitTask(m_asA->signedURL(uploaded));
        QVERIFY2(url.ok(), qPrintable(url.errorText()));
        const auto deleted = awaitTask(m_asA->deleteReceipt(uploaded));
        QVERIFY2(deleted.ok(), qPrintable(deleted.errorText()));
        QCOMPARE(awaitTask(m_asA->receipt(uploaded.id, m_a.businessID)).errorText(),
                 errorText(TelmoraError::accessDenied()));
        QVERIFY(download(*url.value).startsWith("failed"));
        QCOMPARE(m_backend->exec("select count(*) from storage.objects where name = $1", {uploaded.storagePath})
                     .value(0)
                     .value(0),
                 QStringLiteral("0"));
    }

    // The list still shows the receipt as a draft, but it was booked since (another window):
    // the deletion is refused and the booked receipt keeps its row and its file.
    void deletingFromAStaleListKeepsABookedReceipt() {
        const Receipt stale = upload();
        ReceiptDraft draft(stale);
        draft.receiptDate = "2026-03-16";
        draft.grossText = "125";
        draft.vatRate = 0.25;
        draft.categoryID = accountID("6110");
        QVERIFY(awaitTask(m_asA->updateDraft(stale.id, m_a.businessID, draft.payload())).ok());
        QVERIFY(awaitTask(m_asA->bookReceipt(stale.id)).ok());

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
        QVERIFY(awaitTask(m_asA->bookReceipt(booked.id)).ok());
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
        m_backend->exec("delete from storage.objects where name = $1", {uploaded.storagePath});
        const auto deleted = awaitTask(m_asA->deleteReceipt(uploaded));
        QVERIFY2(deleted.ok(), qPrintable(deleted.errorText()));
        QCOMPARE(awaitTask(m_asA->receipt(uploaded.id, m_a.businessID)).errorText(),
                 errorText(TelmoraError::accessDenied()));
    }

    void anotherOwnerNeverSeesIt() {
        const Receipt uploaded = upload();
        const auto listed = awaitTask(m_asB->listReceipts(m_a.businessID));
        QVERIFY2(listed.ok(), qPrintable(listed.errorText()));
        QVERIFY(listed.value->isEmpty());
        QCOMPARE(awaitTask(m_asB->receipt(uploaded.id, m_a.businessID)).errorText(),
                 errorText(TelmoraError::accessDenied()));
        QCOMPARE(awaitTask(m_asB->updateDraft(uploaded.id, m_a.businessID,
                                              {{"supplier_name", JSONValue::string("B")}}))
                     .errorText(),
                 errorText(TelmoraError::accessDenied()));
        QCOMPARE(awaitTask(m_asB->signedURL(uploaded)).errorText(), errorText(TelmoraError::accessDenied()));
        QCOMPARE(awaitTask(m_asB->deleteReceipt(uploaded)).errorText(), errorText(TelmoraError::accessDenied()));
        QVERIFY(!awaitTask(m_asB->bookReceipt(uploaded.id)).ok());
        // B cannot put a file into A's folder either.
        AttachmentCandidate intoA{"x.pdf", QStringLiteral("application/pdf"), pdfBytes.size(),
                                  AttachmentRules::receiptsFolder(m_a.userID), pdfBytes, std::nullopt};
        QVERIFY(!awaitTask(m_asB->uploadReceipt(m_b.businessID, m_b.userID, intoA, pdfBytes)).ok());

        const auto own = awaitTask(m_asA->receipt(uploaded.id, m_a.businessID));
        QVERIFY2(own.ok(), qPrintable(own.errorText()));
        QCOMPARE(own.value->status, QStringLiteral("draft"));
        QVERIFY(!own.value->supplierName);
    }
};

QTEST_GUILESS_MAIN(ReceiptRepositoryBackendTest)
#include "tst_ReceiptRepositoryBackend.moc"
