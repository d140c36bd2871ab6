#include "Telmora/Shell/AppEnvironment.h"

#include "TelmoraCore/Auth/SessionController.h"
#include "TelmoraCore/Auth/SupabaseAuthClient.h"
#include "TelmoraCore/Auth/TelmoraClock.h"
#include "TelmoraCore/Backend/KeychainStore.h"
#include "TelmoraCore/Backend/URLSessionHTTPClient.h"
#include "TelmoraCore/Customers/CustomerRepository.h"
#include "TelmoraCore/Customers/CustomersViewModel.h"
#include "TelmoraCore/Dashboard/DashboardViewModel.h"
#include "TelmoraCore/Domain/TelmoraDate.h"
#include "TelmoraCore/Invoicing/InvoicePDF.h"
#include "TelmoraCore/Invoicing/InvoiceRepository.h"
#include "TelmoraCore/Ledger/BookkeepingViewModel.h"
#include "TelmoraCore/Ledger/LedgerRepository.h"
#include "TelmoraCore/Posting/BookkeepingPosting.h"
#include "TelmoraCore/Posting/LiveBookkeepingRepository.h"
#include "TelmoraCore/Receipts/ReceiptRepository.h"
#include "TelmoraCore/Receipts/ReceiptsViewModel.h"
#include "TelmoraCore/Reports/ReportRepository.h"
#include "TelmoraCore/Reports/ReportsViewModel.h"
#include "TelmoraCore/Shell/BackendWatch.h"
#include "TelmoraCore/Transactions/NewTransactionViewModel.h"
#include "TelmoraCore/Transactions/PostingPreviewMode.h"
#include "TelmoraCore/Transactions/PreviewRepositories.h"
#include "TelmoraCore/Transactions/RecurringRepository.h"
#include "TelmoraCore/Vat/VatRepository.h"

#include <QDateTime>
#include <QTimeZone>


AppEnvironment::AppEnvironment(TelmoraConfiguration configuration, std::shared_ptr<SecretStore> secrets,
                               QStringList arguments, Seams seams, QObject* parent)
    // 1. The configuration.
    : QObject(parent), m_configuration(std::move(configuration)),
      m_clock(seams.clock ? seams.clock : std::make_shared<SystemClock>()) {
    // 2. The secret store: the given one, else the keychain, whose connection is made while the
    // window is built.
    if (!secrets) {
        KeychainStore::connectAhead();
        secrets = std::make_shared<KeychainStore>(KeychainStore::sessionService);
    }
    m_secrets = std::move(secrets);

    // 3. The process-wide token bridge.
    m_bridge = SessionTokenBridge::shared();

    // 4. The PostgREST client over HTTP client 1, asking the bridge for tokens.
    // Both clients are watched: a request that finds the backend away starts a quiet check.
    m_watch = std::make_unique<BackendWatch>(m_configuration);
    m_http = m_watch->watch(std::make_shared<URLSessionHTTPClient>(maximumResponseBytes, requestTimeout));
    m_rest.emplace(m_configuration, m_bridge, m_http);

    // 5. The auth client over the same PostgREST client.
    SupabaseAuthClient auth{*m_rest};

    // 6. The session controller.
    m_sessions = seams.sessions ? seams.sessions
                                : std::make_shared<SessionController>(m_configuration, auth, m_secrets,
                                                                      std::make_shared<SystemClock>());

    // 7. Into the bridge (under its lock): from here on requests carry the session's token.
    m_bridge->store(m_sessions);

    // 8. The business repository.
    m_businessRepository = std::make_shared<LiveBusinessRepository>(*m_rest, userIDProvider());

    // 9. The ledger repository.
    m_ledgerRepository = std::make_shared<LiveLedgerRepository>(*m_rest);

    // 10. The storage client over HTTP client 2, with the session controller as token provider.
    m_storageHTTP = m_watch->watch(std::make_shared<URLSessionHTTPClient>(maximumResponseBytes, requestTimeout));
    m_storage.emplace(m_configuration, m_sessions, m_storageHTTP);

    // 11. The receipt repository.
    m_receiptRepository = std::make_shared<LiveReceiptRepository>(*m_rest, *m_storage, userIDProvider());

    // 12. The VAT repository over the shared ledger repository.
    m_vatRepository = std::make_shared<LiveVatRepository>(*m_rest, m_ledgerRepository);

    // 13.-15. The customer, recurring and bookkeeping-posting repositories.
    m_customerRepository = std::make_shared<LiveCustomerRepository>(*m_rest);
    m_recurringRepository = std::make_shared<LiveRecurringRepository>(
        *m_rest, userIDProvider(), [] { return QDateTime::currentDateTime(); });
    m_bookkeepingRepository = std::make_shared<LiveBookkeepingRepository>(*m_rest);

    // 16. The application model.
    std::shared_ptr<BusinessProviding> businesses = seams.businesses;
    if (!businesses)
        businesses = m_businessRepository;
    m_model = std::make_unique<AppModel>(m_configuration, m_sessions, businesses, m_clock);

    // 17. The dashboard, with a report repository of its own over the shared ledger repository
    // and the invoices for its receivables.
    m_dashboard = std::make_unique<DashboardViewModel>(
        m_ledgerRepository, m_vatRepository, std::make_shared<LiveReportRepository>(m_ledgerRepository),
        std::make_shared<LiveInvoiceRepository>(*m_rest, *m_storage, &InvoicePDF::render, invoiceDownloader()),
        std::make_shared<SystemClock>());

    // 18. The bookkeeping list.
    m_bookkeeping = std::make_unique<BookkeepingViewModel>(m_ledgerRepository, m_receiptRepository,
                                                           m_recurringRepository,
                                                           [] { return TelmoraDate::string(QDateTime::currentDateTime()); });

    // 19. The live transaction-entry flow.
    m_newTransaction = std::make_unique<NewTransactionViewModel>(
        m_bookkeepingRepository, m_businessRepository, m_customerRepository, m_recurringRepository, m_clock,
        QTimeZone::systemTimeZone());

    // 20. The posting-preview launch mode, decided once for the life of the process; its flow
    // runs on the sample data and can post nothing.
    m_isPostingPreviewActive = PostingPreviewMode::isEnabled(arguments);
    if (m_isPostingPreviewActive) {
        m_postingPreviewFlow = std::make_unique<NewTransactionViewModel>(
            std::make_shared<ReadOnlyBookkeepingRepository>(), std::make_shared<PreviewBusinessRepository>(m_clock),
            std::make_shared<PreviewCustomerRepository>(), std::make_shared<PreviewRecurringRepository>(m_clock),
            m_clock, QTimeZone::systemTimeZone());
    }

    // 21. The receipts.
    m_receipts = std::make_unique<ReceiptsViewModel>(m_receiptRepository, businesses);

    // 22. The customer register.
    m_customers = std::make_unique<CustomersViewModel>(m_customerRepository, userIDProvider());

    // 23. The reports, over a report repository of their own on the shared ledger repository.
    m_reports = std::make_unique<ReportsViewModel>(std::make_shared<LiveReportRepository>(m_ledgerRepository),
                                                   m_vatRepository, m_clock);
    // 24. rest and storage are kept above.

    // The backend answers again after a request found it away: its words go by themselves.
    connect(m_watch.get(), &BackendWatch::answered, m_model.get(), &AppModel::backendIsBack);

    // A screen's books came: the backend answers, whatever was said of it before.
    m_model->hearAnswersOf(m_dashboard.get());
    m_model->hearAnswersOf(m_bookkeeping.get());
    m_model->hearAnswersOf(m_receipts.get(), &ReceiptsViewModel::listStateChanged, [](const ReceiptsViewModel& model) {
        return std::holds_alternative<ReceiptsViewModel::Loaded>(model.listState());
    });
    m_model->hearAnswersOf(m_customers.get());
    m_model->hearAnswersOf(m_reports.get());

    // Whoever signs in next must never see the previous owner's data.
    connect(m_model.get(), &AppModel::sessionEnded, this, [this] {
        m_dashboard->forgetSession();
        m_bookkeeping->forgetSession();
        m_newTransaction->forgetSession();
        m_receipts->forgetSession();
        m_customers->forgetSession();
        m_reports->forgetSession();
    });
}

AppEnvironment::~AppEnvironment() = default;

void AppEnvironment::takeBackendStart(const BackendStart& start) {
    const std::optional<Notice>& shown = m_model->notice();
    const bool ours = shown && m_backendStartNotice && shown->id == *m_backendStartNotice;
    if (start.started()) {
        // What an earlier launch said is no longer true, nor anything else that said the
        // backend is away.
        if (ours)
            m_model->setNotice(std::nullopt);
        m_backendStartNotice.reset();
        m_model->noteBackendAnswered();
        return;
    }
    std::optional<Notice> notice = start.notice(backendURL());
    m_backendStartNotice = notice->id;
    m_model->setNotice(std::move(notice));
}

QList<RecurringTemplate> AppEnvironment::postingPreviewTemplates() const {
    if (!m_isPostingPreviewActive)
        return {};
    return PostingPreviewMode::templates(previewDay(m_clock));
}

Business AppEnvironment::postingPreviewBusiness() const { return PostingPreviewMode::business(previewDay(m_clock)); }

LiveBusinessRepository::UserID AppEnvironment::userIDProvider() const {
    std::weak_ptr<SessionController> weak = m_sessions;
    return [weak]() -> std::optional<QString> {
        const std::shared_ptr<SessionController> controller = weak.lock();
        if (!controller)
            return std::nullopt;
        return controller->currentUserID();
    };
}

Downloads::Downloader AppEnvironment::invoiceDownloader() const {
    return Downloads::invoiceDownloader(m_storageHTTP, backendURL());
}
