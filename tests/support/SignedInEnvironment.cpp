#include "SignedInEnvironment.h"

#include "AwaitTask.h"

#include "TelmoraCore/Backend/SecretStore.h"

#include <stdexcept>

std::unique_ptr<AppEnvironment> signInNewOwner(const TestBackend& backend, const QString& tag,
                                               BackendSql::Owner& owner, std::shared_ptr<const TelmoraClock> clock,
                                               const QUrl& via) {
    owner.email = TestBackend::uniqueEmail(tag);
    const QString password = QStringLiteral("Rätt-lösen-123");
    owner.userID = backend.createUser(owner.email, password);
    AppEnvironment::Seams seams;
    seams.clock = std::move(clock);
    TelmoraConfiguration configuration = backend.configuration();
    if (via.isValid())
        configuration.supabaseURL = via;
    auto environment = std::make_unique<AppEnvironment>(configuration, std::make_shared<InMemorySecretStore>(),
                                                        QStringList{}, seams);
    if (!awaitTask(environment->model().start()).ok())
        throw std::runtime_error("the application model did not start");
    const auto signedIn = awaitTask(environment->model().signIn(owner.email, password));
    if (!signedIn.ok())
        throw std::runtime_error("sign-in failed: " + signedIn.errorText().toStdString());
    if (!environment->model().business())
        throw std::runtime_error("the business did not load");
    owner.businessID = environment->model().business()->id;
    return environment;
}
