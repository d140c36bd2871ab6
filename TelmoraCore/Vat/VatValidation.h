#pragma once

#include "TelmoraCore/Domain/VatProfile.h"
#include "TelmoraCore/Vat/VatPeriodRules.h"
#include "TelmoraCore/Vat/VatReturnMath.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// One of the five checks a VAT period passes before review and closing.
struct VatCheck {
    struct Issue {
        QString message;
        std::optional<QString> voucherID;
        std::optional<QString> voucherLabel;
        std::optional<QString> transactionID;
        std::optional<QString> box;

        bool operator==(const Issue&) const = default;
    };

    QString id;
    QString label;
    bool isOK = true;
    QList<Issue> issues;

    bool operator==(const VatCheck&) const = default;
};

struct ReadinessCheck {
    QString id;
    ReadinessStatus status = ReadinessStatus::ready;
    QString title;
    QString message;
    QList<VatCheck::Issue> issues;

    bool operator==(const ReadinessCheck&) const = default;
};

struct VatReadiness {
    ReadinessStatus status = ReadinessStatus::ready;
    QList<ReadinessCheck> checks;

    bool operator==(const VatReadiness&) const = default;
};

// How an issue names a voucher.
struct VoucherReference {
    std::optional<QString> label;
    std::optional<QString> transactionID;

    bool operator==(const VoucherReference&) const = default;
};

// A business event that has not been posted into a voucher.
struct UnpostedTransaction {
    QString id;
    QString description;
    QString date;

    bool operator==(const UnpostedTransaction&) const = default;
};

struct RequiredBoxes {
    bool base = false;
    bool output = false;
    bool input = false;

    bool operator==(const RequiredBoxes&) const = default;
};

// The checks and the readiness checklist of a VAT period: pure functions, Swedish literals.
namespace VatValidation {

// Exactly five checks: balanced, treatment, mapping, period, net.
QList<VatCheck> validate(const QString& periodStart, const QString& periodEnd, const VatReturnResult& result,
                         const QList<ReportableLine>& lines, const QList<VatProfile>& profiles,
                         const QHash<QString, VoucherReference>& vouchers,
                         const QList<UnpostedTransaction>& unposted);

VatReadiness readiness(const QList<VatCheck>& checks, const QList<UnpostedTransaction>& previousPeriodUnposted);

RequiredBoxes requiredBoxes(const VatProfile& profile);
// The names of the required boxes the profile leaves absent, base, output, input.
QStringList missingBoxes(const VatProfile& profile);

// The text shown for each check that passed, keyed by check id.
const QHash<QString, QString>& passedMessages();

} // namespace VatValidation
