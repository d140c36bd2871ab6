#pragma once

#include <QString>
#include <QUuid>

#include <optional>

// The request key of one action the owner asks for (send, pay, book, reverse, close). Asked
// again for the same thing, a retry after a failure, it is the same key, so the server answers
// with what the first attempt did instead of refusing a record already in the asked state.
// Once the action succeeded, or something else is asked for, the next key is new.
class ActionKey {
public:
    // `what`: the action's target and what it was asked with, e.g. the invoice's id.
    QString keyFor(const QString& what) {
        if (!m_current || m_current->what != what)
            m_current = Current{what, QUuid::createUuid().toString(QUuid::WithoutBraces)};
        return m_current->key;
    }
    void succeeded() { m_current.reset(); }

private:
    struct Current {
        QString what;
        QString key;
    };
    std::optional<Current> m_current;
};
