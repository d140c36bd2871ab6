#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <exception>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>

// The one dynamic JSON value: request bodies, small storage bodies, RPC results without a fixed
// shape. Integers and doubles stay apart: integer 1 and number 1.0 are different values.
class JSONValue {
public:
    enum class Kind { string, number, integer, boolean, object, array, null };
    using Object = QMap<QString, JSONValue>;
    using Array = QList<JSONValue>;

    JSONValue() = default; // null
    static JSONValue string(const QString& value);
    static JSONValue number(double value);
    static JSONValue integer(qint64 value);
    static JSONValue boolean(bool value);
    static JSONValue object(Object value = {});
    static JSONValue object(std::initializer_list<std::pair<QString, JSONValue>> entries);
    static JSONValue array(Array value = {});
    // An array of the texts, in their order.
    static JSONValue strings(const QStringList& values);
    static JSONValue null() { return JSONValue(); }

    Kind kind() const { return m_kind; }
    bool isNull() const { return m_kind == Kind::null; }

    // The payload of the matching case; a neutral value for any other case.
    QString toString() const { return m_kind == Kind::string ? m_string : QString(); }
    double toNumber() const { return m_kind == Kind::number ? m_double : 0.0; }
    qint64 toInteger() const { return m_kind == Kind::integer ? m_integer : 0; }
    bool toBool() const { return m_kind == Kind::boolean && m_bool; }
    const Object& toObject() const;
    const Array& toArray() const;

    // number as is, integer converted, a string that is wholly a decimal number; else none.
    std::optional<double> doubleValue() const;

    // Compact JSON text of this one value. Throws JSONEncodingError for a non-finite number
    // anywhere inside.
    QByteArray encoded() const;
    // The same value for embedding in Qt's JSON types; throws like encoded().
    QJsonValue toJsonValue() const;

    // One JSON value from text, or TelmoraError::decoding.
    static JSONValue decode(const QByteArray& json);
    static JSONValue fromJsonValue(const QJsonValue& value);

    // Same case and equal payloads; texts compare canonically (composed and decomposed forms of
    // one letter are equal); a NaN number never equals anything.
    bool operator==(const JSONValue& other) const;

private:
    Kind m_kind = Kind::null;
    QString m_string;
    double m_double = 0;
    qint64 m_integer = 0;
    bool m_bool = false;
    Object m_object;
    Array m_array;
};

// The encoder's refusal of a value it cannot write (a non-finite number).
class JSONEncodingError : public std::exception {
public:
    explicit JSONEncodingError(std::string reason) : m_reason(std::move(reason)) {}
    const char* what() const noexcept override { return m_reason.c_str(); }

private:
    std::string m_reason;
};

const char* toRaw(JSONValue::Kind kind);

// A form text for a JSON body: trimmed of white space and line breaks at both ends; null when
// nothing is left, so an emptied field clears its column instead of storing "".
JSONValue trimmedOrNull(const QString& text);
