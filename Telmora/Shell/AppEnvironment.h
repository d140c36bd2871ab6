#pragma once

#include "TelmoraCore/Auth/TelmoraClock.h"
#include "TelmoraCore/Backend/HTTPClient.h"
#include "TelmoraCore/Backend/SecretStore.h"
#include "TelmoraCore/Backend/SupabaseRESTClient.h"
#include "TelmoraCore/Backend/SupabaseStorageClient.h"
#include "TelmoraCore/Domain/TelmoraConfiguration.h"
#include "TelmoraCore/Shell/AppModel.h"
#include "TelmoraCore/Shell/BusinessRepository.h"
#include "TelmoraCore/Shell/Downloads.h"
#include "TelmoraCore/Shell/SessionTokenBridge.h"
#include "TelmoraCore/Transactions/RecurringTemplate.h"
#include "Telmora/Shell/BackendStart.h"
#include "Telmora/Shell/RequestTimeout.h"

#include <QCoreApplication>
#include <QObject>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class BookkeepingViewModel;
class CustomersViewModel;
class DashboardViewModel;
class LiveBookkeepingRepository;
class LiveCustomerRepository;
class LiveLedgerRepository;
class LiveReceiptRepository;
class LiveRecurringRepository;
class LiveVatRepository;
class NewTransactionViewModel;
class ReceiptsViewModel;
class ReportsViewModel;
class BackendWatch;
class SessionController;

// The composition root: builds every backend client, repository and long-lived view model once,
// at start-up, and hands them to the screens. Nothing in it changes afterwards; sign-out does
// not rebuild it (the view models forget the owner's data on AppModel::sessionEnded instead).
//
// Each subsystem adds its repositories and view models to the constructor at the step the
// build order gives them, and exposes them here as a getter.
class AppEnvironment : public QObject {
    Q_OBJECT
public:
    // Byte limit and time-out of both backend HTTP clients.
    static constexpr qint64 maximumResponseBytes = 33554432;
    static constexpr double requestTimeout = RequestTimeout::seconds;

    // Stand-ins for tests of the screens: a scripted session controller and business provider
    // take the place of the live ones, and a clock the test moves that of the system.
    struct Seams {
        std::shared_ptr<SessionController> sessions;
        std::shared_ptr<BusinessProviding> businesses;
        std::shared_ptr<const TelmoraClock> clock;
    };

    // Builds everything, in the fixed order; cannot fail. Without a secret store the session
    // lives in the keychain under "com.telmora.native.session".
    explicit AppEnvironment(TelmoraConfiguration configuration, std::shared_ptr<SecretStore> secrets = nullptr,
                            QStringList arguments = QCoreApplication::arguments(), Seams seams = {},
                            QObject* parent = nullptr);
    ~AppEnvironment() override;

    const TelmoraConfiguration& configuration() const { return m_configuration; }
    // The clock every "today" of the view models is read from.
    const std::shared_ptr<const TelmoraClock>& clock() const { return m_clock; }
    const std::shared_ptr<SessionController>& sessions() const { return m_sessions; }
    AppModel& model() const { return *m_model; }
    bool isPostingPreviewActive() const { return m_isPostingPreviewActive; }
    DashboardViewModel& dashboard() const { return *m_dashboard; }
    BookkeepingViewModel& bookkeeping() const { return *m_bookkeeping; }
    // The live transaction-entry flow, built in every mode.
    NewTransactionViewModel& newTransaction() const { return *m_newTransaction; }
    // The preview mode's flow over the sample data; null outside that mode.
    NewTransactionViewModel* postingPreviewFlow() const { return m_postingPreviewFlow.get(); }
    // The preview mode's sample templates, dated by today; empty outside that mode.
    QList<RecurringTemplate> postingPreviewTemplates() const;
    // The preview mode's sample business, keeping its books by this year.
    Business postingPreviewBusiness() const;
    ReceiptsViewModel& receipts() const { return *m_receipts; }
    CustomersViewModel& customers() const { return *m_customers; }
    // The one reports view model, shared by the reports and VAT return screens.
    ReportsViewModel& reports() const { return *m_reports; }

    // The shared PostgREST client; screens that build their own repositories take it here.
    const SupabaseRESTClient& rest() const { return *m_rest; }
    const SupabaseStorageClient& storage() const { return *m_storage; }

    // For the view models that later subsystems add.
    const std::shared_ptr<SecretStore>& secrets() const { return m_secrets; }
    const std::shared_ptr<LiveBusinessRepository>& businessRepository() const { return m_businessRepository; }
    const std::shared_ptr<LiveLedgerRepository>& ledgerRepository() const { return m_ledgerRepository; }
    const std::shared_ptr<LiveReceiptRepository>& receiptRepository() const { return m_receiptRepository; }
    const std::shared_ptr<LiveCustomerRepository>& customerRepository() const { return m_customerRepository; }
    const std::shared_ptr<LiveRecurringRepository>& recurringRepository() const { return m_recurringRepository; }
    const std::shared_ptr<LiveVatRepository>& vatRepository() const { return m_vatRepository; }
    const std::shared_ptr<LiveBookkeepingRepository>& bookkeepingRepository() const {
        return m_bookkeepingRepository;
    }
    // A fresh user-identifier function: the signed-in user's id, or none. Holds the session
    // controller weakly.
    LiveBusinessRepository::UserID userIDProvider() const;
    // The dashboard's invoice downloader (only a 200 passes), over HTTP client 2.
    Downloads::Downloader invoiceDownloader() const;
    // What the requests find of the backend, and the quiet check while it is away.
    BackendWatch& backendWatch() const { return *m_watch; }
    // The backend's origin, the only place downloads may go.
    QUrl backendURL() const { return m_configuration.supabaseURL; }

    // What a launch's start of the local backend found (this launch's, or a later one's handed
    // over): one that did not start is said on the first screen until a sign-in, the owner or a
    // start that went well takes it away.
    void takeBackendStart(const BackendStart& start);

private:
    const TelmoraConfiguration m_configuration;
    std::shared_ptr<const TelmoraClock> m_clock;
    std::shared_ptr<SecretStore> m_secrets;
    std::shared_ptr<SessionTokenBridge> m_bridge;
    std::unique_ptr<BackendWatch> m_watch;     // hears both HTTP clients; asks the backend while it is away
    std::shared_ptr<HTTPClient> m_http;        // HTTP client 1: PostgREST and auth
    std::shared_ptr<HTTPClient> m_storageHTTP; // HTTP client 2: storage only
    std::optional<SupabaseRESTClient> m_rest;
    std::shared_ptr<SessionController> m_sessions;
    std::shared_ptr<LiveBusinessRepository> m_businessRepository;
    std::shared_ptr<LiveLedgerRepository> m_ledgerRepository;
    std::optional<SupabaseStorageClient> m_storage;
    std::shared_ptr<LiveReceiptRepository> m_receiptRepository;
    std::shared_ptr<LiveVatRepository> m_vatRepository;
    std::shared_ptr<LiveCustomerRepository> m_customerRepository;
    std::shared_ptr<LiveRecurringRepository> m_recurringRepository;
    std::shared_ptr<LiveBookkeepingRepository> m_bookkeepingRepository;
    std::unique_ptr<AppModel> m_model;
    std::unique_ptr<DashboardViewModel> m_dashboard;
    std::unique_ptr<BookkeepingViewModel> m_bookkeeping;
    std::unique_ptr<NewTransactionViewModel> m_newTransaction;
    bool m_isPostingPreviewActive = false;
    std::optional<QUuid> m_backendStartNotice; // the "did not start" notice of the last launch, while shown
    std::unique_ptr<NewTransactionViewModel> m_postingPreviewFlow;
    std::unique_ptr<ReceiptsViewModel> m_receipts;
    std::unique_ptr<CustomersViewModel> m_customers;
    std::unique_ptr<ReportsViewModel> m_reports;
};
