#pragma once

#include <QString>
#include <QUuid>

// A message for the user that waits until a view dismisses it. Every notice is new: two with
// the same kind and text are still different notices.
struct Notice {
    enum class Kind { info, error, success };

    QUuid id;
    Kind kind;
    QString message; // already localised
    // Says the backend failed or is away: no longer true, and so dismissed, once the books load.
    bool aboutBackend = false;
    QString details; // what lies behind "Visa detaljer" (a program's own words), or nothing

    Notice(Kind kind, QString message, bool aboutBackend = false, QString details = {})
        : id(QUuid::createUuid()), kind(kind), message(std::move(message)), aboutBackend(aboutBackend),
          details(std::move(details)) {}

    bool operator==(const Notice&) const = default;
};
