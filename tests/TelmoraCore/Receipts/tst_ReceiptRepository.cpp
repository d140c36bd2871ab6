/*
 * Pins down the exact HTTP requests LiveReceiptRepository sends and how it turns the answers into
 * results or errors. Each test queues answers on a recording client in the order the repository
 * will ask for them, awaits one call, then compares the result and the recorded requests. The
 * order of the queue matters: an answer queued too early would be handed to the wrong request.
 * init() replaces the client and the token provider, so requests counted in one test or table row
 * do not leak into the next. A fixed ReceiptUpload makes ids and storage paths predictable.
 */
#include "TelmoraCore/Receipts/ReceiptRepository.h"

#include "TelmoraCore/Domain/L10n.h"

#include "support/AwaitTask.h"
#include "support/RecordingHTTPClient.h"

#include <QJsonDocument>
#include <QtTest>

namespace {

// The bytes start with the PDF signature, so they agree with the declared type application/pdf.
// They are 15 bytes long, the file_size given in draftRow.
const QByteArray pdfBytes("%PDF-1.7 kvitto");
// An array with one object, since the REST interface answers with a list of rows even when one is
// asked for. Its id r-1 differs from the id in m_upload, so a test that sees r-1 knows the result
// was read from the answer and not from what was sent.
const QByteArray draftRow(R"([{"id": "r-1", "business_id": "b-1", "file_name": "kvitto.pdf", "file_size": 15,
    "mime_type": "application/pdf", "storage_path": "u-1/receipts/1-aa-kvitto.pdf", "status": "draft"}])");

// The values are given by position, so their order has to follow the fields of
// AttachmentCandidate. The folder is the first part of the storage path that uploadedPath expects.
AttachmentCandidate pdfCandidate(const QString& name = QStringLiteral("Kvitto lunch.pdf")) {
    return {name, QStringLiteral("application/pdf"), pdfBytes.size(), QStringLiteral("u-1/receipts"), pdfBytes,
            std::nullopt};
}

// With the defaults this is the same receipt as draftRow: a draft whose file lies in the folder of
// user u-1, so that user may delete it. Tests change the status or the path to break one condition
// at a time.
Receipt storedReceipt(const QString& status = QStringLiteral("draft"),
                      const QString& path = QStringLiteral("u-1/receipts/1-aa-kvitto.pdf")) {
    Receipt receipt;
    receipt.id = "r-1";
    receipt.businessID = "b-1";
    receipt.fileName = "kvitto.pdf";
    receipt.storagePath = path;
    receipt.status = status;
    return receipt;
}

// Uses the encoded form, so comparisons see the URL as it goes over the wire.
QString target(const HTTPRequest& request) { return QString::fromLatin1(request.url.toEncoded()); }
// A request without a body, or with one that is not a JSON object, gives an empty object, so
// comparing it with the expected fields fails instead of crashing.
QJsonObject body(const HTTPRequest& request) { return QJsonDocument::fromJson(request.body.value_or(QByteArray())).object(); }

} // namespace

// Declares the types for use as test table columns. The macro has to stand at global scope, hence
// after the unnamed namespace is closed.
Q_DECLARE_METATYPE(AttachmentCandidate)
Q_DECLARE_METATYPE(Receipt)
Q_DECLARE_METATYPE(std::optional<QString>)

// The receipt repository's requests and how it reads their answers.
class ReceiptRepositoryTest : public QObject {
    Q_OBJECT

    std::shared_ptr<RecordingHTTPClient> m_http;
    // Hands out the token that listAsksForTheBusinessNewestFirst expects in the Authorization
    // header, Bearer token-1.
    std::shared_ptr<StaticTokenProvider> m_tokens;
    // Holds what would otherwise differ from run to run: the row's id, the time and the random
    // part of the file name. Passing the same value again stands for a repeated attempt at the
    // same upload.
    const ReceiptUpload m_upload{QStringLiteral("7c1e2d3f-4a5b-4c6d-8e7f-901a2b3c4d5e"),
                                 QDateTime::fromMSecsSinceEpoch(1773500000123, Qt::UTC),
                                 QStringLiteral("0123456789abcdef0123456789abcdef")};
    // Folder, then milliseconds, random part and cleaned file name joined by hyphens. The space in
    // "Kvitto lunch.pdf" becomes an underscore here, while the row keeps the name as the user
    // knows it.
    const QString uploadedPath =
        QStringLiteral("u-1/receipts/1773500000123-0123456789abcdef0123456789abcdef-Kvitto_lunch.pdf");

    // Builds a new repository on each call; what the calls in a test share is m_http and m_tokens.
    // The temporary lives until the end of the full expression, so it outlasts the awaitTask
    // around it. The user is captured by value because the callback runs after this function has
    // returned; an empty optional means signed out.
    LiveReceiptRepository repository(std::optional<QString> user = QStringLiteral("u-1")) {
        return LiveReceiptRepository(SupabaseRESTClient(testConfiguration(), m_tokens, m_http),
                                     SupabaseStorageClient(testConfiguration(), m_tokens, m_http),
                                     [user] { return user; });
    }

private slots:
    // Qt Test calls this before each test and before each row of a table, so requests() starts
    // empty every time.
    void init() {
        m_http = std::make_shared<RecordingHTTPClient>();
        m_tokens = std::make_shared<StaticTokenProvider>();
    }

    void listAsksForTheBusinessNewestFirst() {
        // The size and the amount arrive as strings in the first row and the size as a number in
        // the second; both forms must be read. The second row has no status and is expected to
        // count as a draft.
        m_http->enqueue(200, R"([
            {"id": "r-2", "business_id": "b-1", "file_name": "kvitto.pdf", "file_size": "2048",
             "mime_type": "application/pdf", "storage_path": "u-1/b-1/r-2.pdf", "status": "booked",
             "transaction_id": "t-1", "gross_amount": "125.50"},
            {"id": "r-1", "business_id": "b-1", "file_name": "foto.jpg", "file_size": 10,
             "mime_type": "image/jpeg", "storage_path": "u-1/b-1/r-1.jpg"}])");
        const auto result = awaitTask(repository().listReceipts("b-1"));
        QVERIFY2(result.ok(), qPrintable(result.errorText()));
        QCOMPARE(result.value->size(), 2);
        QCOMPARE(result.value->at(0).id, QStringLiteral("r-2"));
        QCOMPARE(result.value->at(0).grossAmount, std::optional<double>(125.5));
        QCOMPARE(result.value->at(0).transactionID, std::optional<QString>("t-1"));
        QCOMPARE(result.value->at(1).status, QStringLiteral("draft"));

        const HTTPRequest& request = m_http->lastRequest();
        QCOMPARE(request.method, QStringLiteral("GET"));
        QCOMPARE(QString::fromLatin1(request.url.toEncoded()),
                 QStringLiteral("https://project.example/rest/v1/kvitton?select=*&business_id=eq.b-1"
                                "&order=created_at.desc"));
        const QMap<QString, QString> headers{{"apikey", "sb_publishable_test"},
                                             {"Authorization", "Bearer token-1"},
                                             {"Accept", "application/json"}};
        // The whole map is compared, so an extra header on a plain read fails too.
        QCOMPARE(request.headers, headers);
        QVERIFY(!request.body);
    }

    void listWithoutReceiptsIsEmpty() {
        m_http->enqueue(200, "[]");
        const auto result = awaitTask(repository().listReceipts("b-1"));
        QVERIFY2(result.ok(), qPrintable(result.errorText()));
        QVERIFY(result.value->isEmpty());
    }

    void listFailures_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("error");
        // One row that cannot be read fails the whole list, even though the status is 200; the
        // user is not shown a list with receipts silently left out.
        QTest::newRow("row without id") << 200 << QByteArray(R"([{"business_id": "b-1"}])")
                                        << errorText(TelmoraError::decoding());
        QTest::newRow("expired") << 401 << QByteArray() << errorText(TelmoraError::sessionExpired());
        QTest::newRow("server") << 500 << QByteArray() << errorText(TelmoraError::server(500));
    }
    void listFailures() {
        QFETCH(int, status);
        QFETCH(QByteArray, reply);
        QFETCH(QString, error);
        m_http->enqueue(status, reply);
        QCOMPARE(awaitTask(repository().listReceipts("b-1")).errorText(), error);
    }

    void singleReadFiltersByIdAndBusiness() {
        m_http->enqueue(200, draftRow);
        const auto result = awaitTask(repository().receipt("r-1", "b-1"));
        QVERIFY2(result.ok(), qPrintable(result.errorText()));
        QCOMPARE(result.value->id, QStringLiteral("r-1"));
        QCOMPARE(target(m_http->lastRequest()),
                 QStringLiteral("https://project.example/rest/v1/kvitton?select=*&id=eq.r-1&business_id=eq.b-1&limit=1"));
        // No matching row is an error for a single read, whereas an empty list is a valid answer
        // for listReceipts. A receipt that does not exist and one the user may not see give the
        // same error.
        m_http->enqueue(200, "[]");
        QCOMPARE(awaitTask(repository().receipt("r-9", "b-1")).errorText(), errorText(TelmoraError::accessDenied()));
    }

    void uploadStoresTheFileThenTheRow() {
        // The file's answer comes first and the row's second. With this order a failure in between
        // leaves a file without a row, which can be cleaned up, rather than a row that points at
        // nothing.
        m_http->enqueue(200, R"({"Key": "bookkeeping-documents/x"})");
        m_http->enqueue(201, draftRow);
        const auto result =
            awaitTask(repository().uploadReceipt("b-1", "u-1", pdfCandidate(), pdfBytes, m_upload));
        QVERIFY2(result.ok(), qPrintable(result.errorText()));
        QCOMPARE(result.value->id, QStringLiteral("r-1"));
        QCOMPARE(m_http->requests().size(), 2);

        // The path is the upload's own, so an attempt again replaces what an earlier one left.
        const HTTPRequest& upload = m_http->requests().at(0);
        QCOMPARE(upload.method, QStringLiteral("POST"));
        const QString uploadURL = target(upload);
        QCOMPARE(uploadURL,
                 QStringLiteral("https://project.example/storage/v1/object/bookkeeping-documents/") +
                     uploadedPath);
        QCOMPARE(upload.headers.value("Content-Type"), QStringLiteral("application/pdf"));
        QCOMPARE(upload.headers.value("x-upsert"), QStringLiteral("true"));
        QCOMPARE(upload.body, std::optional<QByteArray>(pdfBytes));

        const HTTPRequest& insert = m_http->requests().at(1);
        QCOMPARE(insert.method, QStringLiteral("POST"));
        QCOMPARE(target(insert), QStringLiteral("https://project.example/rest/v1/kvitton"));
        QCOMPARE(insert.headers.value("Prefer"), QStringLiteral("return=representation"));
        // Takes the path out of the first request, so the row is checked against the place the
        // file really went to.
        const QString path = uploadURL.section("bookkeeping-documents/", 1);
        // The id is chosen by the client and sent along. That is what lets a later attempt, or the
        // look after a failed insert, find the row of this very upload.
        const QJsonObject expected{{"id", m_upload.receiptID},     {"business_id", "b-1"},
                                   {"storage_path", path},         {"file_name", "Kvitto lunch.pdf"},
                                   {"file_size", pdfBytes.size()}, {"mime_type", "application/pdf"},
                                   {"uploaded_by", "u-1"},         {"status", "draft"}};
        QCOMPARE(body(insert), expected);
        QVERIFY(body(insert).value("file_size").isDouble());
    }

    void uploadRefusalsSendNothing_data() {
        QTest::addColumn<AttachmentCandidate>("candidate");
        QTest::addColumn<QString>("error");
        AttachmentCandidate wrong = pdfCandidate("kvitto.pdf");
        // The name and the bytes say PDF, but the declared type says PNG, so the attachment rules
        // refuse the file before it is sent.
        wrong.declaredType = QStringLiteral("image/png");
        QTest::newRow("rules") << wrong
                               << errorText(TelmoraError::unsupportedFileType(
                                      "kvitto.pdf: " + L10n::string("attachment.contentError")));
        // Cleaning the name leaves the two dots in place, and the check of the finished path then
        // refuses them. This error comes from a later stage than the one above.
        QTest::newRow("dots survive sanitizing") << pdfCandidate("kvitto..pdf")
                                                 << errorText(TelmoraError::rejectedPayload("invalid storage path"));
    }
    void uploadRefusalsSendNothing() {
        QFETCH(AttachmentCandidate, candidate);
        QFETCH(QString, error);
        QCOMPARE(
            awaitTask(repository().uploadReceipt("b-1", "u-1", candidate, pdfBytes, m_upload)).errorText(),
            error);
        // No answer is queued either; both refusals have to happen before the first request.
        QVERIFY(m_http->requests().isEmpty());
    }

    // The insert fails. A row of this upload stored all the same (an earlier attempt, or an
    // answer lost) is the answer; otherwise the file goes, but only once a look has shown that
    // no row points at it: a look that fails, or a row that names the file, keeps it.
    void aFailedInsertKeepsOrRemovesTheFile_data() {
        QTest::addColumn<QList<QByteArray>>("looks"); // the answers to the row look, then the file look
        QTest::addColumn<bool>("removal");
        QTest::addColumn<bool>("removalFails");
        QTest::addColumn<bool>("succeeds");
        // Two empty answers: no row with the upload's id, and no row that names the file. Both are
        // needed before the file may be removed.
        const QList<QByteArray> none{"[]", "[]"};
        QTest::newRow("no row: the file goes") << none << true << false << false;
        QTest::newRow("no row, the removal fails") << none << true << true << false;
        // One answer is enough here: the row is found by its id, so the second look is not made.
        QTest::newRow("the row is stored: it is the answer")
            << QList<QByteArray>{draftRow} << false << false << true;
        QTest::newRow("another row names the file: it stays")
            << QList<QByteArray>{"[]", draftRow} << false << false << false;
        // An empty list stands for a look that gets no answer at all; the test queues a network
        // error for it.
        QTest::newRow("the look fails: the file stays") << QList<QByteArray>{} << false << false << false;
    }
    void aFailedInsertKeepsOrRemovesTheFile() {
        QFETCH(QList<QByteArray>, looks);
        QFETCH(bool, removal);
        QFETCH(bool, removalFails);
        QFETCH(bool, succeeds);
        m_http->enqueue(200, "{}");
        // The upload has succeeded and the insert fails. The answers queued from here on serve the
        // looks and, where one is expected, the removal, in that order.
        m_http->enqueue(409, R"({"message": "duplicate key"})");
        if (looks.isEmpty())
            m_http->enqueueError(TelmoraError::network());
        for (const QByteArray& answer : looks)
            m_http->enqueue(200, answer);
        if (removalFails)
            m_http->enqueueError(TelmoraError::network());
        else if (removal)
            m_http->enqueue(200, "[]");
        const auto result =
            awaitTask(repository().uploadReceipt("b-1", "u-1", pdfCandidate(), pdfBytes, m_upload));
        if (succeeds) {
            QVERIFY2(result.ok(), qPrintable(result.errorText()));
            QCOMPARE(result.value->id, QStringLiteral("r-1"));
        } else {
            // The caller is told why the insert failed, also when the removal fails afterwards;
            // the clean-up does not replace the first error.
            QCOMPARE(result.errorText(),
                     errorText(TelmoraError::server(409, QStringLiteral("duplicate key"))));
        }
        const QList<HTTPRequest> sent = m_http->requests();
        // Two requests for file and row, at least one look even if it fails, and perhaps a
        // removal. With no row found that is 2 + 2 + 1 = 5, with a failed look 2 + 1 + 0 = 3.
        QCOMPARE(sent.size(), 2 + qMax<qsizetype>(looks.size(), 1) + (removal ? 1 : 0));
        // The first look asks for the id this upload sent with its insert. The second, below, asks
        // for the storage path and so also finds a row with another id that uses the file.
        QCOMPARE(target(sent.at(2)),
                 QStringLiteral("https://project.example/rest/v1/kvitton?select=*&id=eq.") +
                     m_upload.receiptID + QStringLiteral("&business_id=eq.b-1&limit=1"));
        if (looks.size() > 1)
            QCOMPARE(target(sent.at(3)),
                     QStringLiteral("https://project.example/rest/v1/kvitton?select=*&storage_path=eq.") +
                         uploadedPath + QStringLiteral("&business_id=eq.b-1&limit=1"));
        if (removal) {
            const HTTPRequest& removed = sent.constLast();
            // Files are removed by a DELETE on the bucket itself, with the paths listed in the
            // body, so the URL alone does not show which file goes.
            QCOMPARE(removed.method, QStringLiteral("DELETE"));
            QCOMPARE(target(removed),
                     QStringLiteral("https://project.example/storage/v1/object/bookkeeping-documents"));
            QCOMPARE(body(removed), (QJsonObject{{"prefixes", QJsonArray{uploadedPath}}}));
        }
    }

    // An upload given up for another file: its file goes unless a row names it.
    void aDiscardedUploadRemovesItsFileUnlessStored_data() {
        QTest::addColumn<QByteArray>("look");
        QTest::addColumn<bool>("removal");
        QTest::newRow("no row") << QByteArray("[]") << true;
        QTest::newRow("a row names it") << QByteArray(draftRow) << false;
    }
    void aDiscardedUploadRemovesItsFileUnlessStored() {
        QFETCH(QByteArray, look);
        QFETCH(bool, removal);
        m_http->enqueue(200, look);
        // Queued in both cases, so that a removal sent by mistake would succeed and be caught by
        // the count below.
        m_http->enqueue(200, "[]");
        // Giving up an upload succeeds whether or not the file goes: a file that belongs to a
        // stored row is kept without an error. The path is worked out again from the candidate and
        // the upload, so both must be the ones used when sending.
        QVERIFY(awaitTask(repository().discardUpload("b-1", pdfCandidate(), m_upload)).ok());
        QCOMPARE(m_http->requests().size(), removal ? 2 : 1);
        if (removal)
            QCOMPARE(body(m_http->lastRequest()), (QJsonObject{{"prefixes", QJsonArray{uploadedPath}}}));
    }

    void draftUpdateOnlyTouchesDrafts() {
        m_http->enqueue(200, draftRow);
        JSONValue::Object fields{{"supplier_name", JSONValue::string("Kontorsvaror AB")}};
        const auto result = awaitTask(repository().updateDraft("r-1", "b-1", fields));
        QVERIFY2(result.ok(), qPrintable(result.errorText()));
        const HTTPRequest& request = m_http->lastRequest();
        QCOMPARE(request.method, QStringLiteral("PATCH"));
        // The draft condition is part of the write request, so the server checks it at the moment
        // of the change. A receipt booked between reading and saving simply no longer matches.
        QCOMPARE(target(request),
                 QStringLiteral("https://project.example/rest/v1/kvitton?id=eq.r-1&business_id=eq.b-1&status=eq.draft"));
        QCOMPARE(body(request), (QJsonObject{{"supplier_name", "Kontorsvaror AB"}}));
        // Asks for the changed rows back. Without them an update that matched nothing could not be
        // told from one that worked.
        QCOMPARE(request.headers.value("Prefer"), QStringLiteral("return=representation"));

        m_http->enqueue(200, "[]"); // booked meanwhile, or another business's
        QCOMPARE(awaitTask(repository().updateDraft("r-1", "b-1", fields)).errorText(),
                 errorText(TelmoraError::accessDenied()));
    }

    void draftUpdateRefusesProtectedFields_data() {
        QTest::addColumn<QString>("key");
        // The rows come from the repository's own list, so a field added there is tested without a
        // change here.
        for (const QString& key : LiveReceiptRepository::protectedFields()) QTest::newRow(qPrintable(key)) << key;
    }
    void draftUpdateRefusesProtectedFields() {
        QFETCH(QString, key);
        // One allowed field and one protected field: the update is refused as a whole instead of
        // being sent without the protected one.
        JSONValue::Object fields{{"supplier_name", JSONValue::string("A")}, {key, JSONValue::string("x")}};
        QCOMPARE(awaitTask(repository().updateDraft("r-1", "b-1", fields)).errorText(),
                 errorText(TelmoraError::rejectedPayload("protected receipt field in update")));
        QVERIFY(m_http->requests().isEmpty());
    }

    // The file first, then the draft row: the deletion is complete only when both went.
    void deleteRemovesTheFileThenTheDraftRow() {
        m_http->enqueue(200, "[]");
        // The deleted row comes back as proof that a draft matched. An empty list at this point
        // means failure, as aRowThatIsNoDraftAfterTheFileWentIsReported shows.
        m_http->enqueue(200, draftRow);
        const auto result = awaitTask(repository().deleteReceipt(storedReceipt()));
        QVERIFY2(result.ok(), qPrintable(result.errorText()));
        QCOMPARE(m_http->requests().size(), 2);
        const HTTPRequest& file = m_http->requests().at(0);
        QCOMPARE(file.method, QStringLiteral("DELETE"));
        QCOMPARE(target(file), QStringLiteral("https://project.example/storage/v1/object/bookkeeping-documents"));
        QCOMPARE(body(file), (QJsonObject{{"prefixes", QJsonArray{"u-1/receipts/1-aa-kvitto.pdf"}}}));
        const HTTPRequest& row = m_http->requests().at(1);
        QCOMPARE(row.method, QStringLiteral("DELETE"));
        QCOMPARE(target(row),
                 QStringLiteral("https://project.example/rest/v1/kvitton?id=eq.r-1&business_id=eq.b-1&status=eq.draft"));
    }

    // A file that cannot be removed is never reported as deleted: the draft row stays, so the
    // receipt is still listed and can be deleted again; the failure is the removal's own.
    void aFileThatCannotBeRemovedKeepsTheRow_data() {
        QTest::addColumn<bool>("networkFailure");
        QTest::newRow("storage answers 500") << false;
        QTest::newRow("network failure") << true;
    }
    void aFileThatCannotBeRemovedKeepsTheRow() {
        QFETCH(bool, networkFailure);
        if (networkFailure)
            m_http->enqueueError(TelmoraError::network());
        else
            m_http->enqueue(500, R"({"message": "storage down"})");
        m_http->enqueue(200, draftRow); // the row, looked at again: still a draft
        const auto result = awaitTask(repository().deleteReceipt(storedReceipt()));
        QCOMPARE(result.errorText(), networkFailure ? errorText(TelmoraError::network())
                                                    : errorText(TelmoraError::server(500, "storage down")));
        QCOMPARE(m_http->requests().size(), 2);
        // The second request is a read and not a DELETE. Had the row been deleted here, the file
        // would remain with nothing in the list to reach it by.
        QCOMPARE(m_http->requests().at(1).method, QStringLiteral("GET"));
    }

    // A list shown before the receipt was booked (or deleted) elsewhere: the server keeps a
    // booked receipt's file, the row is no draft any more, and the user is told.
    void deletingAReceiptNoLongerADraftKeepsItsFile_data() {
        QTest::addColumn<QByteArray>("rowNow");
        QByteArray booked = draftRow;
        // The searched text must match draftRow to the space; otherwise nothing is replaced and
        // the row would still say draft.
        booked.replace(R"("status": "draft")", R"("status": "booked")");
        QTest::newRow("booked since") << booked;
        QTest::newRow("gone since") << QByteArray("[]");
    }
    void deletingAReceiptNoLongerADraftKeepsItsFile() {
        QFETCH(QByteArray, rowNow);
        m_http->enqueue(400, R"({"message": "Filen hör till ett bokfört kvitto och kan inte tas bort",
                                 "hint": "telmora.refusal"})");
        m_http->enqueue(200, rowNow);
        // The storage error is swapped for the message that the receipt is no draft any more. That
        // depends on the second answer: when the row still is a draft,
        // aFileThatCannotBeRemovedKeepsTheRow expects the storage error itself.
        QCOMPARE(awaitTask(repository().deleteReceipt(storedReceipt())).errorText(),
                 errorText(TelmoraError::posting(L10n::string("receipts.deleteNotDraft"))));
        QCOMPARE(m_http->requests().size(), 2);
        QCOMPARE(m_http->requests().at(1).method, QStringLiteral("GET"));
    }

    // The file went, but the row did not match a draft any more: not reported as deleted.
    void aRowThatIsNoDraftAfterTheFileWentIsReported() {
        // The first empty list answers the file removal and counts as success. The second answers
        // the row deletion and means that no draft matched, so the same text leads to opposite
        // outcomes.
        m_http->enqueue(200, "[]");
        m_http->enqueue(200, "[]");
        QCOMPARE(awaitTask(repository().deleteReceipt(storedReceipt())).errorText(),
                 errorText(TelmoraError::posting(L10n::string("receipts.deleteNotDraft"))));
    }

    void deleteRefusals_data() {
        QTest::addColumn<Receipt>("receipt");
        QTest::addColumn<std::optional<QString>>("user");
        QTest::addColumn<QString>("error");
        // A column takes values of its declared type, so the user is built as an optional and not
        // passed as plain text.
        const auto u1 = std::optional<QString>("u-1");
        QTest::newRow("booked") << storedReceipt("booked") << u1 << errorText(TelmoraError::accessDenied());
        QTest::newRow("signed out") << storedReceipt() << std::optional<QString>()
                                    << errorText(TelmoraError::notAuthenticated());
        QTest::newRow("another user's folder") << storedReceipt("draft", "u-2/receipts/1-aa-kvitto.pdf") << u1
                                               << errorText(TelmoraError::accessDenied());
        // "u-10/receipts/x.pdf" begins with "u-1", so comparing the bare user id would let it
        // through. The first folder has to match as a whole.
        QTest::newRow("a folder that only starts like the user's") << storedReceipt("draft", "u-10/receipts/x.pdf")
                                                                    << u1 << errorText(TelmoraError::accessDenied());
    }
    void deleteRefusals() {
        QFETCH(Receipt, receipt);
        QFETCH(std::optional<QString>, user);
        QFETCH(QString, error);
        QCOMPARE(awaitTask(repository(user).deleteReceipt(receipt)).errorText(), error);
        // A booked receipt can still be viewed (see signedURLIsValidTenMinutes).
        if (!receipt.isBooked())
            QCOMPARE(awaitTask(repository(user).signedURL(receipt)).errorText(), error);
        // Every refusal in the table is decided from the receipt and the signed-in user alone,
        // before anything is sent.
        QVERIFY(m_http->requests().isEmpty());
    }

    void signedURLIsValidTenMinutes() {
        // The answer holds a path relative to the storage interface; the repository must put the
        // project's address and /storage/v1 in front of it, as the expected URL shows.
        m_http->enqueue(200, R"({"signedURL": "/object/sign/bookkeeping-documents/u-1/receipts/1-aa-kvitto.pdf?token=t"})");
        const auto result = awaitTask(repository().signedURL(storedReceipt("booked")));
        QVERIFY2(result.ok(), qPrintable(result.errorText()));
        QCOMPARE(result.value->toString(),
                 QStringLiteral("https://project.example/storage/v1/object/sign/bookkeeping-documents/"
                                "u-1/receipts/1-aa-kvitto.pdf?token=t"));
        const HTTPRequest& request = m_http->lastRequest();
        QCOMPARE(target(request), QStringLiteral("https://project.example/storage/v1/object/sign/"
                                                 "bookkeeping-documents/u-1/receipts/1-aa-kvitto.pdf"));
        // The lifetime is given in seconds: 600 / 60 = 10 minutes.
        QCOMPARE(body(request), (QJsonObject{{"expiresIn", 600}}));

        // The status stays 404, but the server's English text gives way to the app's own message
        // about a missing file.
        m_http->enqueue(404, R"({"message": "Object not found"})");
        QCOMPARE(awaitTask(repository().signedURL(storedReceipt())).errorText(),
                 errorText(TelmoraError::server(404, L10n::string("receipts.missingFile"))));
    }

    void bookingCallsTheServerFunction() {
        m_http->enqueue(200, R"({"transaction_id": "t-1", "voucher_id": "v-1"})");
        // The null second argument adds no key to the body; the exact bytes compared below hold
        // the receipt's id alone.
        const auto result = awaitTask(repository().bookReceipt("r-1", QString()));
        QVERIFY2(result.ok(), qPrintable(result.errorText()));
        QCOMPARE(*result.value, (BookedReceipt{"t-1", "v-1"}));
        const HTTPRequest& request = m_http->lastRequest();
        QCOMPARE(request.method, QStringLiteral("POST"));
        QCOMPARE(target(request), QStringLiteral("https://project.example/rest/v1/rpc/book_receipt"));
        QCOMPARE(request.body, std::optional<QByteArray>(R"({"_receipt_id":"r-1"})"));

        // An answer without the voucher's id is not accepted as half a result: both ids are needed
        // for a BookedReceipt.
        m_http->enqueue(200, R"({"transaction_id": "t-1"})");
        QCOMPARE(awaitTask(repository().bookReceipt("r-1", QString())).errorText(), errorText(TelmoraError::decoding()));
    }
};

// These tests need an event loop for the tasks but no windows, so the GUI-less main is enough.
QTEST_GUILESS_MAIN(ReceiptRepositoryTest)
#include "tst_ReceiptRepository.moc"
