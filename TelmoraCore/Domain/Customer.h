#pragma once

#include "TelmoraCore/Domain/RawValue.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>

enum class CustomerKind { business, consumer };

QString toRaw(CustomerKind kind);
template <> std::optional<CustomerKind> fromRaw<CustomerKind>(const QString& raw);
template <> QList<CustomerKind> allCases<CustomerKind>();
QString title(CustomerKind kind);

// One customer of the business (table "customers").
struct Customer {
    QString id;
    QString businessID;
    QString name;
    CustomerKind customerType = CustomerKind::business;
    bool active = true;
    std::optional<QString> email;
    std::optional<QString> phone;
    std::optional<QString> contactName;
    std::optional<QString> organizationNumber;
    std::optional<QString> vatNumber;
    std::optional<QString> addressLine;
    std::optional<QString> postalCode;
    std::optional<QString> city;
    QString countryCode = QStringLiteral("SE");

    static Customer fromJson(const QJsonValue& json);
    QJsonObject toJson() const;

    bool operator==(const Customer&) const = default;
};

// The editable form of a customer. Every text is plain: an absent value is the empty text.
struct CustomerDraft {
    QString name;
    CustomerKind customerType = CustomerKind::business;
    bool active = true;
    QString email;
    QString phone;
    QString contactName;
    QString organizationNumber;
    QString vatNumber;
    QString addressLine;
    QString postalCode;
    QString city;
    QString countryCode = QStringLiteral("SE");

    CustomerDraft() = default;
    // Copies the customer as stored; nothing is trimmed.
    explicit CustomerDraft(const Customer& customer);

    // The name is not empty once trimmed of white space and line breaks.
    bool isValid() const;
    // The trimmed name is longer than a name may be (TextMetrics::maximumNameLength) and is not
    // the stored name left as it was: a name stored before the rule keeps until it is edited.
    bool nameIsTooLong(const std::optional<QString>& storedName = std::nullopt) const;

    bool operator==(const CustomerDraft&) const = default;
};
