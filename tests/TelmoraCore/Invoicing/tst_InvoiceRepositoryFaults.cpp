// The invoice repository over a backend that fails one request at a time: a draft saved or
// created is stored whole or not at all, whichever request fails and however; a send whose
// status answer is lost keeps the uploaded PDF when the invoice points at it and takes it
// back when it does not.
#include "TelmoraCore/Invoicing/InvoiceRepository.h"

#include "support/AwaitTask.h"
#include "support/FaultyInvoiceBackend.h"
#include "support/InvoiceTestSupport.h"
#include "support/RecordingHTTPClient.h"

#include <QtTest>

namespace {

using Fault = FaultyInvoiceBackend::Fault;

Business business() {
    Business value;
    value.id = "b-1";
    value.ownerID = "u-1";
    value.companyName = "Firma";
    value.accountingMethod = "kontantmetoden";
    return value;
}

// Builds the draft by way of the form, so what reaches the repository has been through prepare().
// The form's own lines are cleared first, which leaves one line per price in the order given; the
// other line fields keep the form's defaults.
PreparedInvoiceDraft draft(const QStringList& prices) {
    InvoiceDraftForm form = InvoiceDraftForm::forToday("2026-12-05");
    form.customerID = "c-1";
    form.notes = "Ny";
    form.lines.clear();
    for (const QString& price : prices) {
        InvoiceLineForm row;
        row.description = "Arbete " + price;
        row.unitPrice = price;
        form.lines.append(row);
    }
    return form.prepare();
}

// With a quantity of 1 the unit price is also the net amount, and VAT is a quarter of it: net 1000
// gives VAT 250 and total 1250.
QJsonObject line(const QString& invoiceID, int number, double net) {
    return {{"id", QString("%1-l%2").arg(invoiceID).arg(number)}, {"invoice_id", invoiceID}, {"line_no", number},
            {"description", "Rad"}, {"quantity", 1}, {"unit_price", net}, {"vat_rate", 0.25},
            {"supply_type", "goods"}, {"net_amount", net}, {"vat_amount", net / 4}, {"total", net * 1.25}};
}

// A stored draft of 2 187,50: lines of 1 250 and 937,50.
FaultyInvoiceBackend::Stored storedDraft() {
    FaultyInvoiceBackend::Stored stored;
    // The sums must agree with the two lines stored below: net 1000 + 750 = 1750, VAT 250 + 187,50
    // = 437,50, total 2187,50.
    stored.invoices.insert("inv-1", QJsonObject{{"id", "inv-1"}, {"business_id", "b-1"}, {"customer_id", "c-1"},
                                                {"invoice_number", 1}, {"status", "draft"},
                                                {"invoice_date", "2026-12-01"}, {"due_date", "2026-12-31"},
                                                {"notes", "Gammal"}, {"subtotal", 1750}, {"vat_total", 437.5},
                                                {"total", 2187.5}});
    stored.lines.insert("inv-1", QJsonArray{line("inv-1", 1, 1000), line("inv-1", 2, 750)});
    // The same number as inv-1 holds, so the counter and the stored invoice agree.
    stored.lastNumber = 1;
    return stored;
}

} // namespace

// Lets Fault travel in a QVariant, which is how QtTest carries its data columns. The macro
// specialises a Qt template, so it has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(FaultyInvoiceBackend::Fault)

class InvoiceRepositoryFaultsTest : public QObject {
    Q_OBJECT

    std::shared_ptr<FaultyInvoiceBackend> m_backend;

    // Both clients share m_backend, so REST and storage requests fall into one numbered sequence
    // from which failAt picks. The backend is taken at the time of the call: reset must come
    // first, and a repository made earlier would go on talking to the old one. The PDF is a fixed
    // byte string, so a sent result can be compared exactly.
    LiveInvoiceRepository repository() {
        const auto tokens = std::make_shared<StaticTokenProvider>();
        return LiveInvoiceRepository(SupabaseRESTClient(testConfiguration(), tokens, m_backend),
                                     SupabaseStorageClient(testConfiguration(), tokens, m_backend),
                                     [](const InvoicePdfInput&) { return QByteArray("%PDF-1.4 faktura"); },
                                     [](QUrl) -> QCoro::Task<QByteArray> { co_return QByteArray(); });
    }
    // A new backend rather than a cleared one: the request log and the planned faults of the last
    // run go with the old object, and counting starts again.
    void reset(const FaultyInvoiceBackend::Stored& stored) {
        m_backend = std::make_shared<FaultyInvoiceBackend>();
        m_backend->stored = stored;
    }
    // The requests an undisturbed run makes, and what it stores.
    template <class Run>
    std::pair<int, FaultyInvoiceBackend::Stored> cleanRun(const FaultyInvoiceBackend::Stored& before, Run run) {
        reset(before);
        const auto result = run();
        // QVERIFY ends in a bare return, which does not compile in a function that returns a
        // value, hence qFatal.
        if (!result.ok())
            qFatal("the undisturbed run failed: %s", qPrintable(result.errorText()));
        // The stored state is handed back as a copy, which later resets do not touch. m_backend
        // itself stays in place, so a caller can still read the request list of this run.
        return {int(m_backend->requests().size()), m_backend->stored};
    }
    // Invoices and lines only: a number skipped by a failed creation is no harm.
    static bool sameInvoices(const FaultyInvoiceBackend::Stored& a, const FaultyInvoiceBackend::Stored& b) {
        return a.invoices == b.invoices && a.lines == b.lines;
    }

private slots:
    void draftWritesAreWholeOrNothing_data() {
        QTest::addColumn<bool>("creating");
        QTest::addColumn<Fault>("fault");
        QTest::newRow("save, request refused") << false << Fault::refused;
        QTest::newRow("save, answer lost") << false << Fault::answerLost;
        QTest::newRow("create, request refused") << true << Fault::refused;
        QTest::newRow("create, answer lost") << true << Fault::answerLost;
    }
    void draftWritesAreWholeOrNothing() {
        QFETCH(bool, creating);
        QFETCH(Fault, fault);
        const FaultyInvoiceBackend::Stored before = storedDraft();
        const PreparedInvoiceDraft changed = draft({"100", "200", "300"});
        // Builds a repository on the current m_backend at each call, so one lambda serves the
        // clean run and the faulty ones. A creation draws a new key per call, which makes each run
        // a create of its own.
        auto run = [&]() -> AwaitedError {
            if (creating)
                return awaitTask(repository().createDraft(business(), "u-1", changed, QUuid::createUuid()));
            return awaitTask(repository().updateDraft("inv-1", business(), changed));
        };
        const auto [steps, after] = cleanRun(before, run);
        // Without a visible change the loop below would prove nothing, since a write that stored
        // nothing would pass as untouched at each step.
        QVERIFY(!sameInvoices(after, before));

        // Steps count from 1 up to the last request of the clean run. Were there 4 requests, four
        // runs would each start from the same stored draft and fail a different one.
        for (int step = 1; step <= steps; ++step) {
            reset(before);
            m_backend->failAt(step, fault);
            const AwaitedError result = run();
            // The log is zero-based, hence step - 1. value() gives an empty string if the run made
            // fewer requests, where at() would assert.
            const QString where = QString("failing request %1 (%2)").arg(step).arg(m_backend->requests().value(step - 1));
            // A lost answer has to be reported as a failure too, even when the write behind it
            // went through.
            QVERIFY2(!result.ok(), qPrintable(where + ": reported as done"));
            const FaultyInvoiceBackend::Stored& now = m_backend->stored;
            // A lost answer may come from the request that stored it all; nothing else stays.
            const bool whole = fault == Fault::answerLost && sameInvoices(now, after);
            QVERIFY2(sameInvoices(now, before) || whole, qPrintable(where + ": left a half-written invoice"));
        }
    }

    // The fault decides what the server holds: answerLost leaves the invoice sent, refused leaves
    // it a draft. The reread decides what the caller learns: if it works, the send is settled as
    // done or failed; if it fails, the file stays and the uncertain text is shown, whichever way
    // the status went.
    void sendWithAnUncertainStatus_data() {
        QTest::addColumn<Fault>("statusFault");
        QTest::addColumn<bool>("rereadFails");
        QTest::addColumn<QString>("message"); // empty: sent
        QTest::addColumn<bool>("fileKept");
        QTest::addColumn<QString>("status");
        QTest::newRow("status answer lost, the invoice points at the file")
            << Fault::answerLost << false << QString() << true << "sent";
        QTest::newRow("status refused, the invoice does not point at the file")
            << Fault::refused << false << "(server 503)" << false << "draft";
        QTest::newRow("status answer lost, the invoice cannot be read again")
            << Fault::answerLost << true << LiveInvoiceRepository::uncertainSendText() << true << "sent";
        QTest::newRow("status refused, the invoice cannot be read again")
            << Fault::refused << true << LiveInvoiceRepository::uncertainSendText() << true << "draft";
    }
    // Finds the status request in a clean run, then repeats the send from the same stored draft
    // with that request failing and, in two rows, the reread as well.
    void sendWithAnUncertainStatus() {
        QFETCH(Fault, statusFault);
        QFETCH(bool, rereadFails);
        QFETCH(QString, message);
        QFETCH(bool, fileKept);
        QFETCH(QString, status);
        const QString path = "u-1/invoices/1.pdf";
        reset(storedDraft());
        auto send = [&] { return awaitTask(repository().sendInvoice("inv-1", business(), "u-1", QString())); };
        const auto [steps, after] = cleanRun(storedDraft(), send);
        QCOMPARE(after.invoices.value("inv-1").value("status").toString(), QString("sent"));
        // indexOf counts from 0 and gives -1 when nothing matches. Adding 1 turns it into failAt's
        // count, so index 3 would be request 4, and turns absence into 0, which the next line
        // catches.
        const int statusStep = int(m_backend->requests().indexOf("PATCH /rest/v1/invoices")) + 1;
        QVERIFY(statusStep > 0);

        reset(storedDraft());
        m_backend->failAt(statusStep, statusFault);
        // The reread is taken to be the very next request after the status change. A request put
        // between the two would meet this fault instead.
        if (rereadFails)
            m_backend->failAt(statusStep + 1, Fault::refused);
        const auto result = send();
        const QJsonObject invoice = m_backend->stored.invoices.value("inv-1");
        QCOMPARE(invoice.value("status").toString(), status);
        QCOMPARE(m_backend->stored.objects.contains(path), fileKept);
        // The column holds three kinds of expectation: empty means the send succeeds and returns
        // the PDF, text starting with "(server" is checked by its status code, and other text must
        // match in full.
        if (message.isEmpty()) {
            QVERIFY2(result.ok(), qPrintable(result.errorText()));
            QCOMPARE(*result.value, QByteArray("%PDF-1.4 faktura"));
        } else if (message.startsWith("(server")) {
            QCOMPARE(result.telmoraError()->status(), 503);
        } else {
            QCOMPARE(invoiceErrorText(result), message);
        }
        // A kept file is pointed at exactly when the status went through. A draft left beside a
        // kept file must not refer to it.
        if (fileKept)
            QCOMPARE(invoice.value("pdf_storage_path").toString() == path, status == "sent");

        // Once the network is back a reload tells: a draft sends again over its earlier file.
        if (status == "draft") {
            // The backend is not reset, so this send meets what the first one left: no file in one
            // row, an earlier file at the same path in the other.
            const auto again = send();
            QVERIFY2(again.ok(), qPrintable(again.errorText()));
            QCOMPARE(m_backend->stored.invoices.value("inv-1").value("pdf_storage_path").toString(), path);
            QVERIFY(m_backend->stored.objects.contains(path));
        }
    }
};

QTEST_GUILESS_MAIN(InvoiceRepositoryFaultsTest)
#include "tst_InvoiceRepositoryFaults.moc"
