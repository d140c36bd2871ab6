#pragma once

#include <QList>
#include <QString>

#include <optional>

// Enumerations with text raw values: `toRaw(value)` is overloaded per enumeration next to it,
// `fromRaw<T>(text)` (exact, case-sensitive match, otherwise none) and `allCases<T>()` are
// specialised by the enumerations that have them.
template <class T> std::optional<T> fromRaw(const QString& raw);
template <class T> QList<T> allCases();
