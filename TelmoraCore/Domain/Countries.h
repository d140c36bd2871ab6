#pragma once

#include "TelmoraCore/Domain/VatRegion.h"

#include <QLocale>
#include <QString>
#include <QStringList>

#include <optional>

// EU membership, normalised country codes and country names for counterparties.
namespace Countries {

// The 27 member states (Greece is "GR").
const QStringList& euMemberCodes();

// Absent counts as empty; trimmed of white space and line breaks; upper-cased.
QString normalize(const std::optional<QString>& code);

bool isEU(const std::optional<QString>& code);

// A postal code as the postal register writes it: a Swedish one (an absent country counts as
// Sweden) of five digits as "903 26"; any other as given.
QString postalCodeText(const QString& postalCode, const std::optional<QString>& countryCode);

// The country's name in the locale, every word capitalised; the normalised code when the locale
// has no name for it; empty for an empty code. Swedish names come from a table of our own
// (the platform's locale data names countries in English only).
QString localizedName(const std::optional<QString>& code, const QLocale& locale);

// The codes a counterparty's country is chosen from: Sverige first, then the others in the
// order of their Swedish names.
QStringList choosableCodes();

// The member state a VAT number belongs to when it starts with another member's prefix ("DE…",
// Greece's "EL…"); none for Swedish, non-EU and prefix-less numbers.
std::optional<QString> memberStateOfVatNumber(const QString& vatNumber);

// Where a counterparty is for VAT: "SE" domestic, another member state eu, anything else
// (empty and unknown codes included) nonEu.
VatRegion vatRegion(const std::optional<QString>& code);

} // namespace Countries
