// telmora-test: backend
// The invoice repository against the local backend: a draft numbered by the server with its
// lines, listed and read back, changed, sent as a stored PDF that its signed link serves,
// paid through the server function; drafts deleted; another owner reaches none of it.
#include "TelmoraCore/Backend/URLSessionHTTPClient.h"
#include "TelmoraCore/Invoicing/InvoiceFailureMapper.h"
#include "TelmoraCore/Invoicing/InvoiceRepository.h"
#include "TelmoraCore/Invoicing/InvoicingViewModel.h"
#include "TelmoraCore/Shell/Downloads.h"

#include "support/AwaitTask.h"
#include "support/BackendSql.h"
#include "support/DroppingRelay.h"
#include "support/InvoiceTestSupport.h"
#include "support/RacingHTTPClient.h"
#include "support/RecordingHTTPClient.h"

#include <QtTest>

// Drives the live invoice repository and the invoicing view model against a real local backend,
// and checks what they return by reading the database directly with SQL. initTestCase starts the
// backend, creates two owners, A and B, and builds one repository for each; the tests share these,
// and owner A's invoices pile up from one test to the next. Tests that count invoices from zero or
// cut the connection therefore create an owner of their own. Drafts are mostly made through create
// and draft, old-style rows through storedEarlier, and lost or racing requests through a relay or
// a wrapping HTTP client.
class InvoiceRepositoryBackendTest : public QObject {
    Q_OBJECT

    std::optional<TestBackend> m_backend;
    // The plain client, shared by the repositories and also wrapped by the racing clients, so it
    // must exist before repositoryFor is called without a client of its own.
    std::shared_ptr<URLSessionHTTPClient> m_http;
    BackendSql::Owner m_a, m_b;
    // Optional because a repository can be built only once the backend runs and the owners exist;
    // initTestCase fills both.
    std::optional<LiveInvoiceRepository> m_asA, m_asB;
    // The id of a customer in owner A's business. Owner B using it is a case of its own in
    // anotherOwnerReachesNothing.
    QString m_customer;

    // Builds a repository signed in as the owner. A url replaces the backend address for the REST
    // client, the storage client and the PDF downloader alike, so a relay sees the whole traffic
    // and not just part of it. A null http falls back to m_http, so initTestCase must have run
    // first.
    LiveInvoiceRepository repositoryFor(const BackendSql::Owner& owner,
                                        std::optional<QUrl> url = std::nullopt,
                                        std::shared_ptr<HTTPClient> http = nullptr) {
        // The token is fetched once, here, and both clients share the provider; the repository
        // keeps acting as this owner for its whole life.
        const auto tokens = std::make_shared<StaticTokenProvider>(BackendSql::accessToken(*m_backend, owner));
        TelmoraConfiguration configuration = m_backend->configuration();
        if (url)
            configuration.supabaseURL = *url;
        if (!http)
            http = m_http;
        return LiveInvoiceRepository(SupabaseRESTClient(configuration, tokens, http),
                                     SupabaseStorageClient(configuration, tokens, http), InvoicePDF::render,
                                     Downloads::invoiceDownloader(http, configuration.supabaseURL));
    }
    Business businessOf(const BackendSql::Owner& owner) const { return invoicingBusiness(owner); }
    // Fills the editor's form and prepares it as the screen would, so prices are typed text with a
    // decimal comma. Every line has quantity 2 and the form's own VAT rate, which the totals below
    // show to be 25 %: a price of "100" gives 2 × 100 = 200 net and 250 in total.
    static PreparedInvoiceDraft draft(std::optional<QString> customer, QStringList prices) {
        InvoiceDraftForm form = InvoiceDraftForm::forToday("2026-12-01");
        form.customerID = customer;
        form.notes = "Tack för affären";
        // The form may start with lines of its own; clearing them leaves just the ones built from
        // prices, which the expected totals count on.
        form.lines.clear();
        for (const QString& price : prices) {
            InvoiceLineForm row;
            row.description = "Konsulttimme";
            row.quantity = "2";
            row.unitPrice = price;
            form.lines.append(row);
        }
        return form.prepare();
    }
    // Creates a draft as owner A under a fresh key, so each call gives a new invoice. It stops the
    // whole run with qFatal on failure, since QVERIFY returns without a value and cannot be used
    // in a function that returns one.
    Invoice create(const PreparedInvoiceDraft& prepared) {
        auto created =
            awaitTask(m_asA->createDraft(businessOf(m_a), m_a.userID, prepared, QUuid::createUuid()));
        if (!created.ok())
            qFatal("create failed: %s", qPrintable(created.errorText()));
        return *created.value;
    }

    // A draft as an earlier version could have stored it: its lines (rows of invoice_lines for
    // the invoice $1) and its subtotal, VAT and total written in SQL.
    Invoice storedEarlier(const QString& lineRows, const QStringList& totals) {
        // Created the ordinary way first, so the number, customer and header are real; only the
        // lines and the totals are then swapped. The returned invoice still carries the totals
        // from before the swap, so callers use its id and read the amounts back.
        const Invoice invoice = create(draft(m_customer, {"100"}));
        m_backend->exec("delete from invoice_lines where invoice_id = $1", {invoice.id});
        m_backend->exec("insert into invoice_lines (invoice_id, line_no, description, quantity, unit_price, vat_rate, "
                        "supply_type, net_amount, vat_amount, total) values " + lineRows,
                        {invoice.id});
        // totals holds subtotal, VAT and total in that order. A missing entry would become an
        // empty string, which the numeric cast rejects.
        m_backend->exec("update invoices set subtotal = $2::numeric, vat_total = $3::numeric, total = $4::numeric "
                        "where id = $1",
                        {invoice.id, totals.value(0), totals.value(1), totals.value(2)});
        return invoice;
    }
    // The invoicing screen's model of owner A, with the invoice selected and its detail read.
    std::unique_ptr<InvoicingViewModel> showing(const QString& invoiceID) {
        const auto tokens = std::make_shared<StaticTokenProvider>(BackendSql::accessToken(*m_backend, m_a));
        const auto customers = std::make_shared<LiveCustomerRepository>(
            SupabaseRESTClient(m_backend->configuration(), tokens, m_http));
        // Copied into a local so that the lambda holds its own value and does not refer back to
        // the test object.
        const QString user = m_a.userID;
        auto model = std::make_unique<InvoicingViewModel>(
            std::make_shared<LiveInvoiceRepository>(*m_asA), customers, [user] { return std::optional<QString>(user); },
            [] { return QString("2026-12-15"); });
        const Business business = businessOf(m_a);
        if (!awaitTask(model->load(business, true)).ok())
            qFatal("the invoices did not load");
        model->setSelectedID(invoiceID);
        if (!awaitTask(model->loadDetail(business)).ok())
            qFatal("the invoice did not load");
        return model;
    }

private slots:
    // The order matters: the backend comes first, then the client and the owners, and the
    // repositories last, since repositoryFor reads both m_backend and m_http.
    void initTestCase() {
        m_backend.emplace();
        m_http = std::make_shared<URLSessionHTTPClient>(33554432, 60);
        m_a = BackendSql::createOwner(*m_backend, "invoices-a");
        m_b = BackendSql::createOwner(*m_backend, "invoices-b");
        // Under the cash method a sale is booked when it is paid, which is why the tests look for
        // the voucher after markPaid and not after the send.
        m_backend->exec("update businesses set accounting_method = 'kontantmetoden' where id = $1", {m_a.businessID});
        m_customer = m_backend->exec("insert into customers (business_id, name, organization_number, city) "
                                     "values ($1, 'Kund AB', '556677-8899', 'Lund') returning id",
                                     {m_a.businessID})
                         .value(0).value(0);
        m_asA.emplace(repositoryFor(m_a));
        m_asB.emplace(repositoryFor(m_b));
    }

    // Must stay the first test that creates invoices for owner A: it expects the numbers 1 and 2
    // and a list of exactly two. Qt Test runs the slots in the order they are declared.
    void draftLifecycleToPaid() {
        const Invoice first = create(draft(m_customer, {"100", "50,50"}));
        QCOMPARE(first.status, InvoiceStatus::draft);
        QCOMPARE(first.invoiceNumber, qint64(1));
        // Net is 2 × 100 + 2 × 50.50 = 301, and with 25 % VAT 376.25, so the decimal comma in
        // "50,50" was read as a decimal.
        QCOMPARE(first.total, 376.25);
        // No customer is given; a draft may lack one, and the list then shows it as nullopt.
        const Invoice second = create(draft(std::nullopt, {"10"}));
        QCOMPARE(second.invoiceNumber, qint64(2));

        auto listed = awaitTask(m_asA->listInvoices(m_a.businessID));
        QVERIFY2(listed.ok(), qPrintable(listed.errorText()));
        QCOMPARE(listed.value->size(), 2);
        QCOMPARE(listed.value->at(0).id, second.id); // same date: the higher number first
        QCOMPARE(listed.value->at(0).customer, std::nullopt);
        QCOMPARE(listed.value->at(1).customer->name, QString("Kund AB"));

        auto detail = awaitTask(m_asA->invoiceDetail(first.id, m_a.businessID));
        QVERIFY2(detail.ok(), qPrintable(detail.errorText()));
        QCOMPARE(detail.value->lines.size(), 2);
        QCOMPARE(detail.value->lines.at(1).unitPrice, 50.5);
        QCOMPARE(detail.value->lines.at(1).lineNo, qint64(2));

        // An update replaces the lines instead of adding to them: two lines become one, and the
        // total becomes 2 × 200 × 1.25 = 500.
        auto updated = awaitTask(m_asA->updateDraft(first.id, businessOf(m_a), draft(m_customer, {"200"})));
        QVERIFY2(updated.ok(), qPrintable(updated.errorText()));
        detail = awaitTask(m_asA->invoiceDetail(first.id, m_a.businessID));
        QCOMPARE(detail.value->lines.size(), 1);
        QCOMPARE(detail.value->invoice.total, 500.0);

        // The send answers with the PDF's bytes, which are compared below with the stored copy.
        auto sent = awaitTask(m_asA->sendInvoice(first.id, businessOf(m_a), m_a.userID, QString()));
        QVERIFY2(sent.ok(), qPrintable(sent.errorText()));
        QVERIFY(sent.value->startsWith("%PDF-"));
        detail = awaitTask(m_asA->invoiceDetail(first.id, m_a.businessID));
        QCOMPARE(detail.value->invoice.status, InvoiceStatus::sent);
        // The path is made of the user id and the invoice number, here 1, so a draft has one fixed
        // place for its PDF however many times it is sent.
        QCOMPARE(detail.value->invoice.pdfStoragePath, std::optional<QString>(m_a.userID + "/invoices/1.pdf"));

        // Read from the stored path in the detail just fetched; the file must match byte for byte
        // what the send returned.
        auto stored = awaitTask(m_asA->pdfData(detail.value->invoice, m_a.userID));
        QVERIFY2(stored.ok(), qPrintable(stored.errorText()));
        QCOMPARE(*stored.value, *sent.value);
        // From here on the draft-only operations must be refused, each with its own sentence:
        // sending, editing, and at the end deleting.
        auto resent = awaitTask(m_asA->sendInvoice(first.id, businessOf(m_a), m_a.userID, QString()));
        QCOMPARE(invoiceErrorText(resent), QString("Endast utkast kan skickas"));
        auto edited = awaitTask(m_asA->updateDraft(first.id, businessOf(m_a), draft(m_customer, {"1"})));
        QCOMPARE(invoiceErrorText(edited), QString("Endast utkast kan redigeras"));

        auto paid = awaitTask(m_asA->markPaid(first.id, businessOf(m_a), QString()));
        QVERIFY2(paid.ok(), qPrintable(paid.errorText()));
        detail = awaitTask(m_asA->invoiceDetail(first.id, m_a.businessID));
        QCOMPARE(detail.value->invoice.status, InvoiceStatus::paid);
        // Payment sets both links, to the voucher and to the transaction; one without the other
        // would be a half-booked invoice.
        QVERIFY(detail.value->invoice.voucherID && detail.value->invoice.transactionID);
        auto again = awaitTask(m_asA->markPaid(first.id, businessOf(m_a), QString()));
        QCOMPARE(invoiceErrorText(again), QString("Endast skickade fakturor kan markeras som betalda"));

        auto deleted = awaitTask(m_asA->deleteDraft(second.id, m_a.businessID, m_a.userID));
        QVERIFY2(deleted.ok(), qPrintable(deleted.errorText()));
        // Read with SQL because the repository cannot show the lines of an invoice that is gone; a
        // count of 0 means the delete took them along.
        QCOMPARE(m_backend->exec("select count(*) from invoice_lines where invoice_id = $1", {second.id})
                     .value(0).value(0),
                 QString("0"));
        auto deletePaid = awaitTask(m_asA->deleteDraft(first.id, m_a.businessID, m_a.userID));
        QCOMPARE(invoiceErrorText(deletePaid), QString("Endast utkast kan tas bort"));
    }

    // What was sent is what is paid: the owner's own requests cannot change the sent lines.
    void aSentInvoiceIsPaidAsIssued() {
        InvoiceDraftForm form = InvoiceDraftForm::forToday("2026-12-01");
        form.customerID = m_customer;
        form.lines.clear();
        // The form's quantity is left as it is, which counts as 1: 1000 + 250 VAT and 200 + 24 VAT
        // make 1474, the sum checked at the end.
        for (const auto& [price, rate] : {std::pair{"1000", 0.25}, std::pair{"200", 0.12}}) {
            InvoiceLineForm row;
            row.description = "Arbete";
            row.unitPrice = price;
            row.vatRate = rate;
            form.lines.append(row);
        }
        const Invoice invoice = create(form.prepare());
        auto sent = awaitTask(m_asA->sendInvoice(invoice.id, businessOf(m_a), m_a.userID, QString()));
        QVERIFY2(sent.ok(), qPrintable(sent.errorText()));

        // The owner's own requests, shown as the invoice screens show a failure.
        using IDRow = LiveInvoiceRepository::IDRow;
        // The three amounts agree with each other, 10 + 2.50 = 12.50, so the change is not refused
        // for a sum that fails to add up.
        JSONValue::Object cheaper{{"net_amount", JSONValue::number(10)}, {"vat_amount", JSONValue::number(2.5)},
                                  {"total", JSONValue::number(12.5)}};
        // Goes straight through the REST client, past the repository's own status checks, so the
        // refusal has to come from the server. The filter matches both lines of the invoice.
        const auto patched = awaitTask(m_asA->rest().update<IDRow>(
            "invoice_lines", cheaper, {PostgRESTFilter::eq("invoice_id", invoice.id)}));
        QCOMPARE(InvoiceFailureMapper::message(patched.error, InvoiceFailureMapper::Task::saveDraft), QString("Fakturan är skickad och kan inte ändras"));
        // Setting the status back would open the invoice to editing and deletion again, so this
        // change has to be refused as firmly as one to the lines.
        JSONValue::Object backToDraft{{"status", JSONValue::string("draft")}};
        const auto reopened = awaitTask(
            m_asA->rest().update<IDRow>("invoices", backToDraft, {PostgRESTFilter::eq("id", invoice.id)}));
        QCOMPARE(InvoiceFailureMapper::message(reopened.error, InvoiceFailureMapper::Task::saveDraft), QString("Fakturan är skickad och kan inte ändras"));
        const auto deleted =
            awaitTask(m_asA->rest().delete_<IDRow>("invoices", {PostgRESTFilter::eq("id", invoice.id)}));
        QCOMPARE(InvoiceFailureMapper::message(deleted.error, InvoiceFailureMapper::Task::deleteDraft), QString("Fakturan är skickad och kan inte tas bort"));

        auto paid = awaitTask(m_asA->markPaid(invoice.id, businessOf(m_a), QString()));
        QVERIFY2(paid.ok(), qPrintable(paid.errorText()));
        // Three equal values say two things: the voucher balances, debit against credit, and it
        // books the full invoice total despite the two changes tried above.
        QCOMPARE(m_backend->exec("select i.total::text, (select sum(l.debit)::text from voucher_lines l "
                                 "where l.voucher_id = i.voucher_id), (select sum(l.credit)::text from voucher_lines l "
                                 "where l.voucher_id = i.voucher_id) from invoices i where i.id = $1",
                                 {invoice.id})
                     .value(0),
                 (QStringList{"1474.00", "1474.00", "1474.00"}));
    }

    // A line's VAT as the editor draws it is the one the server takes at the send: the net at
    // its rate, rounded to öre, half an öre up.
    void aDraftSendsWithTheVatItWasDrawnWith_data() {
        QTest::addColumn<QString>("price");
        QTest::addColumn<double>("rate");
        QTest::addColumn<QString>("vat");
        QTest::newRow("25 %") << "8,54" << 0.25 << "2.14";
        QTest::newRow("6 %") << "34,25" << 0.06 << "2.06";
    }
    // The send is part of the check: the server refuses a line whose VAT does not match its own
    // sum, as anOldDraftSendsOnceSavedAgain shows, so the client and the server must round alike.
    void aDraftSendsWithTheVatItWasDrawnWith() {
        QFETCH(QString, price);
        QFETCH(double, rate);
        QFETCH(QString, vat);
        InvoiceDraftForm form = InvoiceDraftForm::forToday("2026-12-01");
        form.customerID = m_customer;
        form.lines.clear();
        InvoiceLineForm row;
        row.description = "Arbete";
        row.unitPrice = price;
        row.vatRate = rate;
        form.lines.append(row);
        const Invoice invoice = create(form.prepare());
        auto sent = awaitTask(m_asA->sendInvoice(invoice.id, businessOf(m_a), m_a.userID, QString()));
        QVERIFY2(sent.ok(), qPrintable(sent.errorText()));
        QCOMPARE(m_backend->exec("select status, vat_total::text from invoices where id = $1", {invoice.id}).value(0),
                 (QStringList{"sent", vat}));
    }

    // A draft an earlier version stored: a price with a third decimal, and a line's VAT rounded
    // half an öre down. The send refuses it and says what to do; saving the draft again from
    // the editor, unchanged, draws the VAT anew and keeps the price as stored; then it sends.
    void anOldDraftSendsOnceSavedAgain() {
        const Invoice invoice = storedEarlier("($1, 1, 'Arbete', 1, 8.54, 0.25, 'services', 8.54, 2.13, 10.67), "
                                              "($1, 2, 'Material', 1, 10.125, 0.25, 'goods', 10.13, 2.53, 12.66)",
                                              {"18.67", "4.66", "23.33"});
        const std::unique_ptr<InvoicingViewModel> shown = showing(invoice.id);
        InvoicingViewModel& model = *shown;
        const Business business = businessOf(m_a);
        const auto lines = [&] {
            return m_backend->exec("select unit_price::text, net_amount::text, vat_amount::text from invoice_lines "
                                   "where invoice_id = $1 order by line_no",
                                   {invoice.id});
        };
        // Earlier tests have left PDFs in owner A's folder, so the count is compared before and
        // after instead of with zero.
        const auto storedFiles = [&] {
            return m_backend->exec("select count(*) from storage.objects where name like $1", {m_a.userID + "/invoices/%"})
                .value(0).value(0);
        };
        const QString filesBefore = storedFiles();

        // ok() says only that the task ran to its end; a refusal from the server is found in
        // actionError, and both have to be checked.
        QVERIFY(awaitTask(model.send(business)).ok());
        QCOMPARE(model.actionError(),
                 std::optional<QString>("Fakturan kan inte skickas: momsen på rad 1 stämmer inte med radens "
                                        "nettobelopp gånger momssatsen. Öppna utkastet med Redigera och spara det "
                                        "igen, så räknas momsen om."));
        QCOMPARE(m_backend->exec("select status from invoices where id = $1", {invoice.id}).value(0).value(0),
                 QString("draft"));
        // A refused send must leave no new PDF behind and no line changed.
        QCOMPARE(storedFiles(), filesBefore);
        QCOMPARE(lines().value(0), (QStringList{"8.54", "8.54", "2.13"}));

        model.editSelected();
        QVERIFY(model.editor());
        const auto saved = awaitTask(model.saveDraft(business));
        // A save can finish without an error and still answer false, so the value is checked as
        // well as ok().
        QVERIFY(saved.ok() && *saved.value);
        QCOMPARE(model.editorError(), std::nullopt);
        // The price 10.125 is the telling figure: rounded to 10.13 it would give the same net
        // amount, so only the price column would reveal that the save had altered it.
        QCOMPARE(lines(), (QList<QStringList>{{"8.54", "8.54", "2.14"}, {"10.125", "10.13", "2.53"}}));

        QVERIFY(awaitTask(model.send(business)).ok());
        QCOMPARE(model.actionError(), std::nullopt);
        // The header follows the redrawn line: VAT is 2.14 + 2.53 = 4.67, and 18.67 + 4.67 =
        // 23.34, one öre above the stored 23.33.
        QCOMPARE(m_backend->exec("select status, subtotal::text, vat_total::text, total::text from invoices "
                                 "where id = $1",
                                 {invoice.id})
                     .value(0),
                 (QStringList{"sent", "18.67", "4.67", "23.34"}));
    }

    // A draft an earlier version stored with a rate the editor does not offer and a line of no
    // supply type: saved again from the editor, unchanged, each line keeps its rate, type and
    // VAT. It sends as it is; its payment, with no sales VAT profile of that rate, is refused
    // with a sentence naming the rate, and nothing is booked.
    void anOldDraftKeepsItsRatesWhenSavedAgain() {
        const Invoice invoice = storedEarlier("($1, 1, 'Arbete', 2, 150, 0.10, 'services', 300, 30, 330), "
                                              "($1, 2, 'Resa', 1, 100, 0.25, 'none', 100, 25, 125)",
                                              {"400", "55", "455"});
        const auto stored = [&] {
            // trim_scale drops trailing zeros, so 0.10 and 0.1 compare equal and only a real
            // change of rate shows.
            return m_backend->exec("select trim_scale(vat_rate)::text, supply_type, net_amount::text, vat_amount::text "
                                   "from invoice_lines where invoice_id = $1 order by line_no",
                                   {invoice.id});
        };
        const auto header = [&] {
            return m_backend->exec("select status, subtotal::text, vat_total::text, total::text from invoices "
                                   "where id = $1",
                                   {invoice.id})
                .value(0);
        };
        // Taken before the editor opens; the lines are compared with this both after the save and
        // after the refused payment.
        const QList<QStringList> lines = stored();
        const std::unique_ptr<InvoicingViewModel> model = showing(invoice.id);
        const Business business = businessOf(m_a);

        model->editSelected();
        QVERIFY(model->editor());
        const auto saved = awaitTask(model->saveDraft(business));
        QVERIFY(saved.ok() && *saved.value);
        QCOMPARE(model->editorError(), std::nullopt);
        QCOMPARE(stored(), lines);
        QCOMPARE(header(), (QStringList{"draft", "400.00", "55.00", "455.00"}));

        QVERIFY(awaitTask(model->send(business)).ok());
        QCOMPARE(model->actionError(), std::nullopt);
        QCOMPARE(header().value(0), QString("sent"));

        // Counted for the whole business, before and after, because paid invoices of earlier tests
        // have vouchers here too.
        const QString vouchers = "select count(*) from vouchers where business_id = $1";
        const QString before = m_backend->exec(vouchers, {m_a.businessID}).value(0).value(0);
        QVERIFY(awaitTask(model->markPaid(business)).ok());
        QCOMPARE(model->actionError(),
                 std::optional<QString>("Fakturan kan inte bokföras: ingen momsmall passar en försäljning i Sverige "
                                        "med 10 % moms."));
        // The refused payment must leave the invoice sent, not paid, so that it can be tried
        // again.
        QCOMPARE(header().value(0), QString("sent"));
        QCOMPARE(m_backend->exec(vouchers, {m_a.businessID}).value(0).value(0), before);
        QCOMPARE(stored(), lines);
    }

    // A draft sent from another window while this one saves it: the server refuses the save,
    // and the refusal is shown as written, not as something to try again.
    void aDraftSentMeanwhileIsNotSaved() {
        const Invoice invoice = create(draft(m_customer, {"100"}));
        const auto tokens = std::make_shared<StaticTokenProvider>(BackendSql::accessToken(*m_backend, m_a));
        // The callback marks the invoice sent in the database around the save request, so the
        // window still believes it holds a draft. It captures invoice by reference, which is
        // declared earlier and so outlives the client.
        const auto racing = std::make_shared<RacingHTTPClient>(m_http, "/rpc/save_invoice_draft",
                                                               [&] { BackendSql::markSent(*m_backend, m_a, invoice.id); });
        const TelmoraConfiguration configuration = m_backend->configuration();
        LiveInvoiceRepository window(SupabaseRESTClient(configuration, tokens, racing),
                                     SupabaseStorageClient(configuration, tokens, racing), InvoicePDF::render,
                                     Downloads::invoiceDownloader(racing, configuration.supabaseURL));
        const auto saved = awaitTask(window.updateDraft(invoice.id, businessOf(m_a), draft(m_customer, {"1"})));
        // Two checks on one sentence: the server's refusal is kept in the error, and the mapper
        // passes it on unchanged for the screen.
        QCOMPARE(saved.telmoraError()->refusal(), std::optional<QString>("Endast utkast kan redigeras"));
        QCOMPARE(InvoiceFailureMapper::message(saved.error, InvoiceFailureMapper::Task::saveDraft), QString("Endast utkast kan redigeras"));
        auto detail = awaitTask(m_asA->invoiceDetail(invoice.id, m_a.businessID));
        QCOMPARE(detail.value->invoice.status, InvoiceStatus::sent);
        // Still the first save, 2 × 100 × 1.25 = 250; the refused one would have made it 2.50.
        QCOMPARE(detail.value->invoice.total, 250.0);
        QCOMPARE(detail.value->lines.size(), 1);
        QCOMPARE(detail.value->lines.first().unitPrice, 100.0);
    }

    // The answer to a new draft is lost: sent again by the network layer, or saved again by the
    // owner after every attempt was lost, with a line changed meanwhile. One draft is stored,
    // with the last save's lines, and no invoice number is used up.
    void aLostAnswerStoresOneDraft_data() { addLostAnswerRows("saved again by the owner"); }
    void aLostAnswerStoresOneDraft() {
        QFETCH(int, lost);
        QFETCH(bool, ownerRetries);
        // A new owner, so that the numbering starts at 1 and the count of invoices covers this
        // test alone.
        const BackendSql::Owner owner = BackendSql::createOwner(*m_backend, "invoices-lost");
        DroppingRelay relay{QUrl(m_backend->url())};
        LiveInvoiceRepository throughRelay = repositoryFor(owner, relay.url());
        // One key for both saves of the draft: it is what lets the server take the second save as
        // the same draft and not as a new one.
        const QUuid key = QUuid::createUuid();
        relay.dropAnswers("POST /rest/v1/rpc/create_invoice_draft", lost);
        auto created = awaitTask(
            throughRelay.createDraft(businessOf(owner), owner.userID, draft(std::nullopt, {"100"}), key));
        // Requests are counted at the relay; at least two show that the network layer itself
        // repeated the lost one, without which the test would prove nothing.
        QVERIFY2(relay.count("POST /rest/v1/rpc/create_invoice_draft") >= 2,
                 "the network layer did not send the request again");
        if (ownerRetries) {
            QCOMPARE(created.telmoraError(), std::optional<TelmoraError>(TelmoraError::network()));
            // Zero lets the answers through again, so the owner's second save can succeed.
            relay.dropAnswers("POST /rest/v1/rpc/create_invoice_draft", 0);
            created = awaitTask(
                throughRelay.createDraft(businessOf(owner), owner.userID, draft(std::nullopt, {"300"}), key));
        }
        QVERIFY2(created.ok(), qPrintable(created.errorText()));
        QCOMPARE(created.value->invoiceNumber, qint64(1));
        // The owner's second save had the price "300", so its total is 2 × 300 × 1.25 = 750; when
        // only the network layer repeats the request, the first price stands and gives 250.
        QCOMPARE(created.value->total, ownerRetries ? 750.0 : 250.0);
        QCOMPARE(m_backend->exec("select count(*) from invoices where business_id = $1", {owner.businessID})
                     .value(0)
                     .value(0),
                 QString("1"));
        // A fresh key makes this a new draft. Number 2 shows that the repeated requests used up no
        // number in between.
        const auto next = awaitTask(throughRelay.createDraft(
            businessOf(owner), owner.userID, draft(std::nullopt, {"1"}), QUuid::createUuid()));
        QVERIFY2(next.ok(), qPrintable(next.errorText()));
        QCOMPARE(next.value->invoiceNumber, qint64(2));
    }

    // The PDF is stored and the backend goes before the invoice is marked sent. Sent again, the
    // draft's PDF takes the same place; deleted instead, the draft takes its PDF with it. No
    // file is left that no invoice points at.
    void aPDFWithoutItsSendIsReusedOrRemoved_data() {
        QTest::addColumn<bool>("sendAgain");
        QTest::newRow("sent again") << true;
        QTest::newRow("deleted instead") << false;
    }
    void aPDFWithoutItsSendIsReusedOrRemoved() {
        QFETCH(bool, sendAgain);
        const BackendSql::Owner owner = BackendSql::createOwner(*m_backend, "invoices-orphan");
        DroppingRelay relay{QUrl(m_backend->url())};
        // Cuts the relay at the PATCH that marks the invoice sent, when the PDF is already stored.
        // The method is given so that other requests to the same path pass. The cut must not
        // happen again on the second send, which uses this same client and has to get its PATCH
        // through.
        const auto http = std::make_shared<RacingHTTPClient>(
            m_http, QStringLiteral("/rest/v1/invoices"), [&relay] { relay.setUnreachable(true); },
            QStringLiteral("PATCH"));
        LiveInvoiceRepository throughRelay = repositoryFor(owner, relay.url(), http);
        const auto created = awaitTask(throughRelay.createDraft(
            businessOf(owner), owner.userID, draft(std::nullopt, {"100"}), QUuid::createUuid()));
        QVERIFY2(created.ok(), qPrintable(created.errorText()));
        const auto failed =
            awaitTask(throughRelay.sendInvoice(created.value->id, businessOf(owner), owner.userID, QString()));
        QVERIFY(!failed.ok());
        // Returns two counts: the PDFs in the owner's folder, and those among them that no invoice
        // points at. It asks the backend directly and not through the relay, so it also works
        // while the relay is cut.
        const auto files = [&] {
            return m_backend
                ->exec("select (select count(*) from storage.objects where name like $1)::text, "
                       "(select count(*) from storage.objects o where o.name like $1 and not exists "
                       "(select 1 from invoices i where i.pdf_storage_path = o.name))::text",
                       {owner.userID + "/invoices/%"})
                .value(0);
        };
        // One file, and no invoice points at it: the upload succeeded but the path was never saved
        // on the invoice.
        QCOMPARE(files(), (QStringList{"1", "1"}));

        relay.setUnreachable(false);
        if (sendAgain) {
            const auto sent =
                awaitTask(throughRelay.sendInvoice(created.value->id, businessOf(owner), owner.userID, QString()));
            QVERIFY2(sent.ok(), qPrintable(sent.errorText()));
            // Still one file, now pointed at: the second send wrote to the same path instead of
            // adding another.
            QCOMPARE(files(), (QStringList{"1", "0"}));
        } else {
            const auto deleted =
                awaitTask(throughRelay.deleteDraft(created.value->id, owner.businessID, owner.userID));
            QVERIFY2(deleted.ok(), qPrintable(deleted.errorText()));
            // The invoice never recorded a path, yet the delete has to find and remove the file.
            QCOMPARE(files(), (QStringList{"0", "0"}));
        }
    }

    void anotherOwnerReachesNothing() {
        const Invoice invoice = create(draft(m_customer, {"100"}));
        auto detail = awaitTask(m_asB->invoiceDetail(invoice.id, m_a.businessID));
        QCOMPARE(invoiceErrorText(detail), QString("Fakturan hittades inte"));
        auto list = awaitTask(m_asB->listInvoices(m_a.businessID));
        // A foreign business gives an empty list and no error, unlike the detail, which reports
        // that the invoice was not found.
        QVERIFY(list.ok() && list.value->isEmpty());
        // B's own business with A's customer: the refusal concerns the customer, not the business.
        auto foreignCustomer = awaitTask(
            m_asB->createDraft(businessOf(m_b), m_b.userID, draft(m_customer, {"100"}), QUuid::createUuid()));
        QCOMPARE(invoiceErrorText(foreignCustomer), QString("Kunden tillhör inte detta företag"));
        // The other way round, A's business with B signed in, which is an access error and not a
        // sentence about the invoice.
        auto foreignBusiness = awaitTask(m_asB->createDraft(
            businessOf(m_a), m_b.userID, draft(std::nullopt, {"100"}), QUuid::createUuid()));
        QCOMPARE(foreignBusiness.telmoraError()->kind(), TelmoraError::Kind::accessDenied);
        // Neither refused create may leave a row behind. Zero holds because no other test creates
        // invoices for owner B.
        QCOMPARE(m_backend->exec("select count(*) from invoices where business_id = $1", {m_b.businessID})
                     .value(0).value(0),
                 QString("0"));
    }
};

// Supplies main(). The moc file is included after it because the Q_OBJECT class is defined in this
// source file and not in a header.
QTEST_MAIN(InvoiceRepositoryBackendTest)
#include "tst_InvoiceRepositoryBackend.moc"
