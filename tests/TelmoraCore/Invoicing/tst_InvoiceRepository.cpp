/*
 * Exercises LiveInvoiceRepository without a network. Tests queue canned answers on a recording
 * HTTP client, run a repository call to its end, then compare both the outcome and the requests
 * that were sent. Answers are used up in the order the repository sends its requests, so the order
 * of the enqueue calls is part of what is checked. PDF drawing and file download are injected as
 * lambdas that note their input and return fixed bytes. The client, token provider and notes are
 * shared fixture state, so a test that runs several scenarios calls init() between them to drop
 * old answers and requests.
 */
#include "TelmoraCore/Invoicing/InvoiceRepository.h"
#include "TelmoraCore/Invoicing/InvoiceFailureMapper.h"

#include "support/AwaitTask.h"
#include "support/InvoiceTestSupport.h"
#include "support/RecordingHTTPClient.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest>

namespace {

// Table reads answer with a JSON array even for one row, hence the brackets. This row has no
// pdf_storage_path, which the stale case in sendRefusals relies on.
const QByteArray sentRow(R"([{"id": "i-1", "business_id": "b-1", "customer_id": "c-1", "invoice_number": 7,
    "status": "sent", "invoice_date": "2026-12-01", "due_date": "2026-12-31", "total": 125}])");
// Has a customer, so updating or sending it costs an extra customer request, and notes that the
// send test follows into the PDF input. It has no totals, so those expected after a send must come
// from the lines.
const QByteArray draftRow(R"([{"id": "i-1", "business_id": "b-1", "customer_id": "c-1", "invoice_number": 7,
    "status": "draft", "invoice_date": "2026-12-01", "due_date": "2026-12-31", "notes": "Tack"}])");
// Without a customer_id the repository skips the customer read, so a send goes from the lines
// straight to the upload and needs one answer fewer.
const QByteArray draftWithoutCustomer(R"([{"id": "i-1", "business_id": "b-1", "invoice_number": 7,
    "status": "draft", "invoice_date": "2026-12-01"}])");
// The amounts agree with each other: 2 x 50 = 100 net, 25 % of that is 25 VAT, 125 in total. The
// send test expects these three numbers in the PDF input and in the PATCH body.
const QByteArray storedLines(R"([{"id": "l-1", "invoice_id": "i-1", "line_no": 1, "description": "Konsult",
    "quantity": 2, "unit_price": 50, "vat_rate": 0.25, "supply_type": "services", "net_amount": 100,
    "vat_amount": 25, "total": 125}])");
// Stands for "one row matched" wherever the repository looks at whether a row came back: the
// customer check, the filtered DELETE and PATCH, and the search for invoices using a file. An
// empty array is the opposite answer.
const QByteArray idRow(R"([{"id": "x"}])");

// Keeps the URL percent-encoded, so expected strings must write a space as %20, and cuts off the
// host so that they begin at the path.
QString target(const HTTPRequest& request) {
    return QString::fromLatin1(request.url.toEncoded()).remove("https://project.example");
}
// A missing body, or JSON that is not an object, gives an empty object, so a wrong request shows
// up as a failed comparison.
QJsonObject body(const HTTPRequest& request) {
    return QJsonDocument::fromJson(request.body.value_or(QByteArray())).object();
}
// The list and the single-invoice read share this select. The extra part is appended as it is and
// must start with "&".
QString listQuery(const QString& extra) {
    return "/rest/v1/invoices?select=*,%20customers(name,%20organization_number,%20email)" + extra;
}

// Defaults to the accounting method that markPaid accepts. Pass std::nullopt for a business that
// has not chosen one.
Business business(std::optional<QString> method = QStringLiteral("kontantmetoden")) {
    Business value;
    value.id = "b-1";
    value.ownerID = "u-1";
    value.companyName = "Firma";
    value.accountingMethod = method;
    return value;
}

// Builds the input through the real form, so amounts are computed by prepare(). Rows set just a
// description and a price of 100 and leave the rest at the form's defaults. With these a row comes
// to 125 including VAT, which is why three rows are expected to total 375.
PreparedInvoiceDraft draft(int lines, std::optional<QString> customer = QStringLiteral("c-1")) {
    InvoiceDraftForm form = InvoiceDraftForm::forToday("2026-12-01");
    form.customerID = customer;
    // Drops whatever rows a new form starts with, so the draft has exactly the requested number of
    // lines.
    form.lines.clear();
    for (int i = 0; i < lines; ++i) {
        InvoiceLineForm row;
        row.description = QString("Rad %1").arg(i + 1);
        row.unitPrice = "100";
        form.lines.append(row);
    }
    return form.prepare();
}


} // namespace

// Lets the test table hold JSONValue as a column type. The macro has to stand at global scope, so
// it cannot move into the namespace above.
Q_DECLARE_METATYPE(JSONValue)

class InvoiceRepositoryTest : public QObject {
    Q_OBJECT

    std::shared_ptr<RecordingHTTPClient> m_http;
    std::shared_ptr<StaticTokenProvider> m_tokens;
    // Inputs of the PDF renderer in call order. An empty list shows that a send stopped before
    // drawing anything.
    QList<InvoicePdfInput> m_rendered;
    // Fixed rather than random, so the test can compare it with the key found in the request body.
    const QUuid requestKey = QUuid::fromString(QStringLiteral("5d0c4b1e-7a2f-4c3d-8e9f-0a1b2c3d4e5f"));
    QList<QUrl> m_downloads;

    // Makes a new repository on each call, but all of them share the current m_http and m_tokens,
    // so requests from several calls in one test end up in one record. Tests call it inside the
    // awaitTask expression: the temporary then lives until the task is done. Keeping the task in a
    // variable and awaiting it later would let the repository die first.
    LiveInvoiceRepository repository() {
        return LiveInvoiceRepository(
            SupabaseRESTClient(testConfiguration(), m_tokens, m_http),
            SupabaseStorageClient(testConfiguration(), m_tokens, m_http),
            [this](const InvoicePdfInput& input) {
                m_rendered.append(input);
                return QByteArray("%PDF-1.4 faktura");
            },
            [this](QUrl url) -> QCoro::Task<QByteArray> {
                // The URL parameter is taken by value, so the coroutine owns its copy however long
                // it runs.
                m_downloads.append(url);
                co_return QByteArray("%PDF stored");
            });
    }

    // Gives one "METHOD path?query" string per request in sending order. Comparing the whole list
    // therefore checks the number and order of requests as well as their targets.
    QStringList requestLines() const {
        QStringList lines;
        for (const HTTPRequest& request : m_http->requests())
            lines.append(request.method + " " + target(request));
        return lines;
    }

private slots:
    // Qt Test runs this before each test function and each data row. Replacing the client, instead
    // of clearing it, also discards answers that were queued but not used.
    void init() {
        m_http = std::make_shared<RecordingHTTPClient>();
        m_tokens = std::make_shared<StaticTokenProvider>();
        m_rendered.clear();
        m_downloads.clear();
    }

    void listingAsksForTheBusinessNewestFirst() {
        // The first row has its number as text and the second has neither number nor status, so
        // the list must accept both shapes. A null in "customers" becomes an absent customer,
        // while a null email inside a customer does not hinder reading the row.
        m_http->enqueue(200, R"([{"id": "i-2", "business_id": "b-1", "invoice_number": "12", "status": "sent",
            "invoice_date": "2026-12-02", "customers": {"name": "Kund AB", "email": null}},
            {"id": "i-1", "business_id": "b-1", "invoice_date": "2026-12-01", "customers": null}])");
        const auto result = awaitTask(repository().listInvoices("b-1"));
        QVERIFY2(result.ok(), qPrintable(result.errorText()));
        QCOMPARE(result.value->size(), 2);
        QCOMPARE(result.value->at(0).customer->name, QString("Kund AB"));
        QCOMPARE(result.value->at(0).invoiceNumber, qint64(12));
        QCOMPARE(result.value->at(1).customer, std::nullopt);
        const HTTPRequest& request = m_http->lastRequest();
        QCOMPARE(request.method, QString("GET"));
        // Invoices with the same date are ordered by number, highest first.
        QCOMPARE(target(request), listQuery("&business_id=eq.b-1&order=invoice_date.desc,invoice_number.desc"));
        QVERIFY(!request.headers.contains("Prefer"));
        QCOMPARE(request.headers.value("Authorization"), QString("Bearer token-1"));
        QVERIFY(!request.body);
    }

    // No init() is needed between these cases, since each call uses up exactly one answer. A 401
    // becomes sessionExpired, an object where an array is expected becomes a decoding error, and
    // an empty array is a success with no invoices.
    void readFailures() {
        m_http->enqueue(401, R"({"message": "JWT expired"})");
        auto expired = awaitTask(repository().listInvoices("b-1"));
        QCOMPARE(expired.telmoraError()->kind(), TelmoraError::Kind::sessionExpired);
        m_http->enqueue(200, R"({"id": "i-1"})");
        auto notAList = awaitTask(repository().listInvoices("b-1"));
        QCOMPARE(notAList.telmoraError()->kind(), TelmoraError::Kind::decoding);
        m_http->enqueue(200, "[]");
        auto empty = awaitTask(repository().listInvoices("b-1"));
        QVERIFY(empty.ok() && empty.value->isEmpty());
    }

    // The lines are asked for by invoice id alone. The business filter sits on the first read,
    // which therefore has to come first and find a row.
    void detailReadsTheInvoiceThenItsLines() {
        m_http->enqueue(200, draftRow);
        m_http->enqueue(200, storedLines);
        const auto result = awaitTask(repository().invoiceDetail("i-1", "b-1"));
        QVERIFY2(result.ok(), qPrintable(result.errorText()));
        QCOMPARE(result.value->lines.size(), 1);
        QCOMPARE(result.value->lines.first().supplyType, InvoiceSupplyType::services);
        QCOMPARE(requestLines(),
                 (QStringList{"GET " + listQuery("&id=eq.i-1&business_id=eq.b-1&limit=1"),
                              "GET /rest/v1/invoice_lines?select=*&invoice_id=eq.i-1&order=line_no.asc"}));
    }

    // The filter on business_id makes another business's invoice look like a missing one: zero
    // rows. The single request shows that the lines are not fetched after that.
    void detailOfAnotherBusinessIsNotFound() {
        m_http->enqueue(200, "[]");
        const auto result = awaitTask(repository().invoiceDetail("i-9", "b-1"));
        QCOMPARE(invoiceErrorText(result), QString("Fakturan hittades inte"));
        QCOMPARE(m_http->requests().size(), 1);
    }

    void invoiceNumberAnswers_data() {
        QTest::addColumn<JSONValue>("answer");
        QTest::addColumn<qint64>("number"); // 0: none
        QTest::newRow("integer") << JSONValue::integer(7) << qint64(7);
        QTest::newRow("number") << JSONValue::number(7.0) << qint64(7);
        // A fraction is cut off, not rounded: 42.9 gives 42.
        QTest::newRow("fraction") << JSONValue::number(42.9) << qint64(42);
        QTest::newRow("text") << JSONValue::string("7") << qint64(7);
        QTest::newRow("plus text") << JSONValue::string("+7") << qint64(7);
        // Text has to be a whole number from first to last character, with an optional sign.
        // Spaces, a decimal point, an empty text or a sign alone give no number.
        QTest::newRow("leading space") << JSONValue::string(" 7") << qint64(0);
        QTest::newRow("decimal text") << JSONValue::string("7.0") << qint64(0);
        QTest::newRow("empty text") << JSONValue::string("") << qint64(0);
        QTest::newRow("lone sign") << JSONValue::string("-") << qint64(0);
        QTest::newRow("overflow") << JSONValue::string("99999999999999999999") << qint64(0);
        // The largest qint64 is about 9.22e18, so 1e19 must be refused before conversion. The
        // 20-digit text in the row above is out of range in the same way.
        QTest::newRow("too large") << JSONValue::number(1e19) << qint64(0);
        QTest::newRow("true") << JSONValue::boolean(true) << qint64(0);
        QTest::newRow("null") << JSONValue::null() << qint64(0);
    }
    void invoiceNumberAnswers() {
        QFETCH(JSONValue, answer);
        QFETCH(qint64, number);
        // Turns the table's 0 back into "no number". A row can therefore not expect a real 0.
        QCOMPARE(LiveInvoiceRepository::invoiceNumber(answer),
                 number == 0 ? std::nullopt : std::optional<qint64>(number));
    }

    void createDraftChecksTheCustomerThenCreatesInOneCall() {
        m_http->enqueue(200, idRow);                    // customer check
        // The table rows are arrays, but this server function answers with a single object. mid(1)
        // removes the opening bracket and chopped(1) the closing one.
        m_http->enqueue(200, draftRow.mid(1).chopped(1)); // create_invoice_draft: the stored invoice
        const auto result = awaitTask(repository().createDraft(business(), "u-1", draft(3), requestKey));
        QVERIFY2(result.ok(), qPrintable(result.errorText()));
        QCOMPARE(result.value->id, QString("i-1"));
        QCOMPARE(result.value->invoiceNumber, qint64(7));
        QCOMPARE(requestLines(), (QStringList{"GET /rest/v1/customers?select=id&id=eq.c-1&business_id=eq.b-1&limit=1",
                                              "POST /rest/v1/rpc/create_invoice_draft"}));
        const QJsonObject params = body(m_http->requests().at(1));
        // QJsonObject returns its keys sorted, so the expected lists here are alphabetical.
        // Comparing the full key list also catches a field that is sent by mistake.
        QCOMPARE(params.keys(), (QStringList{"_business_id", "_client_request_id", "_invoice", "_lines"}));
        QCOMPARE(params.value("_client_request_id").toString(), requestKey.toString(QUuid::WithoutBraces));
        QCOMPARE(params.value("_business_id").toString(), QString("b-1"));
        const QJsonObject invoice = params.value("_invoice").toObject();
        // No invoice_number is sent; the 7 checked above comes from the server's answer.
        QCOMPARE(invoice.keys(),
                 (QStringList{"customer_id", "due_date", "invoice_date", "notes", "subtotal", "total", "vat_total"}));
        // Three lines of 100 make 300 net, and 25 % VAT adds 75.
        QCOMPARE(invoice.value("total").toDouble(), 375.0);
        QVERIFY(invoice.value("notes").isNull());
        const QJsonArray lines = params.value("_lines").toArray();
        QCOMPARE(lines.size(), 3);
        for (int i = 0; i < 3; ++i) {
            // Line numbers start at 1 and follow the order of the form. The lines have no
            // invoice_id, because the invoice does not exist until this call creates it.
            QCOMPARE(lines.at(i).toObject().value("line_no").toInteger(), i + 1);
            QCOMPARE(lines.at(i).toObject().value("description").toString(), QString("Rad %1").arg(i + 1));
            QVERIFY(!lines.at(i).toObject().contains("invoice_id"));
        }
    }

    void createDraftWithoutCustomerSendsNoCheck() {
        m_http->enqueue(200, draftWithoutCustomer.mid(1).chopped(1));
        const auto result =
            awaitTask(repository().createDraft(business(), "u-1", draft(1, std::nullopt), requestKey));
        QVERIFY2(result.ok(), qPrintable(result.errorText()));
        QCOMPARE(requestLines(), QStringList{"POST /rest/v1/rpc/create_invoice_draft"});
        // The key must be sent with an explicit null. A key left out would read as undefined, for
        // which isNull() is false.
        QVERIFY(body(m_http->requests().at(0)).value("_invoice").toObject().value("customer_id").isNull());
    }

    void createDraftRefusals() {
        // No row for this customer and business means the customer belongs elsewhere. The create
        // call is not sent, so one request is all there is.
        m_http->enqueue(200, "[]");
        auto foreignCustomer = awaitTask(repository().createDraft(business(), "u-1", draft(1), requestKey));
        QCOMPARE(invoiceErrorText(foreignCustomer), QString("Kunden tillhör inte detta företag"));
        QCOMPARE(m_http->requests().size(), 1);

        init();
        // Valid JSON, but not an invoice object, so the failure comes from decoding and not from
        // the HTTP status.
        m_http->enqueue(200, "7");
        auto notAnInvoice =
            awaitTask(repository().createDraft(business(), "u-1", draft(1, std::nullopt), requestKey));
        QCOMPARE(notAnInvoice.telmoraError()->kind(), TelmoraError::Kind::decoding);

        // The server stores all or nothing: a refusal needs no clean-up.
        init();
        m_http->enqueue(400, R"({"code": "23514", "message": "new row violates check constraint"})");
        const auto refused =
            awaitTask(repository().createDraft(business(), "u-1", draft(3, std::nullopt), requestKey));
        QCOMPARE(refused.telmoraError()->status(), 400);
        QCOMPARE(m_http->requests().size(), 1);
    }

    // Reads the invoice to see that it is a draft, checks the customer, then saves the invoice and
    // its lines in one server call.
    void updateDraft() {
        m_http->enqueue(200, draftRow);
        m_http->enqueue(200, idRow);
        m_http->enqueue(200, draftRow.mid(1).chopped(1));
        const auto result = awaitTask(repository().updateDraft("i-1", business(), draft(2)));
        QVERIFY2(result.ok(), qPrintable(result.errorText()));
        QCOMPARE(requestLines(), (QStringList{"GET " + listQuery("&id=eq.i-1&business_id=eq.b-1&limit=1"),
                                              "GET /rest/v1/customers?select=id&id=eq.c-1&business_id=eq.b-1&limit=1",
                                              "POST /rest/v1/rpc/save_invoice_draft"}));
        const QJsonObject params = body(m_http->requests().at(2));
        // The invoice id takes the place of the client request key that creating a draft sends.
        QCOMPARE(params.keys(), (QStringList{"_business_id", "_invoice", "_invoice_id", "_lines"}));
        QCOMPARE(params.value("_invoice_id").toString(), QString("i-1"));
        // The stored notes "Tack" are not carried over: the form has none, and what the form holds
        // is what gets saved.
        QCOMPARE(params.value("_invoice").toObject().value("notes").toString(), QString());
        QCOMPARE(params.value("_lines").toArray().size(), 2);
    }

    void updateAndDeleteOnlyDrafts() {
        // The status from the first read is enough to refuse, so neither the customer check nor
        // the save follows.
        m_http->enqueue(200, sentRow);
        auto sent = awaitTask(repository().updateDraft("i-1", business(), draft(1)));
        QCOMPARE(invoiceErrorText(sent), QString("Endast utkast kan redigeras"));
        QCOMPARE(m_http->requests().size(), 1);

        init();
        m_http->enqueue(200, draftRow);
        m_http->enqueue(200, idRow);
        // Sent meanwhile: the server refuses the save.
        m_http->enqueue(400, R"({"code": "P0001", "message": "Endast utkast kan redigeras", "hint": "telmora.refusal"})");
        auto stale = awaitTask(repository().updateDraft("i-1", business(), draft(1)));
        // The server's own refusal text reaches the user through the mapper, so losing this race
        // reads the same as the local check above.
        QCOMPARE(InvoiceFailureMapper::message(stale.error, InvoiceFailureMapper::Task::saveDraft), QString("Endast utkast kan redigeras"));
        QCOMPARE(m_http->requests().size(), 3);

        init();
        m_http->enqueue(200, sentRow);
        auto deleteSent = awaitTask(repository().deleteDraft("i-1", "b-1", "u-1"));
        QCOMPARE(invoiceErrorText(deleteSent), QString("Endast utkast kan tas bort"));

        init();
        m_http->enqueue(200, draftRow);
        // The DELETE is filtered on status=eq.draft, so an invoice sent after the read matches
        // nothing and is kept. The empty answer is how the repository learns of it, and it reports
        // the same text as for an invoice already seen as sent.
        m_http->enqueue(200, "[]");
        auto deleteStale = awaitTask(repository().deleteDraft("i-1", "b-1", "u-1"));
        QCOMPARE(invoiceErrorText(deleteStale), QString("Endast utkast kan tas bort"));
        QCOMPARE(requestLines().last(),
                 QString("DELETE /rest/v1/invoices?id=eq.i-1&business_id=eq.b-1&status=eq.draft"));
    }

    // A deleted draft takes the PDF a broken-off send left at its path, unless an invoice points
    // at that file; a removal that fails leaves the deletion done.
    void deletingADraftTakesItsLeftoverPDF_data() {
        // The answer to the question whether an invoice uses the file. The next column tells
        // whether a storage DELETE is expected after it, the last whether that DELETE fails.
        QTest::addColumn<QByteArray>("pointing");
        QTest::addColumn<bool>("removal");
        QTest::addColumn<bool>("removalFails");
        QTest::newRow("no invoice names it") << QByteArray("[]") << true << false;
        QTest::newRow("the removal fails") << QByteArray("[]") << true << true;
        QTest::newRow("an invoice names it") << QByteArray(idRow) << false << false;
    }
    void deletingADraftTakesItsLeftoverPDF() {
        QFETCH(QByteArray, pointing);
        QFETCH(bool, removal);
        QFETCH(bool, removalFails);
        // The draft is read first because its number is part of the file path: user u-1 and number
        // 7 give u-1/invoices/7.pdf. The row is deleted before the search for invoices using that
        // path, so the draft cannot itself be the match.
        m_http->enqueue(200, draftRow);
        m_http->enqueue(200, idRow);
        m_http->enqueue(200, pointing);
        if (removalFails)
            m_http->enqueueError(TelmoraError::network());
        else
            m_http->enqueue(200, "[]");
        const auto deleted = awaitTask(repository().deleteDraft("i-1", "b-1", "u-1"));
        QVERIFY2(deleted.ok(), qPrintable(deleted.errorText()));
        QStringList expected{
            QStringLiteral("DELETE /rest/v1/invoices?id=eq.i-1&business_id=eq.b-1&status=eq.draft"),
            QStringLiteral("GET /rest/v1/invoices?select=id&pdf_storage_path=eq.u-1/invoices/7.pdf&limit=1")};
        if (removal)
            expected << QStringLiteral("DELETE /storage/v1/object/bookkeeping-documents");
        QCOMPARE(requestLines().mid(1), expected); // after the read of the draft
        // The storage DELETE names just the bucket in its URL; the file is named in the body.
        if (removal)
            QCOMPARE(body(m_http->lastRequest()),
                     (QJsonObject{{"prefixes", QJsonArray{"u-1/invoices/7.pdf"}}}));
    }

    void sendRendersStoresAndMarksSent() {
        m_http->enqueue(200, draftRow);
        m_http->enqueue(200, storedLines);
        m_http->enqueue(200, R"([{"name": "Kund AB", "organization_number": "556677-8899", "city": "Lund"}])");
        // A file already lies at the path. Uploads go out with x-upsert false, so the store
        // refuses instead of overwriting, and the repository removes the old file and uploads once
        // more. That explains the POST, DELETE, POST in the expected list.
        m_http->enqueue(409, R"({"message": "The resource already exists"})");
        m_http->enqueue(200, "[]");
        m_http->enqueue(200, R"({"Key": "bookkeeping-documents/u-1/invoices/7.pdf"})");
        m_http->enqueue(200, idRow);
        Business seller = business();
        seller.orgNumber = "198001011234";
        const auto result = awaitTask(repository().sendInvoice("i-1", seller, "u-1", QString()));
        QVERIFY2(result.ok(), qPrintable(result.errorText()));
        QCOMPARE(*result.value, QByteArray("%PDF-1.4 faktura"));
        QCOMPARE(requestLines(),
                 (QStringList{"GET " + listQuery("&id=eq.i-1&business_id=eq.b-1&limit=1"),
                              "GET /rest/v1/invoice_lines?select=*&invoice_id=eq.i-1&order=line_no.asc",
                              "GET /rest/v1/customers?select=name,%20organization_number,%20vat_number,%20contact_name,"
                              "%20address_line,%20postal_code,%20city,%20country_code&id=eq.c-1&business_id=eq.b-1"
                              "&limit=1",
                              "POST /storage/v1/object/bookkeeping-documents/u-1/invoices/7.pdf",
                              "DELETE /storage/v1/object/bookkeeping-documents",
                              "POST /storage/v1/object/bookkeeping-documents/u-1/invoices/7.pdf",
                              "PATCH /rest/v1/invoices?id=eq.i-1&business_id=eq.b-1&status=eq.draft"}));
        // Index 3 is the first, refused upload; index 6 further down is the PATCH that marks the
        // invoice as sent.
        const HTTPRequest& upload = m_http->requests().at(3);
        QCOMPARE(upload.headers.value("Content-Type"), QString("application/pdf"));
        QCOMPARE(upload.headers.value("x-upsert"), QString("false"));
        QCOMPARE(upload.body, std::optional<QByteArray>("%PDF-1.4 faktura"));
        // The amounts are computed from the stored line, as the draft row has none. Status, totals
        // and file path go out in one PATCH, so the invoice cannot become sent without its path.
        QCOMPARE(body(m_http->requests().at(6)),
                 QJsonObject({{"status", "sent"}, {"subtotal", 100}, {"vat_total", 25}, {"total", 125},
                              {"pdf_storage_path", "u-1/invoices/7.pdf"}}));

        // Drawn once although uploaded twice: the second upload reuses the same bytes.
        QCOMPARE(m_rendered.size(), 1);
        const InvoicePdfInput& input = m_rendered.first();
        // The stored invoice is still a draft at this point. The PDF is drawn before the marking,
        // so it has to be given the status the invoice is about to get.
        QCOMPARE(input.status, InvoiceDisplayStatus::sent);
        QCOMPARE(input.company.orgNumber, std::optional<QString>("198001011234"));
        QCOMPARE(input.customer->city, std::optional<QString>("Lund"));
        QCOMPARE(input.totals, (InvoiceTotals{100, 25, 125}));
        QCOMPARE(input.notes, std::optional<QString>("Tack"));
        QCOMPARE(input.lines.first().total, 125.0);
    }

    void sendRefusals() {
        // A stored line with quantity 0 fails before anything is drawn or stored.
        m_http->enqueue(200, draftWithoutCustomer);
        m_http->enqueue(200, R"([{"id": "l-1", "invoice_id": "i-1", "description": "x", "quantity": 0}])");
        auto invalid = awaitTask(repository().sendInvoice("i-1", business(), "u-1", QString()));
        QCOMPARE(invoiceErrorText(invalid), QString("Antal måste vara större än 0"));
        QVERIFY(m_rendered.isEmpty());

        init();
        m_http->enqueue(200, sentRow);
        auto notDraft = awaitTask(repository().sendInvoice("i-1", business(), "u-1", QString()));
        QCOMPARE(invoiceErrorText(notDraft), QString("Endast utkast kan skickas"));

        init();
        m_http->enqueue(200, draftWithoutCustomer);
        m_http->enqueue(200, storedLines);
        // The upload is refused, and it stays the last request: the invoice is not marked as sent
        // without a stored file.
        m_http->enqueue(403, R"({"message": "new row violates row-level security policy"})");
        auto forbidden = awaitTask(repository().sendInvoice("i-1", business(), "u-1", QString()));
        QCOMPARE(forbidden.telmoraError()->kind(), TelmoraError::Kind::accessDenied);
        QCOMPARE(requestLines().last(), QString("POST /storage/v1/object/bookkeeping-documents/u-1/invoices/7.pdf"));
        QVERIFY(m_rendered.first().customer == std::nullopt);

        init();
        m_http->enqueue(200, draftWithoutCustomer);
        m_http->enqueue(200, storedLines);
        // The upload succeeds, but the PATCH filtered on draft status matches no row. The
        // repository reads the invoice again and, as that row does not name the uploaded file,
        // removes the file before it reports the refusal.
        m_http->enqueue(200, R"({"Key": "x"})");
        m_http->enqueue(200, "[]"); // sent elsewhere meanwhile
        m_http->enqueue(200, sentRow); // read again: it points at no file of this send
        m_http->enqueue(200, "[]");
        auto stale = awaitTask(repository().sendInvoice("i-1", business(), "u-1", QString()));
        QCOMPARE(invoiceErrorText(stale), QString("Endast utkast kan skickas"));
        QCOMPARE(requestLines().last(), QString("DELETE /storage/v1/object/bookkeeping-documents"));
        QCOMPARE(body(m_http->lastRequest()), QJsonObject({{"prefixes", QJsonArray{"u-1/invoices/7.pdf"}}}));
    }

    // The marking's answer is lost and the invoice reads back sent at this send's path: the
    // stored send key tells this send from another device's that sent it meanwhile.
    void aLostMarkingIsDecidedByTheSendKey_data() {
        QTest::addColumn<QString>("storedKey");
        QTest::addColumn<bool>("sentByThis");
        QTest::newRow("this send") << "k-1" << true;
        QTest::newRow("another device") << "k-2" << false;
    }
    void aLostMarkingIsDecidedByTheSendKey() {
        QFETCH(QString, storedKey);
        QFETCH(bool, sentByThis);
        // The answers are the draft, its lines, the upload, a network error for the PATCH, and the
        // invoice as read back. After the error the repository cannot know whether the PATCH took
        // effect, so it has to look.
        m_http->enqueue(200, draftWithoutCustomer);
        m_http->enqueue(200, storedLines);
        m_http->enqueue(200, R"({"Key": "x"})");
        m_http->enqueueError(TelmoraError::network());
        m_http->enqueue(200, R"([{"id": "i-1", "business_id": "b-1", "invoice_number": 7, "status": "sent",
            "invoice_date": "2026-12-01", "pdf_storage_path": "u-1/invoices/7.pdf", "send_request_id": ")"
                                 + storedKey.toUtf8() + R"("}])");
        auto sent = awaitTask(repository().sendInvoice("i-1", business(), "u-1", "k-1"));
        if (sentByThis) {
            QVERIFY2(sent.ok(), qPrintable(sent.errorText()));
            // A send confirmed this way still returns the PDF drawn in this call.
            QCOMPARE(*sent.value, QByteArray("%PDF-1.4 faktura"));
        } else {
            QCOMPARE(invoiceErrorText(sent), QString("Endast utkast kan skickas"));
        }
        // The file at the path is the sent invoice's either way.
        QCOMPARE(requestLines().last(), "GET " + listQuery("&id=eq.i-1&business_id=eq.b-1&limit=1"));
    }

    void storedPDF() {
        // An invoice without a path and a path in another user's folder are both refused locally,
        // before any request is sent.
        Invoice invoice;
        invoice.id = "i-1";
        auto none = awaitTask(repository().pdfData(invoice, "u-1"));
        QCOMPARE(invoiceErrorText(none), QString("Ingen PDF finns för den här fakturan"));
        invoice.pdfStoragePath = "u-2/invoices/7.pdf";
        auto foreign = awaitTask(repository().pdfData(invoice, "u-1"));
        QCOMPARE(foreign.telmoraError()->kind(), TelmoraError::Kind::accessDenied);
        QVERIFY(m_http->requests().isEmpty());

        invoice.pdfStoragePath = "u-1/invoices/7.pdf";
        // The signed address is relative and has its token in the query. The download must keep
        // that query, which the last check of this test looks for.
        m_http->enqueue(200, R"({"signedURL": "/object/sign/bookkeeping-documents/u-1/invoices/7.pdf?token=t"})");
        auto stored = awaitTask(repository().pdfData(invoice, "u-1"));
        QVERIFY2(stored.ok(), qPrintable(stored.errorText()));
        QCOMPARE(*stored.value, QByteArray("%PDF stored"));
        QCOMPARE(target(m_http->lastRequest()), QString("/storage/v1/object/sign/bookkeeping-documents/u-1/invoices/7.pdf"));
        // The link is asked for with a lifetime of 60 seconds, enough for the download that
        // follows at once.
        QCOMPARE(body(m_http->lastRequest()), QJsonObject({{"expiresIn", 60}}));
        QCOMPARE(m_downloads.size(), 1);
        QVERIFY(m_downloads.first().toString().contains("token=t"));
    }

    void markPaid_data() {
        QTest::addColumn<QByteArray>("row");
        // An invalid QVariant stands for a business without an accounting method. An empty text in
        // the message column means that the payment succeeds.
        QTest::addColumn<QVariant>("method");
        QTest::addColumn<QString>("message");
        QTest::newRow("no method") << sentRow << QVariant() << "Faktureringsmetoden stöds inte ännu. Byt till "
                                                               "kontantmetoden i Inställningar för att markera "
                                                               "fakturor som betalda.";
        QTest::newRow("invoice method") << sentRow << QVariant("faktureringsmetoden")
                                        << "Faktureringsmetoden stöds inte ännu. Byt till kontantmetoden i "
                                           "Inställningar för att markera fakturor som betalda.";
        QTest::newRow("draft") << draftRow << QVariant("kontantmetoden")
                               << "Endast skickade fakturor kan markeras som betalda";
        // The status is still "sent", but a voucher_id is enough to count the invoice as paid.
        QTest::newRow("booked") << QByteArray(R"([{"id": "i-1", "business_id": "b-1", "status": "sent",
            "invoice_date": "2026-12-01", "voucher_id": "v-1"}])")
                                << QVariant("kontantmetoden") << "Fakturan är redan betald";
        // No method is set here either, yet the missing invoice is what gets reported: the lookup
        // comes before the check of the method.
        QTest::newRow("missing") << QByteArray("[]") << QVariant() << "Fakturan hittades inte";
        QTest::newRow("pays") << sentRow << QVariant("kontantmetoden") << QString();
    }
    void markPaid() {
        QFETCH(QByteArray, row);
        QFETCH(QVariant, method);
        QFETCH(QString, message);
        m_http->enqueue(200, row);
        // Queued for every row but used just by the one that pays. The refused rows leave it in
        // the queue, which their count of one request confirms.
        m_http->enqueue(200, R"({"transaction_id": "t-1", "voucher_id": "v-1"})");
        const auto result = awaitTask(repository().markPaid(
            "i-1", business(method.isValid() ? std::optional<QString>(method.toString()) : std::nullopt), QString()));
        QCOMPARE(invoiceErrorText(result), message);
        if (message.isEmpty()) {
            QCOMPARE(requestLines().last(), QString("POST /rest/v1/rpc/pay_invoice"));
            QCOMPARE(body(m_http->lastRequest()), QJsonObject({{"_invoice_id", "i-1"}}));
        } else {
            QCOMPARE(m_http->requests().size(), 1);
        }
    }
};

// Runs the tests under a QCoreApplication, so no display is needed. The moc file is included after
// it because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(InvoiceRepositoryTest)
#include "tst_InvoiceRepository.moc"
