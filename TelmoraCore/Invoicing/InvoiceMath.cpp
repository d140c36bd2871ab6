/*
 * Computes invoice amounts in kronor and öre, checks line rules, and builds the texts for dates,
 * numbers and rates that forms and the PDF share. Amounts flow one way: lineAmounts() rounds a
 * line, totals() and vatGroups() add up those rounded figures, and VAT is not worked out again
 * from a sum. The functions keep no state between calls. Rule failures leave as InvoiceError,
 * while unreadable dates and rates give a fallback text.
 */
#include "TelmoraCore/Invoicing/InvoiceMath.h"

#include "TelmoraCore/Domain/Money.h"
#include "TelmoraCore/Domain/NumberText.h"
#include "TelmoraCore/Domain/TelmoraDate.h"

#include <QMap>
#include <algorithm>
#include <cmath>

namespace InvoiceMath {

QString trimSpacesAndTabs(const QString& text) {
    // The category covers the no-break space as well as the ordinary one. Line breaks belong to
    // other categories and therefore stop the trimming.
    auto blank = [](QChar ch) { return ch == QLatin1Char('\t') || ch.category() == QChar::Separator_Space; };
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && blank(text.at(start)))
        ++start;
    // Stops at start, so a text of blanks only gives an empty result.
    while (end > start && blank(text.at(end - 1)))
        --end;
    return text.mid(start, end - start);
}

namespace {

// The VAT of a net at a rate, rounded to öre with half an öre away from zero, as the server
// checks it at the send. Worked out in whole öre and ten-thousandths of the rate: as doubles,
// 8,54 kr at 25 % is 2,13499… rather than 2,135 and would round down. A rate finer than that,
// or a net beyond the ledger's amounts, takes the doubles' product.
double vatOf(double net, double rate) {
    const double cents = std::round(net * 100);
    const double units = std::round(rate * 10000);
    // The limits keep the integer product below 1e18, which fits a long long. The last test
    // catches rates with more than four decimals, such as 0.12345, whose scaled value 1234.5 is
    // not whole.
    if (!std::isfinite(cents) || !std::isfinite(units) || std::abs(cents) >= 1e14 || units < 0 || units > 10000 ||
        std::abs(rate * 10000 - units) > 1e-6)
        return Money::round(net * rate);
    // Works on the absolute amount and restores the sign afterwards, so a negative net rounds away
    // from zero like a positive one. For 8.54 at 0.25: 854 * 2500 = 2135000, plus 5000 is 2140000,
    // divided by 10000 is 214, so 2.14.
    const long long product = static_cast<long long>(std::abs(cents)) * static_cast<long long>(units);
    const double vatCents = static_cast<double>((product + 5000) / 10000);
    return (cents < 0 ? -vatCents : vatCents) / 100;
}

} // namespace

// VAT is taken from the rounded net, not from the raw product. 2 at 49.95 gives net 99.90, VAT
// 24.98 (24.975 rounded up) and total 124.88.
InvoiceLineAmounts lineAmounts(double quantity, double unitPrice, double vatRate) {
    const double net = Money::round(quantity * unitPrice);
    const double vat = vatOf(net, vatRate);
    return {net, vat, Money::round(net + vat)};
}

// Adds the VAT already rounded per line. Three lines of 0.02 at 25 % carry 0.01 VAT each, so the
// VAT total is 0.03, although 25 % of the 0.06 subtotal would round to 0.02. The total is built
// from the two rounded sums, so the three printed figures add up.
InvoiceTotals totals(const QList<std::pair<double, double>>& lines) {
    double net = 0;
    double vat = 0;
    for (const auto& [lineNet, lineVat] : lines) {
        net += lineNet;
        vat += lineVat;
    }
    const double subtotal = Money::round(net);
    const double vatTotal = Money::round(vat);
    return {subtotal, vatTotal, Money::round(subtotal + vatTotal)};
}

InvoiceTotals totals(const QList<BuiltInvoiceLine>& lines) {
    QList<std::pair<double, double>> pairs;
    for (const BuiltInvoiceLine& line : lines)
        pairs.append({line.netAmount, line.vatAmount});
    return totals(pairs);
}

InvoiceTotals totals(const QList<InvoiceLine>& lines) {
    QList<std::pair<double, double>> pairs;
    for (const InvoiceLine& line : lines)
        pairs.append({line.netAmount, line.vatAmount});
    return totals(pairs);
}

QList<InvoiceVatGroup> vatGroups(const QList<VatTriple>& lines) {
    QList<InvoiceVatGroup> groups;
    for (const VatTriple& line : lines) {
        // Rates are matched as exact doubles. Lines at 0.12, 0.25 and 0.12 give two groups: after
        // the sort 0.25 with one line comes first, then 0.12 with two.
        auto found = std::find_if(groups.begin(), groups.end(),
                                  [&](const InvoiceVatGroup& group) { return group.vatRate == line.vatRate; });
        if (found == groups.end()) {
            groups.append({line.vatRate, line.netAmount, line.vatAmount, 1});
            continue;
        }
        // Rounded after each addition, so the error of adding doubles does not build up over many
        // lines.
        found->netAmount = Money::round(found->netAmount + line.netAmount);
        found->vatAmount = Money::round(found->vatAmount + line.vatAmount);
        ++found->lineCount;
    }
    std::stable_sort(groups.begin(), groups.end(),
                     [](const InvoiceVatGroup& a, const InvoiceVatGroup& b) { return a.vatRate > b.vatRate; });
    return groups;
}

void validate(const InvoiceLineInput& line) {
    if (line.description.trimmed().isEmpty())
        throw InvoiceError(QStringLiteral("Beskrivning saknas"));
    // The tests are written as negations so that NaN fails them too; as quantity <= 0, an
    // unreadable number would pass. A price of 0 is allowed, a quantity of 0 is not.
    if (!(line.quantity > 0))
        throw InvoiceError(QStringLiteral("Antal måste vara större än 0"));
    if (!(line.unitPrice >= 0))
        throw InvoiceError(QStringLiteral("Pris får inte vara negativt"));
    if (!(line.vatRate >= 0 && line.vatRate <= 1))
        throw InvoiceError(QStringLiteral("Momsgrad måste vara mellan 0 och 1"));
}

// The date is only checked for being there, not for being readable. Unlike
// InvoiceDraftForm::prepare(), the refusal does not name the failing line.
void validateForSending(const QString& invoiceDate, const QList<InvoiceLineInput>& lines) {
    if (trimSpacesAndTabs(invoiceDate).isEmpty())
        throw InvoiceError(QStringLiteral("Fakturadatum saknas"));
    if (lines.isEmpty())
        throw InvoiceError(QStringLiteral("Fakturan måste ha minst en rad"));
    for (const InvoiceLineInput& line : lines)
        validate(line);
}

QList<BuiltInvoiceLine> build(const QList<InvoiceLineInput>& inputs) {
    QList<BuiltInvoiceLine> built;
    for (const InvoiceLineInput& input : inputs) {
        // The first bad line throws and the lines already built are discarded, so the caller gets
        // either all lines or none.
        validate(input);
        const InvoiceLineAmounts amounts = lineAmounts(input.quantity, input.unitPrice, input.vatRate);
        built.append({input.description.trimmed(), input.quantity, input.unitPrice, input.vatRate, input.supplyType,
                      amounts.netAmount, amounts.vatAmount, amounts.total});
    }
    return built;
}

QString addDays(const QString& date, int days) {
    const auto day = TelmoraDate::calendarDate(date);
    if (!day)
        return date;
    // A sum outside the range of QDate is invalid, and the starting day is returned instead. A
    // date that could be read always comes back in yyyy-MM-dd form.
    const QDate moved = day->addDays(days);
    return (moved.isValid() ? moved : *day).toString(QStringLiteral("yyyy-MM-dd"));
}

QString pdfStoragePath(const QString& userID, qint64 invoiceNumber) {
    // The number is not padded here, unlike in pdfFileName(): invoice 7 is stored as 7.pdf but
    // named faktura-0007.pdf. Storing and fetching must use the same form to find the file.
    return userID + QStringLiteral("/invoices/") + QString::number(invoiceNumber) + QStringLiteral(".pdf");
}

QString formatNumber(qint64 invoiceNumber) {
    // Padding never shortens: 7 becomes "0007" and 12345 stays "12345".
    return QString::number(invoiceNumber).rightJustified(4, QLatin1Char('0'));
}

QString pdfFileName(qint64 invoiceNumber) {
    return QStringLiteral("faktura-") + formatNumber(invoiceNumber) + QStringLiteral(".pdf");
}

QString formatVatRate(double rate) {
    // To a ten-thousandth of a percent, which drops the double's noise (0.07 * 100).
    const double scaled = std::round(rate * 1000000);
    // Validated rates lie in 0...1; anything not a number shows a dash.
    if (!NumberText::fitsInt64(scaled))
        return QStringLiteral("– %");
    // A rate stored outside the usual ones is written as it is, never rounded to another rate.
    QString text = QString::number(scaled / 10000, 'f', 4);
    // Four decimals are always written, so the loop meets the point before any zero of the whole
    // part. 0.125 goes from "12.5000" to "12,5 %", and 0.1 from "10.0000" over "10." to "10 %".
    while (text.endsWith(QLatin1Char('0')))
        text.chop(1);
    if (text.endsWith(QLatin1Char('.')))
        text.chop(1);
    return text.replace(QLatin1Char('.'), QLatin1Char(',')) + QStringLiteral(" %");
}

InvoiceDisplayStatus effectiveStatus(InvoiceStatus status, const std::optional<QString>& dueDate,
                                     const QString& today) {
    // Fills a temporary Invoice with just the two fields and asks displayStatus(), so the rule for
    // the shown status stays in one place.
    Invoice invoice;
    invoice.status = status;
    invoice.dueDate = dueDate;
    return invoice.displayStatus(today);
}

// These four go by the stored status, not by the display status that effectiveStatus() works out
// from the due date.
bool canEdit(InvoiceStatus status) { return status == InvoiceStatus::draft; }
bool canSend(InvoiceStatus status) { return status == InvoiceStatus::draft; }
bool canDelete(InvoiceStatus status) { return status == InvoiceStatus::draft; }
bool canMarkPaid(InvoiceStatus status) { return status == InvoiceStatus::sent; }

} // namespace InvoiceMath
