#pragma once

#include "TelmoraCore/Domain/RawValue.h"

// Where a counterparty is for VAT, and where a VAT profile applies.
enum class VatRegion { domestic, eu, nonEu };

QString toRaw(VatRegion value);
template <> std::optional<VatRegion> fromRaw<VatRegion>(const QString& raw);
template <> QList<VatRegion> allCases<VatRegion>();
