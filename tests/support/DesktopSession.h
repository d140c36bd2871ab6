#pragma once
// A program started as a desktop session starts what its menu or a link opens: in a private
// D-Bus session with an unlocked keyring, the session's own environment (a home of the test's,
// the XDG folders left to their defaults under it but for the runtime folder), no terminal (a
// session of its own, standard input from /dev/null, output to a file), in the home folder;
// and the Exec line of an installed desktop entry read as a desktop reads it.
#include "support/BackendScript.h"

#include <QMap>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>

namespace DesktopSession {

// The folders of a session under dir: dir/home (HOME; its data folder, dir/home/.local/share,
// holds the installed entries and the default data folder of the backend) and dir/runtime
// (XDG_RUNTIME_DIR, mode 0700).
struct Folders {
    QString home, data, runtime;
};
Folders folders(const QString& dir);
// Makes them, the place's user's.
bool make(const Folders& f, const BackendScript::Place& place);

// The session's environment: HOME, USER, a plain PATH, the locale and time zone of the tests,
// XDG_RUNTIME_DIR and QT_QPA_PLATFORM=offscreen; nothing of the test's own beyond that, and
// these added.
QMap<QString, QString> environment(const Folders& f, const BackendScript::Place& place,
                                   const QMap<QString, QString>& added = {});

// Starts the command in a new desktop session as the place's user, its output (standard output
// and error) appended to `log`. The process ends when the command does.
std::unique_ptr<QProcess> start(const BackendScript::Place& place, const Folders& f, const QStringList& command,
                                const QString& log, const QMap<QString, QString>& added = {});

// The command an installed entry's Exec line runs for these URLs (%u: the first, or none), as
// the desktop entry rules read it: the string's escapes, quoting and field codes. Empty when
// the entry has no Exec line.
QStringList execCommand(const QString& desktopFile, const QStringList& urls = {});

} // namespace DesktopSession
