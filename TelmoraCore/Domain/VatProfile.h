#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>

// A VAT profile ("momsmall", table "vat_profiles"). Only `id` is required; every other column
// has a default or may be absent. The classifying columns stay text; their typed readings
// live with the posting rules. Aggregate: the 22 fields in this order initialise it.
struct VatProfile {
    QString id;
    QString code;
    QString name;
    double vatRate = 0; // fraction, 0.25 is 25 %
    QString direction = QStringLiteral("none");
    QString region = QStringLiteral("domestic");
    QString supplyType = QStringLiteral("none");
    std::optional<QString> vatTreatment;
    std::optional<QString> baseBox;
    std::optional<QString> vatBox;
    std::optional<QString> inputVatBox;
    bool reverseCharge = false;
    bool inputVatDeductible = false;
    bool euReporting = false;
    std::optional<QString> outputVatAccountID;
    std::optional<QString> inputVatAccountID;
    std::optional<QString> defaultAccountID;
    std::optional<bool> active; // none counts as active
    std::optional<QString> customerType;
    std::optional<QString> appliesToDirection;
    std::optional<bool> customerLiableForVat;
    std::optional<double> inputVatDeductibleRatio;

    static VatProfile fromJson(const QJsonValue& json);
    QJsonObject toJson() const;

    bool operator==(const VatProfile&) const = default;
};
