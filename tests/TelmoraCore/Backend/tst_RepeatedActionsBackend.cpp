// telmora-test: backend
// A send, payment, booking, reversal, review or VAT close whose answer is lost on the way back
// (the relay drops it, the network layer sends the request again, or the owner tries again)
// is the success it was: one voucher, the record in the asked state. The same action asked
// with another key (another device did it first) keeps its refusal.
#include "TelmoraCore/Backend/URLSessionHTTPClient.h"
#include "TelmoraCore/Domain/BookkeepingDatabaseError.h"
#include "TelmoraCore/Invoicing/InvoiceFailureMapper.h"
#include "TelmoraCore/Invoicing/InvoiceRepository.h"
#include "TelmoraCore/Ledger/VoucherRepository.h"
#include "TelmoraCore/Receipts/ReceiptRepository.h"
#include "TelmoraCore/Shell/Downloads.h"
#include "TelmoraCore/Vat/VatPeriodService.h"

#include "support/AwaitTask.h"
#include "support/BackendSql.h"
#include "support/DroppingRelay.h"
#include "support/InvoiceTestSupport.h"
#include "support/RecordingHTTPClient.h"
#include "support/VoucherFixtures.h"

#include <QUuid>
#include <QtTest>

enum class Action { send, pay, book, reverse, review, close };
Q_DECLARE_METATYPE(Action)

namespace {

QString newKey() { return QUuid::createUuid().toString(QUuid::WithoutBraces); }

const QByteArray& requestOf(Action action) {
    static const QByteArray send = "PATCH /rest/v1/invoices", pay = "POST /rest/v1/rpc/pay_invoice",
                            book = "POST /rest/v1/rpc/book_receipt", reverse = "POST /rest/v1/rpc/reverse_voucher",
                            review = "POST /rest/v1/rpc/review_vat_period",
                            close = "POST /rest/v1/rpc/close_vat_period";
    switch (action) {
    case Action::send: return send;
    case Action::pay: return pay;
    case Action::book: return book;
    case Action::reverse: return reverse;
    case Action::review: return review;
    case Action::close: return close;
    }
    return send;
}

VatPeriodDescriptor march() { return VatPeriods::descriptor(VatPeriodType::monthly, 2026, 2); }

// A draft of one consulting hour at 1 000 kr.
InvoiceDraftForm oneHourDraft()
{
    InvoiceDraftForm form = InvoiceDraftForm::forToday("2026-12-01");
    form.lines.clear();
    InvoiceLineForm row;
    row.description = "Konsulttimme";
    row.unitPrice = "1000";
    form.lines.append(row);
    return form;
}

// The real transport, after which the backend becomes unreachable once the action's request
// has gone out, so nothing the attempt reads afterwards gets an answer either.
class CuttingOffHTTPClient final : public HTTPClient {
public:
    CuttingOffHTTPClient(std::shared_ptr<HTTPClient> inner, DroppingRelay& relay, QByteArray request)
        : m_inner(std::move(inner)), m_relay(relay), m_request(std::move(request)) {}
    QCoro::Task<HTTPResponse> send(HTTPRequest request) override {
        const bool cuts = (request.method + QLatin1Char(' ') + request.url.path()).toUtf8().startsWith(m_request);
        const std::shared_ptr<HTTPClient> inner = m_inner;
        std::exception_ptr failure;
        std::optional<HTTPResponse> response;
        try {
            response = co_await inner->send(std::move(request));
        } catch (...) {
            failure = std::current_exception();
        }
        if (cuts)
            m_relay.setUnreachable(true);
        if (failure)
            std::rethrow_exception(failure);
        co_return HTTPResponse(*response);
    }

private:
    std::shared_ptr<HTTPClient> m_inner;
    DroppingRelay& m_relay;
    QByteArray m_request;
};

} // namespace

class tst_RepeatedActionsBackend : public QObject {
    Q_OBJECT

    std::optional<TestBackend> m_backend;
    std::unique_ptr<DroppingRelay> m_relay;
    std::shared_ptr<URLSessionHTTPClient> m_http;

    // An owner's repositories, straight to the backend or through the relay.
    struct Repositories {
        std::shared_ptr<LiveInvoiceRepository> invoices;
        std::shared_ptr<LiveReceiptRepository> receipts;
        std::shared_ptr<LiveVoucherRepository> vouchers;
        std::shared_ptr<LiveVatPeriodRepository> periods;
    };
    Repositories repositories(const BackendSql::Owner& owner, bool relayed,
                              std::shared_ptr<HTTPClient> http = nullptr) const {
        TelmoraConfiguration configuration = m_backend->configuration();
        if (relayed)
            configuration.supabaseURL = m_relay->url();
        if (!http)
            http = m_http;
        const auto tokens = std::make_shared<StaticTokenProvider>(BackendSql::accessToken(*m_backend, owner));
        const SupabaseRESTClient rest(configuration, tokens, http);
        const SupabaseStorageClient storage(configuration, tokens, http);
        const QString user = owner.userID;
        return {std::make_shared<LiveInvoiceRepository>(rest, storage, InvoicePDF::render,
                                                        Downloads::invoiceDownloader(http, configuration.supabaseURL)),
                std::make_shared<LiveReceiptRepository>(rest, storage,
                                                        [user] { return std::optional<QString>(user); }),
                std::make_shared<LiveVoucherRepository>(rest), std::make_shared<LiveVatPeriodRepository>(rest)};
    }

    static Business businessOf(const BackendSql::Owner& owner) { return invoicingBusiness(owner); }

    // An owner with a record the action can be asked for: a draft invoice (send), a sent one
    // (pay), a receipt ready to book, a posted purchase (reverse), March 2026 with a purchase
    // (review) and reviewed (close). Returns the record's id (the period's for review, close).
    QString prepare(Action action, const BackendSql::Owner& owner) {
        const Repositories direct = repositories(owner, false);
        switch (action) {
        case Action::send:
        case Action::pay: {
            const InvoiceDraftForm form = oneHourDraft();
            const Invoice invoice =
                valueOf(awaitTask(direct.invoices->createDraft(businessOf(owner), owner.userID, form.prepare(),
                                                               QUuid::createUuid())),
                        "the draft");
            if (action == Action::pay)
                valueOf(awaitTask(direct.invoices->sendInvoice(invoice.id, businessOf(owner), owner.userID, newKey())),
                        "the send");
            return invoice.id;
        }
        case Action::book:
            return VoucherFixtures::readyReceipt(*m_backend, owner);
        case Action::reverse:
            return VoucherFixtures::postPurchase(*m_backend, owner, "Programvara", 125, "2026-03-15").voucherID;
        case Action::review:
        case Action::close: {
            VoucherFixtures::postPurchase(*m_backend, owner, "Programvara", 125, "2026-03-15");
            const auto overview = valueOf(awaitTask(direct.periods->overview(owner.businessID, march())), "the period");
            if (action == Action::close)
                valueOf(awaitTask(direct.periods->review(owner.businessID, march())), "the review");
            return overview.period.id;
        }
        }
        return {};
    }

    // The action as its screen asks for it, with the owner's key for it; what the owner reads
    // when it fails (empty when it succeeded).
    QString run(Action action, const Repositories& repos, const BackendSql::Owner& owner, const QString& id,
                const QString& key) {
        switch (action) {
        case Action::send: {
            const auto sent = awaitTask(repos.invoices->sendInvoice(id, businessOf(owner), owner.userID, key));
            if (sent.ok() && !sent.value->startsWith("%PDF-"))
                return "no PDF came back";
            return sent.ok() ? QString() : InvoiceFailureMapper::message(sent.error, InvoiceFailureMapper::Task::send);
        }
        case Action::pay: {
            const auto paid = awaitTask(repos.invoices->markPaid(id, businessOf(owner), key));
            return paid.ok() ? QString() : InvoiceFailureMapper::message(paid.error, InvoiceFailureMapper::Task::pay);
        }
        case Action::book: {
            const auto booked = awaitTask(repos.receipts->bookReceipt(id, key));
            return booked.ok() ? QString() : BookkeepingDatabaseError::userMessage(booked.error);
        }
        case Action::reverse: {
            const auto reversed = awaitTask(repos.vouchers->reverse(id, "2026-03-20", std::nullopt, key));
            return reversed.ok() ? QString() : BookkeepingDatabaseError::userMessage(reversed.error);
        }
        case Action::review: {
            const auto reviewed = awaitTask(repos.periods->review(owner.businessID, march()));
            return reviewed.ok() ? QString() : BookkeepingDatabaseError::userMessage(reviewed.error);
        }
        case Action::close: {
            const auto closed = awaitTask(repos.periods->close(owner.businessID, march(), -25, key));
            return closed.ok() ? QString() : BookkeepingDatabaseError::userMessage(closed.error);
        }
        }
        return {};
    }

    // The record's state and the business's vouchers, as one line to compare.
    QString state(Action action, const BackendSql::Owner& owner, const QString& id) const {
        QString sql;
        switch (action) {
        case Action::send:
        case Action::pay:
            sql = "select status || ' ' || coalesce(pdf_storage_path, '-') from invoices where id = $1";
            break;
        case Action::book:
            sql = "select status from kvitton where id = $1";
            break;
        case Action::reverse:
            sql = "select case when reversed_by_voucher_id is null then 'not reversed' else 'reversed' end "
                  "from vouchers where id = $1";
            break;
        case Action::review:
        case Action::close:
            sql = "select case when closed_at is not null then 'closed ' || net_vat_at_close::text "
                  "when reviewed_at is not null then 'reviewed' else 'open' end from vat_periods where id = $1";
            break;
        }
        const QString record = m_backend->exec(sql, {id}).value(0).value(0);
        const QString vouchers =
            m_backend->exec("select count(*) from vouchers where business_id = $1", {owner.businessID})
                .value(0).value(0);
        const QString files =
            m_backend->exec("select count(*) from storage.objects where name like $1::text || '/invoices/%'", {owner.userID})
                .value(0).value(0);
        return QString("%1; %2 vouchers; %3 invoice files").arg(record, vouchers, files);
    }

    static void actions() {
        QTest::addColumn<Action>("action");
        QTest::addColumn<QString>("done"); // the state once done, "U" standing for the owner's id
        QTest::newRow("send invoice") << Action::send << "sent U/invoices/1.pdf; 0 vouchers; 1 invoice files";
        QTest::newRow("mark paid") << Action::pay << "paid U/invoices/1.pdf; 1 vouchers; 1 invoice files";
        QTest::newRow("book receipt") << Action::book << "booked; 1 vouchers; 0 invoice files";
        QTest::newRow("reverse voucher") << Action::reverse << "reversed; 2 vouchers; 0 invoice files";
        QTest::newRow("review VAT period") << Action::review << "reviewed; 1 vouchers; 0 invoice files";
        QTest::newRow("close VAT period") << Action::close << "closed -25.00; 1 vouchers; 0 invoice files";
    }

private slots:
    void initTestCase() {
        m_backend.emplace();
        m_relay = std::make_unique<DroppingRelay>(QUrl(m_backend->url()));
        m_http = std::make_shared<URLSessionHTTPClient>(33554432, 60);
    }

    // The answer is lost once; the network layer sends the request again by itself.
    void aResentRequestIsTheSuccess_data() { actions(); }
    void aResentRequestIsTheSuccess() {
        QFETCH(Action, action);
        QFETCH(QString, done);
        const BackendSql::Owner owner = BackendSql::createOwner(*m_backend, "resent");
        const QString id = prepare(action, owner);
        const int before = m_relay->count(requestOf(action));
        m_relay->dropAnswers(requestOf(action));
        QCOMPARE(run(action, repositories(owner, true), owner, id, newKey()), QString());
        QCOMPARE(m_relay->count(requestOf(action)) - before, 2); // it did reach the server twice
        QCOMPARE(state(action, owner, id), QString(done).replace("U", owner.userID));
    }

    // The first attempt's answers are lost, its re-send's too, and then the backend is out of
    // reach, so the owner reads that it failed; back in reach the owner asks again: the same
    // intent, the same key, and the success it was.
    void theOwnersRetryIsTheSuccess_data() { actions(); }
    void theOwnersRetryIsTheSuccess() {
        QFETCH(Action, action);
        QFETCH(QString, done);
        const BackendSql::Owner owner = BackendSql::createOwner(*m_backend, "retry");
        const QString id = prepare(action, owner);
        const QString key = newKey();
        // Every send of the network layer's own lost (how many it makes is Qt's: more over TLS).
        m_relay->dropAnswers(requestOf(action), 100);
        const auto cutting = std::make_shared<CuttingOffHTTPClient>(m_http, *m_relay, requestOf(action));
        const QString failed = run(action, repositories(owner, true, cutting), owner, id, key);
        m_relay->dropAnswers(requestOf(action), 0);
        m_relay->setUnreachable(false);
        QVERIFY2(!failed.isEmpty(), "the first attempt was told of no failure");
        QCOMPARE(run(action, repositories(owner, true), owner, id, key), QString());
        QCOMPARE(state(action, owner, id), QString(done).replace("U", owner.userID));
    }

    // Another device did it first, under its own key: this attempt is refused as before, and
    // the books hold the first one's result alone.
    void anActionDoneElsewhereKeepsItsRefusal_data() {
        QTest::addColumn<Action>("action");
        QTest::addColumn<QString>("refusal");
        QTest::addColumn<QString>("done");
        QTest::newRow("send invoice") << Action::send << "Endast utkast kan skickas"
                                      << "sent U/invoices/1.pdf; 0 vouchers; 1 invoice files";
        QTest::newRow("mark paid") << Action::pay << "Fakturan är redan betald"
                                   << "paid U/invoices/1.pdf; 1 vouchers; 1 invoice files";
        QTest::newRow("book receipt") << Action::book << "Kvittot är redan bokfört."
                                      << "booked; 1 vouchers; 0 invoice files";
        QTest::newRow("reverse voucher") << Action::reverse << "Verifikationen är redan rättad."
                                         << "reversed; 2 vouchers; 0 invoice files";
        QTest::newRow("close VAT period") << Action::close << "Momsperioden är redan stängd."
                                          << "closed -25.00; 1 vouchers; 0 invoice files";
    }
    void anActionDoneElsewhereKeepsItsRefusal() {
        QFETCH(Action, action);
        QFETCH(QString, refusal);
        QFETCH(QString, done);
        const BackendSql::Owner owner = BackendSql::createOwner(*m_backend, "elsewhere");
        const QString id = prepare(action, owner);
        QCOMPARE(run(action, repositories(owner, false), owner, id, newKey()), QString());
        m_relay->dropAnswers(requestOf(action));
        QCOMPARE(run(action, repositories(owner, true), owner, id, newKey()), refusal);
        QCOMPARE(state(action, owner, id), QString(done).replace("U", owner.userID));
    }

    // The key was a posting's: the action asked with it is refused, nothing of its record
    // changes, and the owner reads the server's sentence as written, a new draft's save as well.
    void aKeyOfAnotherActionIsShownAsWritten_data() {
        QTest::addColumn<Action>("action");
        QTest::newRow("send invoice") << Action::send;
        QTest::newRow("mark paid") << Action::pay;
        QTest::newRow("book receipt") << Action::book;
        QTest::newRow("reverse voucher") << Action::reverse;
        QTest::newRow("close VAT period") << Action::close;
    }
    void aKeyOfAnotherActionIsShownAsWritten() {
        QFETCH(Action, action);
        const QString refusal = QStringLiteral("Begärans nyckel hör till en annan åtgärd. Starta om Telmora och försök igen.");
        const BackendSql::Owner owner = BackendSql::createOwner(*m_backend, "foreign-key");
        const QString id = prepare(action, owner);
        const QString key = newKey();
        JSONValue::Object posting = VoucherFixtures::manyLineSale(*m_backend, owner, "2026-05-15", 3);
        posting.insert("_client_request_id", JSONValue::string(key));
        BackendSql::execAs(*m_backend, owner.userID, BackendSql::functionCall("post_bookkeeping_transaction", posting));

        const QString before = state(action, owner, id);
        QCOMPARE(run(action, repositories(owner, false), owner, id, key), refusal);
        QCOMPARE(state(action, owner, id), before);

        const InvoiceDraftForm form = oneHourDraft();
        const auto created = awaitTask(repositories(owner, false).invoices->createDraft(
            businessOf(owner), owner.userID, form.prepare(), QUuid::fromString(key)));
        QVERIFY(!created.ok());
        QCOMPARE(InvoiceFailureMapper::message(created.error, InvoiceFailureMapper::Task::saveDraft), refusal);
    }

    // A key is the owner's own: another owner's key on the same record, or the record of
    // another business, answers nothing of it.
    void anotherOwnersKeyFindsNothing() {
        const BackendSql::Owner a = BackendSql::createOwner(*m_backend, "key-a");
        const BackendSql::Owner b = BackendSql::createOwner(*m_backend, "key-b");
        const QString voucher = prepare(Action::reverse, a);
        const QString key = newKey();
        QCOMPARE(run(Action::reverse, repositories(a, false), a, voucher, key), QString());
        QVERIFY(!run(Action::reverse, repositories(b, false), b, voucher, key).isEmpty());
        QCOMPARE(state(Action::reverse, a, voucher), QString("reversed; 2 vouchers; 0 invoice files"));
    }
};

QTEST_MAIN(tst_RepeatedActionsBackend)
#include "tst_RepeatedActionsBackend.moc"
