#pragma once

#include "TelmoraCore/Domain/RawValue.h"

// The direction of every business event: money received or paid.
enum class MoneyDirection { moneyIn, moneyOut };

QString toRaw(MoneyDirection direction);
template <> std::optional<MoneyDirection> fromRaw<MoneyDirection>(const QString& raw);
template <> QList<MoneyDirection> allCases<MoneyDirection>();
QString title(MoneyDirection direction);
