#pragma once

#include "TelmoraCore/Domain/VatProfile.h"
#include "TelmoraCore/Reports/FinancialReport.h"
#include "TelmoraCore/Vat/VatBoxes.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// One voucher line as input to the VAT return.
struct ReportableLine {
    QString voucherID;
    QString voucherDate;
    std::optional<qint64> voucherNumber;
    QString lineID;
    QString accountID;
    double debit = 0;
    double credit = 0;
    double vatAmount = 0;
    std::optional<QString> vatProfileID;

    bool operator==(const ReportableLine&) const = default;

    QJsonObject toJson() const;
    // Throws TelmoraError::decoding when a required key is missing or of the wrong type.
    static ReportableLine fromJson(const QJsonObject& object);
};

struct VatBoxResult {
    QString box;
    QString label;
    VatBoxKind kind = VatBoxKind::base;
    double amount = 0;
    QStringList voucherIDs;
    QStringList lineIDs;

    bool operator==(const VatBoxResult&) const = default;

    const QString& id() const { return box; }

    QJsonObject toJson() const;
    static VatBoxResult fromJson(const QJsonObject& object);
};

size_t qHash(const VatBoxResult& result, size_t seed = 0);

struct VatReturnResult {
    struct EUSale {
        QString profileCode;
        double amount = 0;

        bool operator==(const EUSale&) const = default;

        QJsonObject toJson() const;
        static EUSale fromJson(const QJsonObject& object);
    };

    QString businessID;
    QString periodStart;
    QString periodEnd;
    QList<VatBoxResult> boxes;
    double netVat = 0;
    QList<EUSale> euSales;

    bool operator==(const VatReturnResult&) const = default;

    // The rows a section of the VAT screen shows, in the section's order: boxes with an amount,
    // and always the input-VAT and net boxes (or every box when showAll is set).
    QList<VatBoxResult> visibleBoxes(const VatBoxSection& section, bool showAll) const;

    QJsonObject toJson() const;
    static VatReturnResult fromJson(const QJsonObject& object);
};

namespace VatReturnMath {

// The VAT return of the lines dated within [periodStart, periodEnd] (text comparison, both ends
// included), box by box, with the net VAT and the EU sales per profile code. Never fails.
VatReturnResult calculate(const QString& businessID, const QString& periodStart, const QString& periodEnd,
                          const QList<ReportableLine>& lines, const QList<VatProfile>& profiles);
// The same return from the server's sums of the period's lines: the same amounts, net VAT and
// EU sales, with no vouchers or lines listed under the boxes.
VatReturnResult calculateFromSums(const QString& businessID, const QString& periodStart,
                                  const QString& periodEnd, const QList<LedgerSum>& sums, const QList<VatProfile>& profiles);

// The boxes the lines of one event under `profile` change, in the table's order: the boxes of
// calculate() over those lines and that profile alone whose amount is not 0, without vouchers or
// lines listed. Lines under another profile or none count nowhere.
QList<VatBoxResult> changedBoxes(const QList<ReportableLine>& lines, const VatProfile& profile);

} // namespace VatReturnMath
