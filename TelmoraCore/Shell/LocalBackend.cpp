#include "TelmoraCore/Shell/LocalBackend.h"

#include "TelmoraCore/Backend/URLComponents.h"

#include "common/Text.h"

#include <QDir>

namespace LocalBackend {

bool serves(const TelmoraConfiguration& configuration) { return URLComponents::isOnThisMachine(configuration.supabaseURL); }

QString defaultOutbox() {
    // A relative value is ignored, as the XDG rules (and the lifecycle program) say.
    const QString xdg = qEnvironmentVariable("XDG_DATA_HOME");
    const QString data = xdg.startsWith(u'/') ? xdg : QDir::homePath() + QStringLiteral("/.local/share");
    const QByteArray path = (data + QStringLiteral("/telmora/backend/outbox")).toUtf8();
    return QString::fromStdString(common::visible(std::string_view(path.constData(), size_t(path.size()))));
}

QString setPasswordCommand(const QString& email) {
    return QString::fromStdString(common::commandLine({"scripts/backend", "set-password", email.toStdString()}));
}

} // namespace LocalBackend
