#pragma once
// Helpers for row-decoding tests: rows written as the backend's JSON text.

#include "TelmoraCore/Domain/TelmoraError.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

namespace RowFixtures {

// One JSON value from its text ("12", "\"12.5\"", "{...}").
inline QJsonValue json(const QString& text) {
    QJsonParseError error{};
    const auto document = QJsonDocument::fromJson("[" + text.toUtf8() + "]", &error);
    if (error.error != QJsonParseError::NoError)
        qFatal("test fixture is not JSON: %s", qPrintable(text));
    return document.array().at(0);
}

// A row with one column set, or removed when `value` is undefined.
inline QJsonObject withColumn(const QString& rowText, const QString& key, const QJsonValue& value) {
    QJsonObject row = json(rowText).toObject();
    if (value.isUndefined())
        row.remove(key);
    else
        row.insert(key, value);
    return row;
}

// Whether the body throws exactly TelmoraError::decoding.
template <class F> bool failsAsDecoding(F&& body) {
    try {
        body();
    } catch (const TelmoraError& error) {
        return error == TelmoraError::decoding();
    }
    return false;
}

} // namespace RowFixtures
