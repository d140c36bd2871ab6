/*
 * Turns voucher JSON into plain values and derives what the screens show from them: number text,
 * kind, totals, source label and search match. A list row sums its embedded debits while it is
 * decoded, whereas a VoucherDetail adds up its lines afresh at each call. The search joins several
 * of these derived texts into one string and folds both it and the query before comparing.
 */
#include "TelmoraCore/Ledger/Voucher.h"

#include "TelmoraCore/Domain/FlexibleDouble.h"
#include "TelmoraCore/Domain/Money.h"
#include "TelmoraCore/Domain/RowReader.h"

#include <QJsonArray>
#include <QJsonObject>

namespace {

// Case and diacritics folded away, so "rattelse" finds "Rättelse" and "A12" finds "a12".
QString folded(const QString& text) {
    // Decomposing first splits "ä" into "a" plus a combining mark, which the loop can then drop.
    // Without this step the precomposed letter would pass through whole and "rattelse" would miss
    // "Rättelse".
    const QString decomposed = text.normalized(QString::NormalizationForm_D);
    QString result;
    result.reserve(decomposed.size());
    for (const QChar character : decomposed) {
        const QChar::Category category = character.category();
        if (category == QChar::Mark_NonSpacing || category == QChar::Mark_SpacingCombining ||
            category == QChar::Mark_Enclosing)
            continue;
        result.append(character);
    }
    return result.toCaseFolded();
}

// Cuts only spaces and tabs, so a line break at either end stays part of the text. " a12\t" gives
// start 1 and end 4, hence "a12"; an all-blank text stops with start equal to end and yields an
// empty string.
QString trimmedOfSpacesAndTabs(const QString& text) {
    qsizetype start = 0;
    qsizetype end = text.size();
    auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (start < end && blank(text[start]))
        ++start;
    while (end > start && blank(text[end - 1]))
        --end;
    return text.mid(start, end - start);
}

} // namespace

QString voucherNumberText(const QString& series, qint64 number) { return series + QString::number(number); }

VoucherKind voucherKind(const QString& sourceType, const std::optional<QString>& reversedByVoucherID) {
    if (sourceType == QLatin1String("reversal"))
        return VoucherKind::reversal;
    // Only the presence of the id counts, so a set but empty string also reads as reversed.
    return reversedByVoucherID ? VoucherKind::reversed : VoucherKind::normal;
}

VoucherListItem VoucherListItem::fromJson(const QJsonValue& json) {
    const RowReader row(json);
    VoucherListItem item;
    item.id = row.required<QString>(QStringLiteral("id"));
    item.voucherSeries = row.required<QString>(QStringLiteral("voucher_series"));
    item.voucherNumber = row.required<qint64>(QStringLiteral("voucher_number"));
    item.voucherDate = row.required<QString>(QStringLiteral("voucher_date"));
    item.description = row.withDefault<QString>(QStringLiteral("description"), QString());
    item.sourceType = row.required<QString>(QStringLiteral("source_type"));
    item.reversedByVoucherID = row.optional<QString>(QStringLiteral("reversed_by_voucher_id"));

    // A row read without its lines is still valid: missing or null leaves the total at 0.
    const QJsonValue lines = json.toObject().value(QStringLiteral("voucher_lines"));
    if (lines.isUndefined() || lines.isNull())
        return item;
    if (!lines.isArray())
        throw TelmoraError::decoding();
    double sum = 0;
    for (const QJsonValue& line : lines.toArray()) {
        const QJsonObject object = line.toObject();
        // A null debit passes and adds 0, but a missing key refuses the whole row rather than
        // understate its total.
        if (!line.isObject() || !object.contains(QStringLiteral("debit")))
            throw TelmoraError::decoding();
        sum += FlexibleDouble::fromJson(object.value(QStringLiteral("debit"))).value;
    }
    // Rounded once after the sum, so per-line rounding cannot pile up and binary noise (0.1 + 0.2
    // gives 0.30000000000000004) is removed.
    item.total = Money::round(sum);
    return item;
}

VoucherRecord VoucherRecord::fromJson(const QJsonValue& json) {
    const RowReader row(json);
    VoucherRecord record;
    record.id = row.required<QString>(QStringLiteral("id"));
    record.voucherSeries = row.required<QString>(QStringLiteral("voucher_series"));
    record.voucherNumber = row.required<qint64>(QStringLiteral("voucher_number"));
    record.voucherDate = row.required<QString>(QStringLiteral("voucher_date"));
    record.description = row.required<QString>(QStringLiteral("description"));
    record.sourceType = row.required<QString>(QStringLiteral("source_type"));
    // For a reversal this is the id of the voucher it reverses; LiveVoucherRepository::detail
    // follows it only for that source type.
    record.sourceID = row.optional<QString>(QStringLiteral("source_id"));
    record.reversedByVoucherID = row.optional<QString>(QStringLiteral("reversed_by_voucher_id"));
    return record;
}

VoucherRef VoucherRef::fromJson(const QJsonValue& json) {
    const RowReader row(json);
    return VoucherRef{row.required<QString>(QStringLiteral("id")), row.required<QString>(QStringLiteral("voucher_series")),
                      row.required<qint64>(QStringLiteral("voucher_number"))};
}

// A voucher without lines totals 0. The debit and credit sums are computed independently, so
// neither hides a difference from the other.
double VoucherDetail::totalDebit() const {
    double sum = 0;
    for (const VoucherDetailLine& line : lines)
        sum += line.debit;
    return Money::round(sum);
}

double VoucherDetail::totalCredit() const {
    double sum = 0;
    for (const VoucherDetailLine& line : lines)
        sum += line.credit;
    return Money::round(sum);
}

namespace VoucherPresentation {

QString sourceLabel(const QString& sourceType) {
    // Built once, on the first call. These labels are also searchable through matches, so changing
    // one changes what a query finds.
    static const QList<std::pair<QString, QString>> labels{
        {QStringLiteral("manual"), QStringLiteral("Manuell")},
        {QStringLiteral("bookkeeping_transaction"), QStringLiteral("Händelse")},
        {QStringLiteral("invoice"), QStringLiteral("Faktura")},
        {QStringLiteral("receipt"), QStringLiteral("Kvitto")},
        {QStringLiteral("import"), QStringLiteral("Import")},
        {QStringLiteral("system"), QStringLiteral("System")},
        {QStringLiteral("reversal"), QStringLiteral("Rättelse")},
    };
    for (const auto& [type, label] : labels)
        if (type == sourceType)
            return label;
    return QStringLiteral("Verifikation");
}

bool matches(const VoucherListItem& item, const QString& query) {
    const QString needle = trimmedOfSpacesAndTabs(query);
    // A blank query keeps every row, so clearing the search shows the full list again.
    if (needle.isEmpty())
        return true;
    // Joining in this order lets a query span neighbouring fields: "a12 2024-03-05" finds voucher
    // A12 of that date.
    const QString haystack = QStringList{item.numberText(), item.voucherDate, item.description,
                                         sourceLabel(item.sourceType),
                                         Money::formatCurrency(item.total, QStringLiteral("SEK"))}
                                 .join(QLatin1Char(' '));
    return folded(haystack).contains(folded(needle));
}

} // namespace VoucherPresentation
