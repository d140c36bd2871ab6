#pragma once

#include <QJsonValue>
#include <QString>

#include <compare>
#include <optional>

// A numeric column that the backend may send as a JSON number or as a numeric text.
struct FlexibleDouble {
    double value = 0;

    // Null gives 0, a number itself, a text read in the C locale; anything else throws
    // TelmoraError::decoding.
    static FlexibleDouble fromJson(const QJsonValue& json);
    QJsonValue toJson() const { return QJsonValue(value); }

    bool operator==(const FlexibleDouble& other) const { return value == other.value; }
    std::partial_ordering operator<=>(const FlexibleDouble& other) const { return value <=> other.value; }
};
