#pragma once

#include <QList>
#include <QString>

#include <initializer_list>
#include <optional>

// Enumerations with text raw values: `toRaw(value)` is overloaded per enumeration next to it,
// `fromRaw<T>(text)` (exact, case-sensitive match, otherwise none) and `allCases<T>()` are
// specialised by the enumerations that have them.
template <class T> std::optional<T> fromRaw(const QString& raw);
template <class T> QList<T> allCases();

// The case among `cases` whose raw value is exactly `raw`.
template <class T> std::optional<T> matchingRaw(const QString& raw, std::initializer_list<T> cases) {
    for (const T value : cases) {
        if (toRaw(value) == raw)
            return value;
    }
    return std::nullopt;
}
