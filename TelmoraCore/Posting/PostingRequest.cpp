/*
 * Builds the request for one bookkeeping event, checks its voucher lines, converts it to the
 * parameters of a server call and reads the resulting ids out of the answer. Data runs from the
 * form input and the preview through make, may be completed by the caller with optional links, and
 * leaves through rpcParameters. Neither make nor rpcParameters runs validateLines, so the caller
 * has to run it before sending.
 */
#include "TelmoraCore/Posting/PostingRequest.h"

#include "TelmoraCore/Domain/TelmoraError.h"
#include "TelmoraCore/Posting/ManualLines.h"

#include <cmath>

// Event details come from the form input, while the VAT profile and both account ids come from the
// preview. The category id travels as the transaction type.
PostingRequest PostingRequest::make(const PreparedPosting& prepared, const PrepareInput& input,
                                    const std::optional<AdvancedPostingPlan>& plan) {
    PostingRequest request;
    request.businessID = input.businessID;
    request.date = input.date;
    request.description = input.description;
    request.direction = input.direction;
    request.counterpartyName = input.counterpartyName;
    request.counterpartyCountry = input.counterpartyCountry;
    request.transactionType = input.categoryID;
    request.vatProfileID = prepared.vatProfileID;
    request.categoryAccountID = prepared.categoryAccountID;
    request.paymentAccountID = prepared.settlementAccountID;
    // Lines and amounts switch together, so the totals belong to the lines they are sent with. The
    // profile and account ids stay those of the preview even when a plan is given.
    if (plan) {
        request.lines = plan->lines;
        request.grossAmount = plan->grossAmount;
        request.netAmount = plan->netAmount;
        request.vatAmount = plan->vatAmount;
    } else {
        request.lines = prepared.draftLines;
        request.grossAmount = prepared.grossAmount;
        request.netAmount = prepared.netAmount;
        request.vatAmount = prepared.vatAmount;
    }
    request.currency = QStringLiteral("SEK");
    request.exchangeRate = 1.0;
    return request;
}

// Stops at the first fault by throwing, with the same text as message and localized message. The
// balance is compared last, once each line has passed on its own.
void PostingRequest::validateLines() const {
    auto fail = [](const QString& message) { throw AccountingError(message, message); };
    if (lines.size() < 2)
        fail(ManualLines::minimumLinesMessage);
    for (qsizetype index = 0; index < lines.size(); ++index) {
        const DraftVoucherLine& line = lines[index];
        const QString label = ManualLines::lineLabel(static_cast<int>(index));
        if (line.accountID.trimmed().isEmpty())
            fail(label + QStringLiteral("kontot finns inte i kontoplanen"));
        // Has to come before the comparisons: NaN answers false to <, > and ==, so it would slip
        // past the three amount checks below.
        if (!std::isfinite(line.debit) || !std::isfinite(line.credit))
            fail(label + QStringLiteral("ogiltigt belopp"));
        if (line.debit < 0 || line.credit < 0)
            fail(label + QStringLiteral("belopp kan inte vara negativa"));
        if (line.debit > 0 && line.credit > 0)
            fail(label + QStringLiteral("ange antingen debet eller kredit"));
        // With negatives and two-sided lines already rejected, this leaves exactly one positive
        // side: 100/0 passes, 100/100 and 0/0 do not.
        if (line.debit == 0 && line.credit == 0)
            fail(label + QStringLiteral("raden saknar belopp"));
    }
    const BalanceState totals = ManualLines::balance(lines);
    if (!totals.balanced)
        fail(ManualLines::imbalanceMessage(totals.debit, totals.credit));
}

JSONValue::Object PostingRequest::rpcParameters() const {
    JSONValue::Array lineObjects;
    lineObjects.reserve(lines.size());
    for (const DraftVoucherLine& line : lines)
        lineObjects.append(line.rpcObject());

    // These keys are present even when their text is empty, unlike the optional ones added below.
    // customerID gets no key in either group.
    JSONValue::Object parameters{
        {QStringLiteral("_business_id"), JSONValue::string(businessID)},
        {QStringLiteral("_date"), JSONValue::string(date)},
        {QStringLiteral("_description"), JSONValue::string(description)},
        {QStringLiteral("_lines"), JSONValue::array(lineObjects)},
        {QStringLiteral("_direction"), JSONValue::string(toRaw(direction))},
        {QStringLiteral("_gross"), JSONValue::number(grossAmount)},
        {QStringLiteral("_net"), JSONValue::number(netAmount)},
        {QStringLiteral("_vat"), JSONValue::number(vatAmount)},
        {QStringLiteral("_vat_profile_id"), JSONValue::string(vatProfileID)},
        {QStringLiteral("_payment_account_id"), JSONValue::string(paymentAccountID)},
        {QStringLiteral("_category_account_id"), JSONValue::string(categoryAccountID)},
        {QStringLiteral("_transaction_type"), JSONValue::string(transactionType)},
        {QStringLiteral("_currency"), JSONValue::string(currency)},
        {QStringLiteral("_exchange_rate"), JSONValue::number(exchangeRate)},
    };
    auto addPresent = [&parameters](const char* key, const std::optional<QString>& value) {
        if (value && !value->isEmpty())
            parameters.insert(QString::fromLatin1(key), JSONValue::string(*value));
    };
    addPresent("_counterparty_name", counterpartyName);
    addPresent("_counterparty_country", counterpartyCountry);
    addPresent("_receipt_id", receiptID);
    addPresent("_recurring_transaction_id", recurringTransactionID);
    addPresent("_recurring_execution_date", recurringExecutionDate);
    addPresent("_client_request_id", clientRequestID);
    return parameters;
}

// A missing key reads as an undefined value, so the isString tests reject it along with null and
// numbers. An empty string passes. The two remaining fields are not read from the answer and start
// out unset.
PostingReceipt PostingReceipt::fromJson(const QJsonValue& json) {
    if (!json.isObject())
        throw TelmoraError::decoding();
    const QJsonObject object = json.toObject();
    const QJsonValue transaction = object.value(QLatin1String("transaction_id"));
    const QJsonValue voucher = object.value(QLatin1String("voucher_id"));
    if (!transaction.isString() || !voucher.isString())
        throw TelmoraError::decoding();
    return PostingReceipt{transaction.toString(), voucher.toString(), std::nullopt, std::nullopt};
}

// Writes the two ids only, so linkWarning and voucherNumberText are lost in a round trip through
// fromJson.
QJsonObject PostingReceipt::toJson() const {
    return QJsonObject{{QStringLiteral("transaction_id"), transactionID},
                       {QStringLiteral("voucher_id"), voucherID}};
}
