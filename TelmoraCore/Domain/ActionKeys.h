#pragma once

#include <QHash>
#include <QString>
#include <QUuid>

// The request keys of the actions the owner asks for (send, pay, book, reverse, close). Asked
// again for the same thing, a retry after a failure, it is the same key, also after other
// actions in between, so the server answers with what the first attempt did instead of
// refusing a record already in the asked state. Once the action succeeded, the next is new.
class ActionKeys {
public:
    // `what`: the action's target and what it was asked with, e.g. the invoice's id.
    QString keyFor(const QString& what) {
        auto found = m_keys.find(what);
        if (found == m_keys.end())
            found = m_keys.insert(what, QUuid::createUuid().toString(QUuid::WithoutBraces));
        return found.value();
    }
    void succeeded(const QString& what) { m_keys.remove(what); }

private:
    QHash<QString, QString> m_keys;
};
