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

    Notice(Kind kind, QString message) : id(QUuid::createUuid()), kind(kind), message(std::move(message)) {}

    bool operator==(const Notice&) const = default;
};
