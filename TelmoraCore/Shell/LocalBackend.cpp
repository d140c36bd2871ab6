/*
 * Tells whether the configured backend's URL points at this machine, and builds two texts for such
 * a backend: the path of its default outbox and the command that sets a password.
 */
#include "TelmoraCore/Shell/LocalBackend.h"

#include "TelmoraCore/Backend/URLComponents.h"

#include "common/DataFolder.h"
#include "common/FolderFiles.h"
#include "common/Text.h"


namespace LocalBackend {

bool serves(const TelmoraConfiguration& configuration) { return URLComponents::isOnThisMachine(configuration.supabaseURL); }

QString defaultOutbox() {
    return QString::fromStdString(common::visible(common::defaultDataFolder() + "/" + common::file::outbox));
}

QString setPasswordCommand(const QString& email) {
    return QString::fromStdString(common::commandLine({"scripts/backend", "set-password", email.toStdString()}));
}

} // namespace LocalBackend
