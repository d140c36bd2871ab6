/*
 * Converts businesses and fiscal periods between JSON rows and structs, and works out which period
 * applies to a given moment. A business's own stored fiscal year wins; otherwise fiscalPeriod
 * falls back to the calendar year, built by the helper that the previous year also uses. Periods
 * are kept as date texts throughout and are only formatted for people in displayLabel. The
 * accounting method stays free text in the row and is interpreted on demand by
 * accountingMethodKind.
 */
#include "TelmoraCore/Domain/Business.h"

#include "TelmoraCore/Domain/RowReader.h"
#include "TelmoraCore/Domain/TelmoraDate.h"

QString toRaw(AccountingMethod method) {
    switch (method) {
    case AccountingMethod::faktura:
        return QStringLiteral("faktura");
    case AccountingMethod::kontant:
        return QStringLiteral("kontant");
    }
    return {};
}

template <> std::optional<AccountingMethod> fromRaw<AccountingMethod>(const QString& raw) {
    return matchingRaw(raw, {AccountingMethod::faktura, AccountingMethod::kontant});
}

// A missing text and an unrecognised one both give none, so a caller that must tell them apart has
// to look at the stored text itself.
std::optional<AccountingMethod> accountingMethodFromStoredValue(const std::optional<QString>& storedValue) {
    if (!storedValue)
        return std::nullopt;
    return fromRaw<AccountingMethod>(*storedValue);
}

namespace {

// 2026 gives "2026-01-01" to "2026-12-31". The year is not padded with zeros, so the "yyyy" form
// holds for four-digit years.
FiscalPeriod yearPeriod(int year) {
    const QString text = QString::number(year);
    return {text + QStringLiteral("-01-01"), text + QStringLiteral("-12-31")};
}

} // namespace

FiscalPeriod FiscalPeriod::calendarYear(const QDateTime& containing) {
    // The conversion to local time comes before the year is taken, since the two can differ around
    // New Year: 23:30 UTC on 31 December 2025 is already 2026 in Sweden, and the period is then
    // 2026.
    return yearPeriod(containing.toLocalTime().date().year());
}

FiscalPeriod FiscalPeriod::previousCalendarYear(const QDateTime& before) {
    // Subtracts from the local year, not from the moment, so a leap day needs no special care: 29
    // February 2028 gives the whole of 2027.
    return yearPeriod(before.toLocalTime().date().year() - 1);
}

QString FiscalPeriod::displayLabel() const {
    return TelmoraDate::displayString(start) + QStringLiteral(" \u2013 ") + TelmoraDate::displayString(end);
}

FiscalPeriod FiscalPeriod::fromJson(const QJsonValue& json) {
    const RowReader row(json);
    return {row.required<QString>(QStringLiteral("start")), row.required<QString>(QStringLiteral("end"))};
}

QJsonObject FiscalPeriod::toJson() const {
    RowWriter row;
    row.write(QStringLiteral("start"), start);
    row.write(QStringLiteral("end"), end);
    return row.object();
}

FiscalPeriod Business::fiscalPeriod(const QDateTime& containing) const {
    // Both ends are needed: with a start of "2025-07-01" and an empty end, the start is ignored
    // too, so a stored date is never paired with a calendar one. The stored year is returned even
    // when the given moment lies outside it.
    if (!fiscalYearStart.isEmpty() && !fiscalYearEnd.isEmpty())
        return {fiscalYearStart, fiscalYearEnd};
    return FiscalPeriod::calendarYear(containing);
}

std::optional<AccountingMethod> Business::accountingMethodKind() const {
    return accountingMethodFromStoredValue(accountingMethod);
}

Business Business::fromJson(const QJsonValue& json) {
    const RowReader row(json);
    Business business;
    business.id = row.required<QString>(QStringLiteral("id"));
    business.ownerID = row.required<QString>(QStringLiteral("owner_id"));
    business.companyName = row.required<QString>(QStringLiteral("company_name"));
    business.companyType = row.optional<QString>(QStringLiteral("company_type"));
    business.orgNumber = row.optional<QString>(QStringLiteral("org_number"));
    business.addressLine = row.optional<QString>(QStringLiteral("address_line"));
    business.postalCode = row.optional<QString>(QStringLiteral("postal_code"));
    business.city = row.optional<QString>(QStringLiteral("city"));
    business.countryCode = row.required<QString>(QStringLiteral("country_code"));
    business.currency = row.required<QString>(QStringLiteral("currency"));
    // The two fiscal year columns must be present but may be empty texts; fiscalPeriod handles the
    // empty case.
    business.fiscalYearStart = row.required<QString>(QStringLiteral("fiscal_year_start"));
    business.fiscalYearEnd = row.required<QString>(QStringLiteral("fiscal_year_end"));
    business.vatRegistered = row.required<bool>(QStringLiteral("vat_registered"));
    business.vatPeriod = row.optional<QString>(QStringLiteral("vat_period"));
    // Kept as text rather than as the enum, so a wording that AccountingMethod does not know still
    // survives reading and writing back.
    business.accountingMethod = row.optional<QString>(QStringLiteral("accounting_method"));
    business.accountingYear = row.optional<int>(QStringLiteral("accounting_year"));
    business.ocrEnabled = row.optional<bool>(QStringLiteral("ocr_enabled"));
    business.defaultPaymentAccountID = row.optional<QString>(QStringLiteral("default_payment_account_id"));
    return business;
}

// Mirrors fromJson column by column: what is required there is written unconditionally, and what
// is optional there goes through writeIfPresent. A column added to one has to be added to the
// other in the same group.
QJsonObject Business::toJson() const {
    RowWriter row;
    row.write(QStringLiteral("id"), id);
    row.write(QStringLiteral("owner_id"), ownerID);
    row.write(QStringLiteral("company_name"), companyName);
    row.writeIfPresent(QStringLiteral("company_type"), companyType);
    row.writeIfPresent(QStringLiteral("org_number"), orgNumber);
    row.writeIfPresent(QStringLiteral("address_line"), addressLine);
    row.writeIfPresent(QStringLiteral("postal_code"), postalCode);
    row.writeIfPresent(QStringLiteral("city"), city);
    row.write(QStringLiteral("country_code"), countryCode);
    row.write(QStringLiteral("currency"), currency);
    row.write(QStringLiteral("fiscal_year_start"), fiscalYearStart);
    row.write(QStringLiteral("fiscal_year_end"), fiscalYearEnd);
    row.write(QStringLiteral("vat_registered"), vatRegistered);
    row.writeIfPresent(QStringLiteral("vat_period"), vatPeriod);
    row.writeIfPresent(QStringLiteral("accounting_method"), accountingMethod);
    row.writeIfPresent(QStringLiteral("accounting_year"), accountingYear);
    row.writeIfPresent(QStringLiteral("ocr_enabled"), ocrEnabled);
    row.writeIfPresent(QStringLiteral("default_payment_account_id"), defaultPaymentAccountID);
    return row.object();
}
