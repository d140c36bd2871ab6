#pragma once

#include "TelmoraCore/Domain/FlexibleDouble.h"
#include "TelmoraCore/Domain/RawValue.h"
#include "TelmoraCore/Domain/TelmoraError.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>

#include <optional>
#include <type_traits>

// How one JSON value of a row column reads as T: none when the JSON type does not fit.
// Enumerations read from their exact raw text; an enumeration that decodes more leniently
// specialises this.
template <class T> struct RowValue {
    static std::optional<T> read(const QJsonValue& json) requires std::is_enum_v<T> {
        if (!json.isString())
            return std::nullopt;
        return fromRaw<T>(json.toString());
    }
};

template <> struct RowValue<QString> { static std::optional<QString> read(const QJsonValue& json); };
template <> struct RowValue<bool> { static std::optional<bool> read(const QJsonValue& json); };
// Plain JSON numbers only (no numeric texts: those are FlexibleDouble's).
template <> struct RowValue<double> { static std::optional<double> read(const QJsonValue& json); };
// A JSON array of texts.
template <> struct RowValue<QStringList> { static std::optional<QStringList> read(const QJsonValue& json); };
// Integers must be whole JSON numbers in range: a fraction or a text does not read.
template <> struct RowValue<qint64> { static std::optional<qint64> read(const QJsonValue& json); };
template <> struct RowValue<int> { static std::optional<int> read(const QJsonValue& json); };

// The keyed reader of one backend row (a JSON object). Keys match exactly; members that are
// not asked for are ignored. Every failure throws TelmoraError::decoding, which fails the row
// and with it the whole reply.
class RowReader {
public:
    explicit RowReader(const QJsonValue& row);

    // Present, not null, of the right type.
    template <class T> T required(const QString& key) const {
        const QJsonValue json = m_row.value(key);
        if (json.isUndefined() || json.isNull())
            throw TelmoraError::decoding();
        return readOrThrow<T>(json);
    }

    // Absent or null give none.
    template <class T> std::optional<T> optional(const QString& key) const {
        const QJsonValue json = m_row.value(key);
        if (json.isUndefined() || json.isNull())
            return std::nullopt;
        return readOrThrow<T>(json);
    }

    // Absent or null give the fallback.
    template <class T> T withDefault(const QString& key, T fallback) const {
        return optional<T>(key).value_or(std::move(fallback));
    }

    // Flexible numbers: absent or null never reach FlexibleDouble.
    std::optional<double> decodeFlexibleDoubleIfPresent(const QString& key) const;
    double decodeFlexibleDouble(const QString& key) const;
    // Truncated toward zero; a value that is not finite or outside 64 bits fails the row.
    std::optional<qint64> decodeFlexibleIntIfPresent(const QString& key) const;

private:
    template <class T> static T readOrThrow(const QJsonValue& json) {
        if (auto value = RowValue<T>::read(json))
            return *std::move(value);
        throw TelmoraError::decoding();
    }

    QJsonObject m_row;
};

// Builds a row's JSON: non-optional fields always, optional ones only when they hold a value,
// enumerations as their raw text, numbers as JSON numbers.
class RowWriter {
public:
    void write(const QString& key, const QString& value) { m_row.insert(key, value); }
    void write(const QString& key, bool value) { m_row.insert(key, value); }
    void write(const QString& key, double value) { m_row.insert(key, value); }
    void write(const QString& key, qint64 value) { m_row.insert(key, value); }
    void write(const QString& key, int value) { m_row.insert(key, value); }
    template <class E>
    requires std::is_enum_v<E>
    void write(const QString& key, E value) { m_row.insert(key, toRaw(value)); }
    template <class T> void writeIfPresent(const QString& key, const std::optional<T>& value) {
        if (value)
            write(key, *value);
    }

    QJsonObject object() const { return m_row; }

private:
    QJsonObject m_row;
};
