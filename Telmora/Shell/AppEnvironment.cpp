#include "Telmora/Shell/AppEnvironment.h"

#include "TelmoraCore/Auth/SessionController.h"
#include "TelmoraCore/Auth/SupabaseAuthClient.h"
#include "TelmoraCore/Auth/TelmoraClock.h"
#include "TelmoraCore/Backend/KeychainStore.h"
#include "TelmoraCore/Backend/URLSessionHTTPClient.h"

AppEnvironment::AppEnvironment(TelmoraConfiguration configuration, std::shared_ptr<SecretStore> secrets,
                               QStringList arguments, Seams seams, QObject* parent)
    // 1. The configuration.
    : QObject(parent), m_configuration(std::move(configuration)) {
    // 2. The secret store: the given one, else the keychain.
    m_secrets = secrets ? std::move(secrets) : std::make_shared<KeychainStore>(KeychainStore::sessionService);

    // 3. The process-wide token bridge.
    m_bridge = SessionTokenBridge::shared();

    // 4. The PostgREST client over HTTP client 1, asking the bridge for tokens.
    m_http = std::make_shared<URLSessionHTTPClient>(maximumResponseBytes, requestTimeout);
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

    // 9. Ledger repository: added with the ledger.

    // 10. The storage client over HTTP client 2, with the session controller as token provider.
    m_storageHTTP = std::make_shared<URLSessionHTTPClient>(maximumResponseBytes, requestTimeout);
    m_storage.emplace(m_configuration, m_sessions, m_storageHTTP);

    // 11.-15. Receipt, VAT, customer, recurring and bookkeeping-posting repositories: added
    // with their subsystems.

    // 16. The application model.
    std::shared_ptr<BusinessProviding> businesses = seams.businesses;
    if (!businesses)
        businesses = m_businessRepository;
    m_model = std::make_unique<AppModel>(m_configuration, m_sessions, businesses, std::make_shared<SystemClock>());

    // 17.-19. Dashboard, bookkeeping list and transaction entry view models: added with their
    // subsystems.

    // 20. The posting-preview launch mode, decided once for the life of the process.
    m_isPostingPreviewActive = arguments.contains(previewArgument);

    // 21.-23. Receipts, customers and reports view models: added with their subsystems.
    // 24. rest and storage are kept above.
}

AppEnvironment::~AppEnvironment() = default;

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
