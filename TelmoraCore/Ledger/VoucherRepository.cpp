/*
 * Reads vouchers over PostgREST and asks the server to reverse one. The detail loads the voucher
 * row first, because its source and reversal ids decide what else to fetch, then starts six reads
 * together and merges their answers into one VoucherDetail. The voucher and its lines must load or
 * the call fails; the linked vouchers, event, receipt and invoice are left empty when their reads
 * fail.
 */
#include "TelmoraCore/Ledger/VoucherRepository.h"

#include "TelmoraCore/Domain/FlexibleDouble.h"
#include "TelmoraCore/Domain/L10n.h"
#include "TelmoraCore/Domain/RowReader.h"

#include <QJsonObject>

#include <exception>

namespace {

const QString vouchersTable = QStringLiteral("vouchers");

// Checks for the key itself because a missing amount and a null one differ: the first throws, the
// second reads as 0.
double requiredAmount(const QJsonValue& row, const QString& key) {
    const QJsonObject object = row.toObject();
    if (!object.contains(key))
        throw TelmoraError::decoding();
    return FlexibleDouble::fromJson(object.value(key)).value;
}

// The first row of a one-row read, or none when there is none or the read failed in any way:
// the documents a voucher came from only decorate its detail.
template <class Row>
QCoro::Task<std::optional<Row>> firstRowOrNone(SupabaseRESTClient rest, QString table, QString columns,
                                               QString voucherID) {
    // The arguments are taken by value so that the coroutine frame owns them across the await; the
    // caller's temporary strings are gone by then.
    try {
        QList<PostgRESTFilter> filters{PostgRESTFilter::eq(QStringLiteral("voucher_id"), voucherID)};
        // No order is given, so if several rows carry this voucher id, which one comes back is up
        // to the server.
        const auto result = co_await rest.select<Row>(table, columns, std::move(filters), std::nullopt, 1);
        if (result.rows.isEmpty())
            co_return std::nullopt;
        std::optional<Row> first(result.rows.first());
        co_return first;
    } catch (...) {
        co_return std::nullopt;
    }
}

// Unlike firstRowOrNone this lets failures through, since a detail without its lines would be
// wrong rather than just plainer. The server sorts by line number and the order is kept from there
// on.
QCoro::Task<QList<LiveVoucherRepository::LineRow>> lineRows(SupabaseRESTClient rest, QString voucherID) {
    QList<PostgRESTFilter> filters{PostgRESTFilter::eq(QStringLiteral("voucher_id"), voucherID)};
    const auto result = co_await rest.select<LiveVoucherRepository::LineRow>(
        QStringLiteral("voucher_lines"), LiveVoucherRepository::lineColumns, std::move(filters),
        QStringLiteral("line_no"));
    co_return QList<LiveVoucherRepository::LineRow>(result.rows);
}

} // namespace

LiveVoucherRepository::LineRow LiveVoucherRepository::LineRow::fromJson(const QJsonValue& json) {
    const RowReader row(json);
    LineRow line;
    line.id = row.required<QString>(QStringLiteral("id"));
    line.lineNo = row.required<qint64>(QStringLiteral("line_no"));
    line.debit = requiredAmount(json, QStringLiteral("debit"));
    line.credit = requiredAmount(json, QStringLiteral("credit"));
    line.description = row.optional<QString>(QStringLiteral("description"));
    const QJsonValue account = json.toObject().value(QStringLiteral("accounts"));
    // A line may lack an account, and detailLine then fills in placeholders; an embed that is
    // present but not an object is refused.
    if (!account.isUndefined() && !account.isNull()) {
        if (!account.isObject())
            throw TelmoraError::decoding();
        const RowReader embedded(account);
        line.accounts = Account{embedded.required<QString>(QStringLiteral("account_number")),
                                embedded.required<QString>(QStringLiteral("name"))};
    }
    return line;
}

// Flattens the embedded account into the line. A line without an account is kept, so its amounts
// still count in the detail's totals.
VoucherDetailLine LiveVoucherRepository::LineRow::detailLine() const {
    return VoucherDetailLine{id,
                             lineNo,
                             debit,
                             credit,
                             description,
                             accounts ? accounts->accountNumber : QStringLiteral("?"),
                             accounts ? accounts->name : QStringLiteral("Okänt konto")};
}

LiveVoucherRepository::TransactionRow LiveVoucherRepository::TransactionRow::fromJson(const QJsonValue& json) {
    const RowReader row(json);
    return TransactionRow{row.optional<QString>(QStringLiteral("counterparty_name")),
                          row.optional<QString>(QStringLiteral("transaction_type"))};
}

LiveVoucherRepository::ReceiptRow LiveVoucherRepository::ReceiptRow::fromJson(const QJsonValue& json) {
    const RowReader row(json);
    return ReceiptRow{row.optional<QString>(QStringLiteral("supplier_name")),
                      row.optional<QString>(QStringLiteral("file_name"))};
}

// The supplier name wins over the file name. Only presence is tested, so an empty supplier name is
// returned as it is. The fixed label is for a receipt row with neither name; with no row at all,
// detail leaves receiptName unset.
QString LiveVoucherRepository::ReceiptRow::displayName() const {
    if (supplierName)
        return *supplierName;
    if (fileName)
        return *fileName;
    return QStringLiteral("Kvitto");
}

// A null number throws here, but firstRowOrNone turns that into no invoice, so the detail still
// opens.
LiveVoucherRepository::InvoiceRow LiveVoucherRepository::InvoiceRow::fromJson(const QJsonValue& json) {
    return InvoiceRow{RowReader(json).required<qint64>(QStringLiteral("invoice_number"))};
}

LiveVoucherRepository::LiveVoucherRepository(SupabaseRESTClient rest) : m_rest(std::move(rest)) {}

QCoro::Task<QList<VoucherListItem>> LiveVoucherRepository::list(QString businessID, qint64 limit) {
    // The local copy lives in the coroutine frame, so the suspended read uses it and not the
    // member of a repository that may be gone.
    const SupabaseRESTClient rest = m_rest;
    QList<PostgRESTFilter> filters{PostgRESTFilter::eq(QStringLiteral("business_id"), businessID)};
    const auto result =
        co_await rest.select<VoucherListItem>(vouchersTable, listColumns, std::move(filters), listOrder, limit);
    co_return QList<VoucherListItem>(result.rows);
}

QCoro::Task<std::optional<VoucherRef>> LiveVoucherRepository::fetchReference(SupabaseRESTClient rest,
                                                                              std::optional<QString> id) {
    // Without an id no request is sent, so an ordinary voucher costs nothing for its two reversal
    // links.
    if (!id)
        co_return std::nullopt;
    try {
        QList<PostgRESTFilter> filters{PostgRESTFilter::eq(QStringLiteral("id"), *id)};
        const auto result =
            co_await rest.select<VoucherRef>(vouchersTable, referenceColumns, std::move(filters), std::nullopt, 1);
        if (result.rows.isEmpty())
            co_return std::nullopt;
        std::optional<VoucherRef> first(result.rows.first());
        co_return first;
    } catch (...) {
        // A failed read looks the same as no link. VoucherDetail::canReverse therefore relies on
        // the voucher's own reversedByVoucherID, not on this reference.
        co_return std::nullopt;
    }
}

QCoro::Task<VoucherDetail> LiveVoucherRepository::detail(QString businessID, QString voucherID) {
    const SupabaseRESTClient rest = m_rest;
    // Both filters must match, so an id that belongs to another business ends as not found below.
    QList<PostgRESTFilter> filters{PostgRESTFilter::eq(QStringLiteral("business_id"), businessID),
                                   PostgRESTFilter::eq(QStringLiteral("id"), voucherID)};
    const auto found =
        co_await rest.select<VoucherRecord>(vouchersTable, QStringLiteral("*"), std::move(filters), std::nullopt, 1);
    if (found.rows.isEmpty())
        throw TelmoraError::posting(L10n::string(QStringLiteral("vouchers.notFound"), QStringLiteral("Vouchers")));
    VoucherDetail detail;
    detail.voucher = found.rows.first();
    const VoucherRecord& voucher = detail.voucher;

    // The six reads go out together (tasks start running when made) and are all awaited
    // before this returns or fails.
    const std::optional<QString> reversedID =
        voucher.sourceType == QLatin1String("reversal") ? voucher.sourceID : std::nullopt;
    auto lines = lineRows(rest, voucherID);
    // A source id names a voucher only when the source type is "reversal"; for other types
    // reversedID is none and this task finishes without a request.
    auto reverses = fetchReference(rest, reversedID);
    auto reversedBy = fetchReference(rest, voucher.reversedByVoucherID);
    auto event = firstRowOrNone<TransactionRow>(rest, QStringLiteral("bookkeeping_transactions"),
                                                QStringLiteral("counterparty_name, transaction_type"), voucherID);
    auto receipt = firstRowOrNone<ReceiptRow>(rest, QStringLiteral("kvitton"), QStringLiteral("supplier_name, file_name"),
                                              voucherID);
    auto invoice =
        firstRowOrNone<InvoiceRow>(rest, QStringLiteral("invoices"), QStringLiteral("invoice_number"), voucherID);

    QList<LineRow> rows;
    // The failure is stored because C++ forbids co_await inside a catch handler, and throwing here
    // would leave the other five started reads without anyone awaiting them.
    std::exception_ptr linesFailure;
    try {
        rows = co_await std::move(lines);
    } catch (...) {
        linesFailure = std::current_exception();
    }
    // The order of these awaits does not affect the result, as all the reads are already running,
    // and a failed one arrives as none instead of throwing.
    const std::optional<TransactionRow> eventRow = co_await std::move(event);
    const std::optional<ReceiptRow> receiptRow = co_await std::move(receipt);
    detail.reverses = co_await std::move(reverses);
    detail.reversedBy = co_await std::move(reversedBy);
    const std::optional<InvoiceRow> invoiceRow = co_await std::move(invoice);
    // Rethrown only now that every read has finished, and before any line is added, so the caller
    // gets the error and never a detail whose totals are 0.
    if (linesFailure)
        std::rethrow_exception(linesFailure);

    for (const LineRow& row : rows)
        detail.lines.append(row.detailLine());
    // Without an event row both fields stay unset; with one, either may still be unset, since both
    // columns are optional.
    if (eventRow) {
        detail.counterpartyName = eventRow->counterpartyName;
        detail.transactionType = eventRow->transactionType;
    }
    if (receiptRow)
        detail.receiptName = receiptRow->displayName();
    if (invoiceRow)
        detail.invoiceNumber = invoiceRow->invoiceNumber;
    co_return detail;
}

QCoro::Task<QString> LiveVoucherRepository::reverse(QString voucherID, QString reversalDate,
                                                    std::optional<QString> reason, QString requestKey) {
    const SupabaseRESTClient rest = m_rest;
    JSONValue::Object params{{QStringLiteral("_voucher_id"), JSONValue::string(voucherID)},
                             {QStringLiteral("_reversal_date"), JSONValue::string(reversalDate)}};
    // An empty reason is treated like none and the parameter is left out; one made only of spaces
    // is still sent.
    if (reason && !reason->isEmpty())
        params.insert(QStringLiteral("_reason"), JSONValue::string(*reason));
    // The key is passed on as the caller gave it and none is made up here, so using the same key
    // again for a repeated attempt is up to the caller.
    if (!requestKey.isEmpty())
        params.insert(QStringLiteral("_client_request_id"), JSONValue::string(requestKey));
    // Errors from the call reach the caller unchanged, and nothing here tries again.
    co_return co_await rest.rpc<QString>(QStringLiteral("reverse_voucher"), std::move(params));
}
