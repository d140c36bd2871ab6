/*
 * Maps VAT regions to and from their row texts. The texts are set by hand because nonEu is written
 * "non_eu".
 */
#include "TelmoraCore/Domain/VatRegion.h"

QString toRaw(VatRegion value) {
    switch (value) {
    case VatRegion::domestic:
        return QStringLiteral("domestic");
    case VatRegion::eu:
        return QStringLiteral("eu");
    case VatRegion::nonEu:
        return QStringLiteral("non_eu");
    }
    return {};
}

template <> std::optional<VatRegion> fromRaw<VatRegion>(const QString& raw) {
    // A new region must join this list and allCases as well as toRaw.
    return matchingRaw(raw, {VatRegion::domestic, VatRegion::eu, VatRegion::nonEu});
}

template <> QList<VatRegion> allCases<VatRegion>() {
    return {VatRegion::domestic, VatRegion::eu, VatRegion::nonEu};
}
