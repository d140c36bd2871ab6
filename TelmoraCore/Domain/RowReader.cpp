/*
 * Reads JSON values strictly into one type each and applies the looser number rules of a row. The
 * RowValue readers answer none when a value does not fit, and RowReader's templates turn that none
 * into a thrown decoding error. The flexible readers bypass RowValue: they take the column from
 * the stored object, let absent or null give none, and pass the rest to FlexibleDouble.
 */
#include "TelmoraCore/Domain/RowReader.h"

#include "TelmoraCore/Domain/NumberText.h"

#include <QJsonArray>
#include <cmath>
#include <limits>

std::optional<QString> RowValue<QString>::read(const QJsonValue& json) {
    if (!json.isString())
        return std::nullopt;
    return json.toString();
}

std::optional<bool> RowValue<bool>::read(const QJsonValue& json) {
    if (!json.isBool())
        return std::nullopt;
    return json.toBool();
}

std::optional<double> RowValue<double>::read(const QJsonValue& json) {
    if (!json.isDouble())
        return std::nullopt;
    return json.toDouble();
}

std::optional<QStringList> RowValue<QStringList>::read(const QJsonValue& json) {
    if (!json.isArray())
        return std::nullopt;
    QStringList texts;
    for (const QJsonValue& element : json.toArray()) {
        // One element that is not a text rejects the whole list; an empty array gives an empty
        // list, not none.
        if (!element.isString())
            return std::nullopt;
        texts.append(element.toString());
    }
    return texts;
}

std::optional<qint64> RowValue<qint64>::read(const QJsonValue& json) {
    if (!json.isDouble())
        return std::nullopt;
    // toInteger() falls back to its argument unless the number is whole and fits 64 bits.
    const qint64 first = json.toInteger(0);
    // Two fallbacks tell a real value from a failed read: 1 gives 1 and 1, while 2.5 gives 0 and
    // 1, which differ.
    const qint64 second = json.toInteger(1);
    if (first != second)
        return std::nullopt;
    return first;
}

std::optional<int> RowValue<int>::read(const QJsonValue& json) {
    const auto wide = RowValue<qint64>::read(json);
    // Compared while still 64 bits wide, so 3000000000 is refused rather than changed by the cast.
    if (!wide || *wide < std::numeric_limits<int>::min() || *wide > std::numeric_limits<int>::max())
        return std::nullopt;
    return static_cast<int>(*wide);
}

RowReader::RowReader(const QJsonValue& row) {
    if (!row.isObject())
        throw TelmoraError::decoding();
    m_row = row.toObject();
}

std::optional<double> RowReader::decodeFlexibleDoubleIfPresent(const QString& key) const {
    const QJsonValue json = m_row.value(key);
    if (json.isUndefined() || json.isNull())
        return std::nullopt;
    return FlexibleDouble::fromJson(json).value;
}

double RowReader::decodeFlexibleDouble(const QString& key) const {
    return decodeFlexibleDoubleIfPresent(key).value_or(0.0);
}

std::optional<qint64> RowReader::decodeFlexibleIntIfPresent(const QString& key) const {
    const auto number = decodeFlexibleDoubleIfPresent(key);
    if (!number)
        return std::nullopt;
    const double truncated = std::trunc(*number);
    // Must come before the cast, which is undefined for a double outside the range; -2.7 passes as
    // -2.
    if (!NumberText::fitsInt64(truncated))
        throw TelmoraError::decoding();
    return static_cast<qint64>(truncated);
}
