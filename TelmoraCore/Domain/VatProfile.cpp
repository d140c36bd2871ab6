/*
 * Turns one row of VAT profile JSON into a VatProfile and back. fromJson reads through RowReader
 * and treats columns by what their absence means: the id is required, some columns fall back to a
 * fixed value, and others stay unset. toJson sends the same 22 keys through RowWriter, with the
 * optional fields going through writeIfPresent. A new column needs a read and a write here under
 * one key, or it is lost on the way through.
 */
#include "TelmoraCore/Domain/VatProfile.h"

#include "TelmoraCore/Domain/RowReader.h"

VatProfile VatProfile::fromJson(const QJsonValue& json) {
    const RowReader row(json);
    VatProfile profile;
    profile.id = row.required<QString>(QStringLiteral("id"));
    profile.code = row.withDefault<QString>(QStringLiteral("code"), QString());
    profile.name = row.withDefault<QString>(QStringLiteral("name"), QString());
    profile.vatRate = row.decodeFlexibleDouble(QStringLiteral("vat_rate"));
    // The fallbacks for direction, region and supply type repeat the member initialisers in the
    // header. Change both together, or a row without the column will differ from a freshly built
    // profile.
    profile.direction = row.withDefault<QString>(QStringLiteral("direction"), QStringLiteral("none"));
    profile.region = row.withDefault<QString>(QStringLiteral("region"), QStringLiteral("domestic"));
    profile.supplyType = row.withDefault<QString>(QStringLiteral("supply_type"), QStringLiteral("none"));
    profile.vatTreatment = row.optional<QString>(QStringLiteral("vat_treatment"));
    profile.baseBox = row.optional<QString>(QStringLiteral("base_box"));
    profile.vatBox = row.optional<QString>(QStringLiteral("vat_box"));
    profile.inputVatBox = row.optional<QString>(QStringLiteral("input_vat_box"));
    // A row without one of these three flags reads as false, so it can't be told from a row that
    // stores false.
    profile.reverseCharge = row.withDefault(QStringLiteral("reverse_charge"), false);
    profile.inputVatDeductible = row.withDefault(QStringLiteral("input_vat_deductible"), false);
    profile.euReporting = row.withDefault(QStringLiteral("eu_reporting"), false);
    profile.outputVatAccountID = row.optional<QString>(QStringLiteral("output_vat_account_id"));
    profile.inputVatAccountID = row.optional<QString>(QStringLiteral("input_vat_account_id"));
    profile.defaultAccountID = row.optional<QString>(QStringLiteral("default_account_id"));
    // Stays optional because none counts as active; a fallback of false would switch off a profile
    // whose row lacks the column.
    profile.active = row.optional<bool>(QStringLiteral("active"));
    profile.customerType = row.optional<QString>(QStringLiteral("customer_type"));
    profile.appliesToDirection = row.optional<QString>(QStringLiteral("applies_to_direction"));
    profile.customerLiableForVat = row.optional<bool>(QStringLiteral("customer_liable_for_vat"));
    // None and 0 stay distinct here: a stored 0 is a ratio, while an absent column is no ratio.
    profile.inputVatDeductibleRatio =
        row.decodeFlexibleDoubleIfPresent(QStringLiteral("input_vat_deductible_ratio"));
    return profile;
}

QJsonObject VatProfile::toJson() const {
    RowWriter row;
    row.write(QStringLiteral("id"), id);
    row.write(QStringLiteral("code"), code);
    row.write(QStringLiteral("name"), name);
    row.write(QStringLiteral("direction"), direction);
    row.write(QStringLiteral("region"), region);
    row.write(QStringLiteral("vat_rate"), vatRate);
    row.write(QStringLiteral("supply_type"), supplyType);
    row.writeIfPresent(QStringLiteral("vat_treatment"), vatTreatment);
    row.writeIfPresent(QStringLiteral("base_box"), baseBox);
    row.writeIfPresent(QStringLiteral("vat_box"), vatBox);
    row.writeIfPresent(QStringLiteral("input_vat_box"), inputVatBox);
    row.write(QStringLiteral("reverse_charge"), reverseCharge);
    row.write(QStringLiteral("input_vat_deductible"), inputVatDeductible);
    row.write(QStringLiteral("eu_reporting"), euReporting);
    row.writeIfPresent(QStringLiteral("output_vat_account_id"), outputVatAccountID);
    row.writeIfPresent(QStringLiteral("input_vat_account_id"), inputVatAccountID);
    row.writeIfPresent(QStringLiteral("default_account_id"), defaultAccountID);
    row.writeIfPresent(QStringLiteral("active"), active);
    row.writeIfPresent(QStringLiteral("customer_type"), customerType);
    row.writeIfPresent(QStringLiteral("applies_to_direction"), appliesToDirection);
    row.writeIfPresent(QStringLiteral("customer_liable_for_vat"), customerLiableForVat);
    row.writeIfPresent(QStringLiteral("input_vat_deductible_ratio"), inputVatDeductibleRatio);
    return row.object();
}
