#pragma once

#include "TelmoraCore/Shell/Notice.h"
#include "common/StartOutcome.h"

#include <QByteArray>
#include <QString>
#include <QStringView>
#include <QUrl>

#include <optional>

// What a launch's start of the local backend found. scripts/launch hands it to the application
// in its environment, which only its user (and root) may read, never on its command line, which
// every local user sees; a second launch hands it on to the running one over the hand-off socket.
struct BackendStart {
    // How the start ended, by the one table of the backend's (its words are what scripts/launch
    // hands over).
    using Kind = common::StartOutcome;

    Kind kind = Kind::started;
    QString said; // the backend's own sentence where it did not start: one line, bounded

    bool started() const { return kind == Kind::started; }

    // What this process was launched with, taken out of its environment so that no program it
    // starts inherits it; none when it was launched otherwise.
    static std::optional<BackendStart> takeFromEnvironment();
    // From scripts/launch's words; none for a word the table does not have.
    static std::optional<BackendStart> from(QStringView kind, QStringView said);

    // The hand-off line, "backend KIND SAID", and back.
    QByteArray handOffLine() const;
    static std::optional<BackendStart> fromHandOffLine(QStringView line);

    // Why the backend at the URL did not start and what the owner can do, in Swedish, with the
    // backend's sentence behind "Visa detaljer"; none for a start that went well. A port held is
    // said with who holds it now.
    std::optional<Notice> notice(const QUrl& backend) const;
};
