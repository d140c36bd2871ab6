/*
 * Holds one JSON value as a kind plus the member that belongs to that kind, and converts it to and
 * from Qt's JSON types and text. The factories set kind and member together, and every reader
 * consults the kind first. Outgoing data runs through toJsonValue and encoded, incoming data
 * through decode and fromJsonValue, both recursing into objects and arrays. Integers and other
 * numbers are separate kinds throughout, which matters for equality.
 */
#include "TelmoraCore/Backend/JSONValue.h"

#include "TelmoraCore/Domain/NumberText.h"
#include "TelmoraCore/Domain/TelmoraError.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QVariant>

#include <cmath>

// The names are spelled out by hand and need not match the enumerators: `boolean` gives "bool".
const char* toRaw(JSONValue::Kind kind) {
    switch (kind) {
    case JSONValue::Kind::string:
        return "string";
    case JSONValue::Kind::number:
        return "number";
    case JSONValue::Kind::integer:
        return "integer";
    case JSONValue::Kind::boolean:
        return "bool";
    case JSONValue::Kind::object:
        return "object";
    case JSONValue::Kind::array:
        return "array";
    case JSONValue::Kind::null:
        return "null";
    }
    return "null";
}

// Text of nothing but whitespace becomes null instead of an empty string; "  a b " becomes "a b",
// with the inner space kept.
JSONValue trimmedOrNull(const QString& text) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return JSONValue::null();
    return JSONValue::string(trimmed);
}

JSONValue JSONValue::string(const QString& value) {
    JSONValue v;
    v.m_kind = Kind::string;
    v.m_string = value;
    return v;
}

// Accepts NaN and infinity without complaint; they fail only when the value is converted in
// toJsonValue.
JSONValue JSONValue::number(double value) {
    JSONValue v;
    v.m_kind = Kind::number;
    v.m_double = value;
    return v;
}

// Kept apart from number(): integer(1) and number(1.0) do not compare equal.
JSONValue JSONValue::integer(qint64 value) {
    JSONValue v;
    v.m_kind = Kind::integer;
    v.m_integer = value;
    return v;
}

JSONValue JSONValue::boolean(bool value) {
    JSONValue v;
    v.m_kind = Kind::boolean;
    v.m_bool = value;
    return v;
}

JSONValue JSONValue::object(Object value) {
    JSONValue v;
    v.m_kind = Kind::object;
    v.m_object = std::move(value);
    return v;
}

// When a key occurs twice in the list, the later entry replaces the earlier one.
JSONValue JSONValue::object(std::initializer_list<std::pair<QString, JSONValue>> entries) {
    Object object;
    for (const auto& [key, value] : entries)
        object.insert(key, value);
    return JSONValue::object(std::move(object));
}

JSONValue JSONValue::array(Array value) {
    JSONValue v;
    v.m_kind = Kind::array;
    v.m_array = std::move(value);
    return v;
}

// Order and empty strings are kept, and an empty list gives an empty array, not null.
JSONValue JSONValue::strings(const QStringList& values) {
    Array texts;
    texts.reserve(values.size());
    for (const QString& value : values)
        texts.append(string(value));
    return array(std::move(texts));
}

// Any other kind yields a shared empty object, so callers can iterate without checking, but must
// look at the kind to tell "empty" from "not an object". For an object the reference points into
// this value and lasts no longer than it does.
const JSONValue::Object& JSONValue::toObject() const {
    static const Object empty;
    return m_kind == Kind::object ? m_object : empty;
}

const JSONValue::Array& JSONValue::toArray() const {
    static const Array empty;
    return m_kind == Kind::array ? m_array : empty;
}

// Text is parsed as a number too, while booleans, null, objects and arrays give none. Integers
// beyond 2^53 may be rounded: 9007199254740993 becomes 9007199254740992.
std::optional<double> JSONValue::doubleValue() const {
    switch (m_kind) {
    case Kind::number:
        return m_double;
    case Kind::integer:
        return static_cast<double>(m_integer);
    case Kind::string:
        return NumberText::parseDouble(m_string);
    default:
        return std::nullopt;
    }
}

// Throws if a non-finite number sits anywhere inside, however deeply nested, since the recursion
// lets the exception through.
QJsonValue JSONValue::toJsonValue() const {
    switch (m_kind) {
    case Kind::string:
        return QJsonValue(m_string);
    case Kind::number:
        // Qt would silently write null for these; a request must never go out altered.
        if (!std::isfinite(m_double))
            throw JSONEncodingError("JSON cannot hold a non-finite number");
        return QJsonValue(m_double);
    case Kind::integer:
        // Handed over as a 64-bit integer, not by way of a double, so large identifiers keep their
        // last digits.
        return QJsonValue(m_integer);
    case Kind::boolean:
        return QJsonValue(m_bool);
    case Kind::object: {
        QJsonObject object;
        for (auto it = m_object.cbegin(); it != m_object.cend(); ++it)
            object.insert(it.key(), it.value().toJsonValue());
        return object;
    }
    case Kind::array: {
        QJsonArray array;
        for (const JSONValue& element : m_array)
            array.append(element.toJsonValue());
        return array;
    }
    case Kind::null:
        return QJsonValue(QJsonValue::Null);
    }
    return QJsonValue(QJsonValue::Null);
}

QByteArray JSONValue::encoded() const {
    // A document holds only objects and arrays: write the value as the one element of an array
    // and take the brackets off.
    const QByteArray text = QJsonDocument(QJsonArray{toJsonValue()}).toJson(QJsonDocument::Compact);
    // Compact output puts no whitespace inside the brackets, so exactly one character goes at each
    // end: "[5]" has size 3, and mid(1, 1) leaves "5".
    return text.mid(1, text.size() - 2);
}

JSONValue JSONValue::fromJsonValue(const QJsonValue& value) {
    switch (value.type()) {
    case QJsonValue::Null:
        return JSONValue();
    case QJsonValue::Bool:
        return boolean(value.toBool());
    case QJsonValue::Double: {
        // Qt keeps a number written without fraction or exponent that fits 64 bits as an
        // integer; any other whole number inside the 64-bit range reads as an integer too.
        const QVariant variant = value.toVariant();
        if (variant.typeId() == QMetaType::LongLong)
            return integer(variant.toLongLong());
        const double d = value.toDouble();
        // The range check has to precede the cast, because converting a double outside the 64-bit
        // range is undefined. So 1e3 becomes the integer 1000, while 2.5 and 1e30 stay numbers.
        if (std::isfinite(d) && std::floor(d) == d && NumberText::fitsInt64(d))
            return integer(static_cast<qint64>(d));
        return number(d);
    }
    case QJsonValue::String:
        return string(value.toString());
    case QJsonValue::Object: {
        Object object;
        const QJsonObject source = value.toObject();
        for (auto it = source.begin(); it != source.end(); ++it)
            object.insert(it.key(), fromJsonValue(it.value()));
        return JSONValue::object(std::move(object));
    }
    case QJsonValue::Array: {
        Array array;
        const QJsonArray source = value.toArray();
        array.reserve(source.size());
        for (const QJsonValue& element : source)
            array.append(fromJsonValue(element));
        return JSONValue::array(std::move(array));
    }
    // Undefined is Qt's mark for a missing value, not JSON, so it ends in the decoding error below
    // instead of passing for null.
    case QJsonValue::Undefined:
        break;
    }
    throw TelmoraError::decoding();
}

JSONValue JSONValue::decode(const QByteArray& json) {
    // Wrapped in brackets so a bare scalar parses too; exactly one element must come out.
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson("[" + json + "]", &error);
    // The count rejects what the brackets would otherwise let in: empty input gives no element,
    // and "1,2" gives two.
    if (error.error != QJsonParseError::NoError || !document.isArray() || document.array().size() != 1)
        throw TelmoraError::decoding();
    return fromJsonValue(document.array().at(0));
}

// Kinds must match first; there is no numeric comparison across them. Strings and object keys are
// equal when they are canonically equivalent in Unicode, at any depth, because nested values come
// back through this operator.
bool JSONValue::operator==(const JSONValue& other) const {
    if (m_kind != other.m_kind)
        return false;
    switch (m_kind) {
    case Kind::string:
        // The cheap exact comparison goes first. Normalizing makes "é" as one code point equal to
        // "e" followed by a combining accent.
        return m_string == other.m_string || m_string.normalized(QString::NormalizationForm_D) ==
                                                 other.m_string.normalized(QString::NormalizationForm_D);
    case Kind::number:
        return m_double == other.m_double;
    case Kind::integer:
        return m_integer == other.m_integer;
    case Kind::boolean:
        return m_bool == other.m_bool;
    case Kind::object: {
        if (m_object.size() != other.m_object.size())
            return false;
        // A QMap lists keys and values in the same key order, so with identical keys the two value
        // lists can be compared position by position.
        if (m_object.keys() == other.m_object.keys())
            return m_object.values() == other.m_object.values();
        // Keys may be spelled in different normal forms.
        QMap<QString, JSONValue> right;
        for (auto it = other.m_object.cbegin(); it != other.m_object.cend(); ++it)
            right.insert(it.key().normalized(QString::NormalizationForm_D), it.value());
        // Two keys on the other side that differ only in normal form collapse into one entry here,
        // leaving the map smaller than this object, and the objects are unequal.
        if (right.size() != m_object.size())
            return false;
        for (auto it = m_object.cbegin(); it != m_object.cend(); ++it) {
            const auto found = right.constFind(it.key().normalized(QString::NormalizationForm_D));
            if (found == right.constEnd() || !(found.value() == it.value()))
                return false;
        }
        return true;
    }
    case Kind::array:
        // Element order counts, unlike the order in which an object's keys were inserted.
        return m_array == other.m_array;
    case Kind::null:
        return true;
    }
    return false;
}
