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
QString defaultOutbox();
// The command that chooses a new password for the address, as it pastes into a shell.
QString setPasswordCommand(const QString& email);
// A word as a POSIX shell reads it back unchanged: in single quotes unless it is plain (letters,
// digits, characters beyond ASCII and @%+=:,./_-), a quote in it as '\''. The rule the
// lifecycle program writes its commands by (backend/common's shellWord).
QString shellWord(const QString& word);

} // namespace LocalBackend
