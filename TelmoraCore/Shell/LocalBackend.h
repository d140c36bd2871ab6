#pragma once

#include "TelmoraCore/Domain/TelmoraConfiguration.h"

#include <QString>

// What the owner is told of a backend on this machine, which is the project's own (scripts/backend):
// it sends no e-mail but writes each into its data folder's outbox, and a password is chosen
// with its command, as no web serves that here.
namespace LocalBackend {

// Whether the configuration's backend runs on this machine.
bool serves(const TelmoraConfiguration& configuration);
// The outbox of the data folder scripts/backend uses when none is given (scripts/launch's):
// $XDG_DATA_HOME/telmora/backend/outbox when that is an absolute path, else under ~/.local/share.
// As a sentence may hold it.
QString defaultOutbox();
// The command that chooses a new password for the address, as it pastes into a shell.
QString setPasswordCommand(const QString& email);

} // namespace LocalBackend
