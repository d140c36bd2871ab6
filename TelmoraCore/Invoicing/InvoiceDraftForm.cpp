/*
 * Turns invoice rows typed as text into numbers, live amounts and a validated draft that can be
 * stored. A form starts from forToday() or fromDetail(), the editor changes its texts, and input()
 * gives a row's numbers, preferring an untouched stored number to parsing the text again.
 * previewTotals() lets a missing number count as 0, while prepare() stops at the first rule that
 * fails. The PreparedInvoiceDraft that comes out already holds its rounded amounts, so
 * headerPayload() and lineRows() only lay them out as JSON.
 */
#include "TelmoraCore/Invoicing/InvoiceDraftForm.h"

#include "TelmoraCore/Domain/Money.h"
#include "TelmoraCore/Domain/NumberText.h"

#include <cmath>
#include <limits>

namespace {

QString trimSpaces(const QString& text) {
    return InvoiceMath::trimSpacesAndTabs(text);
}

// Keeps one unfinished field from turning the preview's sums into NaN, since NaN spreads through
// every addition.
double orZero(double value) {
    return std::isnan(value) ? 0 : value;
}

// The untouched new row: nothing typed but the starting quantity.
bool isBlank(const InvoiceLineForm& row) {
    // Spaces around the 1 do not matter, but a changed quantity alone makes the row count: with 2
    // typed and nothing else, prepare() keeps the row and holds it to the line rules.
    const QString quantity = trimSpaces(row.quantity);
    return trimSpaces(row.description).isEmpty() && trimSpaces(row.unitPrice).isEmpty() &&
           (quantity.isEmpty() || quantity == QLatin1String("1"));
}

} // namespace

namespace InvoiceNumberText {

double read(const QString& text) {
    const QString trimmed = trimSpaces(text);
    // Empty text and text that Money::parse gives no value for both end as NaN.
    // InvoiceMath::validate refuses NaN later, because comparisons such as NaN > 0 are false.
    if (trimmed.isEmpty())
        return std::numeric_limits<double>::quiet_NaN();
    return Money::parse(trimmed).value_or(std::numeric_limits<double>::quiet_NaN());
}

QString write(double value) {
    // A whole number in the 64-bit range is written without decimals, 2.0 as "2". The range is
    // tested before the cast, since casting a double that does not fit is undefined. NaN differs
    // from its own rounded value and so skips this branch.
    const double whole = std::round(value);
    if (value == whole && NumberText::fitsInt64(whole))
        return QString::number(static_cast<qint64>(whole));
    // The shortest digits that read back as the same double, 1.5 as "1,5". fromLine() fills the
    // fields with this text and keeps() compares against it, so both must go on using this one
    // function.
    return QString::number(value, 'g', QLocale::FloatingPointShortest).replace(QLatin1Char('.'), QLatin1Char(','));
}

} // namespace InvoiceNumberText

namespace {

// Decides by text, not by value. A stored 0.125 is shown as "0,125": with a space added it still
// counts as untouched, but "0,1250" does not and is parsed as typed. A new row has no stored
// number and gives false.
bool keeps(const QString& text, const std::optional<double>& stored) {
    return stored && trimSpaces(text) == InvoiceNumberText::write(*stored);
}

} // namespace

InvoiceLineForm InvoiceLineForm::fromLine(const InvoiceLine& line) {
    InvoiceLineForm row;
    row.description = line.description;
    row.quantity = InvoiceNumberText::write(line.quantity);
    row.unitPrice = InvoiceNumberText::write(line.unitPrice);
    // The exact doubles are kept beside their texts, so opening and saving a draft without edits
    // hands back the same numbers.
    row.storedQuantity = line.quantity;
    row.storedUnitPrice = line.unitPrice;
    // The rate and the supply type as stored, also where an earlier version let through one the
    // editor does not offer: the draft's VAT changes only as the owner changes them.
    row.vatRate = line.vatRate;
    row.supplyType = line.supplyType;
    return row;
}

const QList<double>& InvoiceLineForm::vatRates() {
    static const QList<double> rates{0.25, 0.12, 0.06, 0.0};
    return rates;
}

QList<double> InvoiceLineForm::vatRateChoices() const {
    // Works on a copy, so the shared list stays as it is. Rates are compared as exact doubles: a
    // row at 0.07 gets five choices with its own rate last, a row at 0.12 the usual four.
    QList<double> choices = vatRates();
    if (!choices.contains(vatRate))
        choices.append(vatRate);
    return choices;
}

bool InvoiceLineForm::keepsStoredQuantity() const { return keeps(quantity, storedQuantity); }

bool InvoiceLineForm::keepsStoredUnitPrice() const { return keeps(unitPrice, storedUnitPrice); }

// Quantity and price are decided separately, so retyping the price leaves the stored quantity in
// force. Nothing is validated here; an unreadable text travels on as NaN.
InvoiceLineInput InvoiceLineForm::input() const {
    return {description, keepsStoredQuantity() ? *storedQuantity : InvoiceNumberText::read(quantity),
            keepsStoredUnitPrice() ? *storedUnitPrice : InvoiceNumberText::read(unitPrice), vatRate, supplyType};
}

// Uses the same lineAmounts() as prepare(), so a row with valid numbers previews the amounts that
// will be stored.
InvoiceLineAmounts InvoiceLineForm::preview() const {
    const InvoiceLineInput numbers = input();
    return InvoiceMath::lineAmounts(orZero(numbers.quantity), orZero(numbers.unitPrice), vatRate);
}

JSONValue::Object PreparedInvoiceDraft::headerPayload() const {
    return {
        {QStringLiteral("customer_id"), customerID ? JSONValue::string(*customerID) : JSONValue::null()},
        {QStringLiteral("invoice_date"), JSONValue::string(invoiceDate)},
        {QStringLiteral("due_date"), JSONValue::string(dueDate)},
        {QStringLiteral("notes"), notes ? JSONValue::string(*notes) : JSONValue::null()},
        {QStringLiteral("subtotal"), JSONValue::number(totals.subtotal)},
        {QStringLiteral("vat_total"), JSONValue::number(totals.vatTotal)},
        {QStringLiteral("total"), JSONValue::number(totals.total)},
    };
}

// Needs the invoice's id, so the invoice must have one before its rows can be made. Line numbers
// follow the order of the list: the row at index 0 gets line_no 1.
QList<JSONValue::Object> PreparedInvoiceDraft::lineRows(const QString& invoiceID) const {
    QList<JSONValue::Object> rows;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const BuiltInvoiceLine& line = lines.at(i);
        rows.append({
            {QStringLiteral("invoice_id"), JSONValue::string(invoiceID)},
            {QStringLiteral("line_no"), JSONValue::integer(i + 1)},
            {QStringLiteral("description"), JSONValue::string(line.description)},
            {QStringLiteral("quantity"), JSONValue::number(line.quantity)},
            {QStringLiteral("unit_price"), JSONValue::number(line.unitPrice)},
            {QStringLiteral("vat_rate"), JSONValue::number(line.vatRate)},
            {QStringLiteral("supply_type"), JSONValue::string(toRaw(line.supplyType))},
            {QStringLiteral("net_amount"), JSONValue::number(line.netAmount)},
            {QStringLiteral("vat_amount"), JSONValue::number(line.vatAmount)},
            {QStringLiteral("total"), JSONValue::number(line.total)},
        });
    }
    return rows;
}

InvoiceDraftForm InvoiceDraftForm::forToday(const QString& today) {
    InvoiceDraftForm form;
    form.invoiceDate = today;
    // Relies on today being readable as a date; otherwise addDays() returns the text unchanged and
    // the due date equals the invoice date text.
    form.dueDate = InvoiceMath::addDays(today, InvoiceMath::defaultPaymentDays);
    form.lines = {InvoiceLineForm()};
    return form;
}

InvoiceDraftForm InvoiceDraftForm::fromDetail(const InvoiceDetail& detail) {
    InvoiceDraftForm form;
    form.customerID = detail.invoice.customerID;
    form.invoiceDate = detail.invoice.invoiceDate;
    // An invoice stored without a due date gets one counted from its own invoice date, not from
    // today.
    form.dueDate = detail.invoice.dueDate.value_or(
        InvoiceMath::addDays(detail.invoice.invoiceDate, InvoiceMath::defaultPaymentDays));
    form.notes = detail.invoice.notes.value_or(QString());
    for (const InvoiceLine& line : detail.lines)
        form.lines.append(InvoiceLineForm::fromLine(line));
    // The editor gets at least one row to type in, also for a stored draft without lines. Left
    // untouched, that row is blank to prepare() and is not stored.
    if (form.lines.isEmpty())
        form.lines = {InvoiceLineForm()};
    return form;
}

InvoiceTotals InvoiceDraftForm::previewTotals() const {
    QList<std::pair<double, double>> pairs;
    // Blank rows need no filter here: without a price their net and VAT are 0 and add nothing.
    for (const InvoiceLineForm& row : lines) {
        const InvoiceLineAmounts amounts = row.preview();
        pairs.append({amounts.netAmount, amounts.vatAmount});
    }
    return InvoiceMath::totals(pairs);
}

PreparedInvoiceDraft InvoiceDraftForm::prepare() const {
    if (invoiceDate.isEmpty())
        throw InvoiceError(QStringLiteral("Fakturadatum krävs"));
    if (dueDate.isEmpty())
        throw InvoiceError(QStringLiteral("Förfallodatum krävs"));
    // Compares the texts directly, which follows the calendar as long as both are in yyyy-MM-dd
    // form. Falling due on the invoice date itself is allowed.
    if (dueDate != invoiceDate && dueDate < invoiceDate)
        throw InvoiceError(QStringLiteral("Förfallodatum kan inte vara före fakturadatum"));

    // Blank rows are dropped before validation, so an untouched row at the end never causes a
    // refusal.
    QList<InvoiceLineForm> kept;
    for (const InvoiceLineForm& row : lines) {
        if (!isBlank(row))
            kept.append(row);
    }
    if (kept.isEmpty())
        throw InvoiceError(QStringLiteral("Lägg till minst en rad med beskrivning"));

    QList<BuiltInvoiceLine> built;
    for (qsizetype i = 0; i < kept.size(); ++i) {
        const InvoiceLineInput input = kept.at(i).input();
        try {
            // A price that is no amount as typed says why, before the line's own rules.
            const Money::Reading price = Money::read(kept.at(i).unitPrice);
            // All three conditions must hold: no amount was read, the reading has a text for why,
            // and the price is not an untouched stored one. The throw lands in the catch below, so
            // this refusal gets its row number like the others.
            if (const auto refusal = Money::failureMessage(price.failure);
                !price.amount && refusal && !kept.at(i).keepsStoredUnitPrice())
                throw InvoiceError(*refusal);
            InvoiceMath::validate(input);
        } catch (const InvoiceError& error) {
            // With a single row the text goes out as it is. With more, the row is named: a failure
            // at i = 1 starts with "Rad 2: ". The number counts kept rows and so matches the
            // line_no that lineRows() writes.
            if (kept.size() < 2)
                throw;
            throw InvoiceError(QStringLiteral("Rad ") + QString::number(i + 1) + QStringLiteral(": ") + error.message());
        }
        const InvoiceLineAmounts amounts = InvoiceMath::lineAmounts(input.quantity, input.unitPrice, input.vatRate);
        built.append({input.description.trimmed(), input.quantity, input.unitPrice, input.vatRate, input.supplyType,
                      amounts.netAmount, amounts.vatAmount, amounts.total});
    }

    // Notes of nothing but whitespace become no value, which headerPayload() sends as null.
    const QString trimmedNotes = notes.trimmed();
    PreparedInvoiceDraft draft;
    draft.customerID = customerID;
    draft.invoiceDate = invoiceDate;
    draft.dueDate = dueDate;
    draft.notes = trimmedNotes.isEmpty() ? std::nullopt : std::optional<QString>(trimmedNotes);
    draft.lines = built;
    // Summed from the rounded line amounts in built, so the header's totals agree with the rows
    // stored beside it.
    draft.totals = InvoiceMath::totals(built);
    return draft;
}
