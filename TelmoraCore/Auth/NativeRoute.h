#pragma once

#include "TelmoraCore/Domain/RawValue.h"

// The screens of the main window. The raw value is the path of a navigation link
// and also the route's identity.
enum class NativeRoute {
    dashboard,
    receipts,
    invoicing,
    customers,
    bookkeeping,
    bankReconciliation,
    vat,
    reports,
    settings,
    documents,
    vouchers,
};

QString toRaw(NativeRoute route);
// Exact and case-sensitive, up to canonical equivalence ("a" + U+0308 matches "ä").
template <> std::optional<NativeRoute> fromRaw<NativeRoute>(const QString& raw);
template <> QList<NativeRoute> allCases<NativeRoute>();
inline QString id(NativeRoute route) { return toRaw(route); }
