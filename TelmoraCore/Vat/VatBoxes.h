#pragma once

#include "TelmoraCore/Domain/RawValue.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// The boxes of the Swedish VAT return and the sections the VAT screen groups them in.
enum class VatBoxKind { base, outputVat, inputVat, net };

QString toRaw(VatBoxKind kind);
template <> std::optional<VatBoxKind> fromRaw<VatBoxKind>(const QString& raw);
template <> QList<VatBoxKind> allCases<VatBoxKind>();

struct VatBoxDefinition {
    QString box;
    QString label;
    VatBoxKind kind = VatBoxKind::base;
    QString group;

    bool operator==(const VatBoxDefinition&) const = default;

    QJsonObject toJson() const;
    // Throws TelmoraError::decoding on a missing key or an unknown kind.
    static VatBoxDefinition fromJson(const QJsonObject& object);
};

struct VatBoxSection {
    QString id;
    QString title;
    QStringList boxes;

    bool operator==(const VatBoxSection&) const = default;

    QJsonObject toJson() const;
    static VatBoxSection fromJson(const QJsonObject& object);
};

size_t qHash(const VatBoxSection& section, size_t seed = 0);

namespace VatBoxes {

const QList<VatBoxDefinition>& boxes();
const QHash<QString, VatBoxDefinition>& byBox();
const QStringList& outputVatBoxes();
const QString& inputVatBox();
const QString& netVatBox();
const QList<VatBoxSection>& sections();

} // namespace VatBoxes
