/*
 * Maps each screen to its link path and back. fromRaw compares the input with toRaw of each entry
 * in allCases, so a new route needs a place in both; missing from the list, it would have a path
 * that no text could be turned back into.
 */
#include "TelmoraCore/Auth/NativeRoute.h"

QString toRaw(NativeRoute route)
{
    switch (route) {
    case NativeRoute::dashboard: return QStringLiteral("/dashboard");
    case NativeRoute::receipts: return QStringLiteral("/kvitton");
    case NativeRoute::invoicing: return QStringLiteral("/fakturering");
    case NativeRoute::customers: return QStringLiteral("/kunder");
    case NativeRoute::bookkeeping: return QStringLiteral("/bokforing");
    // Written with the composed letter U+00E4, the form that fromRaw gives its input.
    case NativeRoute::bankReconciliation: return QStringLiteral(u"/bankavst\u00e4mning");
    case NativeRoute::vat: return QStringLiteral("/moms");
    case NativeRoute::reports: return QStringLiteral("/rapporter");
    case NativeRoute::settings: return QStringLiteral("/installningar");
    case NativeRoute::documents: return QStringLiteral("/dokument");
    case NativeRoute::vouchers: return QStringLiteral("/verifikationer");
    }
    return {};
}

template <> std::optional<NativeRoute> fromRaw<NativeRoute>(const QString& raw)
{
    // Only the input is normalised, so the texts in toRaw must themselves be in composed form to
    // match.
    const QString composed = raw.normalized(QString::NormalizationForm_C);
    for (NativeRoute route : allCases<NativeRoute>()) {
        if (toRaw(route) == composed)
            return route;
    }
    return std::nullopt;
}

template <> QList<NativeRoute> allCases<NativeRoute>()
{
    return {NativeRoute::dashboard, NativeRoute::receipts,           NativeRoute::invoicing,
            NativeRoute::customers, NativeRoute::bookkeeping,        NativeRoute::bankReconciliation,
            NativeRoute::vat,       NativeRoute::reports,            NativeRoute::settings,
            NativeRoute::documents, NativeRoute::vouchers};
}
