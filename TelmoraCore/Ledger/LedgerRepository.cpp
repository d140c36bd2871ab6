#include "TelmoraCore/Ledger/LedgerRepository.h"

#include "TelmoraCore/Domain/BookkeepingNotifications.h"
#include "TelmoraCore/Domain/FlexibleDouble.h"
#include "TelmoraCore/Domain/RowReader.h"

#include <coroutine>
#include <vector>

namespace {

const QString voucherLinesTable = QStringLiteral("voucher_lines");

// An amount whose key must be there; null reads as 0, a number or numeric text as itself.
double requiredAmount(const QJsonValue& row, const QString& key) {
    const QJsonObject object = row.toObject();
    if (!object.contains(key))
        throw TelmoraError::decoding();
    return FlexibleDouble::fromJson(object.value(key)).value;
}

// An embedded resource must be a JSON object; RowReader refuses anything else.
QJsonValue embedded(const QJsonValue& row, const QString& key) {
    const QJsonValue value = row.toObject().value(key);
    if (!value.isObject())
        throw TelmoraError::decoding();
    return value;
}

// The business's lines of vouchers dated within the range. The voucher embed is an inner
// join, so the date filters drop lines of other days instead of only emptying their embed.
QList<PostgRESTFilter> lineFilters(const QString& businessID, const QString& from, const QString& to) {
    return {PostgRESTFilter::eq(QStringLiteral("business_id"), businessID),
            PostgRESTFilter::gte(QStringLiteral("vouchers.voucher_date"), from),
            PostgRESTFilter::lte(QStringLiteral("vouchers.voucher_date"), to)};
}

} // namespace

LiveLedgerRepository::LedgerRow LiveLedgerRepository::LedgerRow::fromJson(const QJsonValue& json) {
    const RowReader row(json);
    LedgerRow line;
    line.id = row.required<QString>(QStringLiteral("id"));
    line.accountID = row.required<QString>(QStringLiteral("account_id"));
    line.voucherID = row.required<QString>(QStringLiteral("voucher_id"));
    line.debit = requiredAmount(json, QStringLiteral("debit"));
    line.credit = requiredAmount(json, QStringLiteral("credit"));

    const RowReader account(embedded(json, QStringLiteral("accounts")));
    line.accounts.accountNumber = account.required<QString>(QStringLiteral("account_number"));
    line.accounts.name = account.required<QString>(QStringLiteral("name"));
    line.accounts.accountType = account.required<AccountType>(QStringLiteral("account_type"));

    const RowReader voucher(embedded(json, QStringLiteral("vouchers")));
    line.vouchers.voucherDate = voucher.required<QString>(QStringLiteral("voucher_date"));
    return line;
}

LedgerLine LiveLedgerRepository::LedgerRow::ledgerLine() const {
    return LedgerLine{voucherID,           vouchers.voucherDate, id,    accountID, accounts.accountNumber,
                      accounts.name,       accounts.accountType, debit, credit};
}

LiveLedgerRepository::VatRow LiveLedgerRepository::VatRow::fromJson(const QJsonValue& json) {
    const RowReader row(json);
    VatRow line;
    line.id = row.required<QString>(QStringLiteral("id"));
    line.accountID = row.required<QString>(QStringLiteral("account_id"));
    line.voucherID = row.required<QString>(QStringLiteral("voucher_id"));
    line.debit = requiredAmount(json, QStringLiteral("debit"));
    line.credit = requiredAmount(json, QStringLiteral("credit"));
    line.vatAmount = requiredAmount(json, QStringLiteral("vat_amount"));
    line.vatProfileID = row.optional<QString>(QStringLiteral("vat_profile_id"));

    const RowReader voucher(embedded(json, QStringLiteral("vouchers")));
    line.vouchers.voucherDate = voucher.required<QString>(QStringLiteral("voucher_date"));
    line.vouchers.voucherNumber = voucher.optional<qint64>(QStringLiteral("voucher_number"));
    return line;
}

ReportableLine LiveLedgerRepository::VatRow::reportableLine() const {
    return ReportableLine{voucherID, vouchers.voucherDate, vouchers.voucherNumber, id,          accountID,
                          debit,     credit,               vatAmount,              vatProfileID};
}

// One sum read under way; the calls that join it wait here and take its answer.
struct LiveLedgerRepository::SumsRead {
    QList<LedgerSum> sums;
    std::exception_ptr failure;
    bool done = false;
    std::vector<std::coroutine_handle<>> waiting;

    struct Awaiter {
        SumsRead* read;
        bool await_ready() const noexcept { return read->done; }
        void await_suspend(std::coroutine_handle<> handle) { read->waiting.push_back(handle); }
        void await_resume() const noexcept {}
    };

    QList<LedgerSum> answer() const {
        if (failure)
            std::rethrow_exception(failure);
        return sums;
    }
};

LiveLedgerRepository::LiveLedgerRepository(SupabaseRESTClient rest)
    : m_rest(std::move(rest)), m_sumsReads(std::make_shared<SumsReads>()) {}

QCoro::Task<QList<LedgerLine>> LiveLedgerRepository::ledgerLines(QString businessID, QString from, QString to) {
    const SupabaseRESTClient rest = m_rest;
    const auto result = co_await rest.select<LedgerRow>(voucherLinesTable, ledgerLineColumns,
                                                        lineFilters(businessID, from, to));
    QList<LedgerLine> lines;
    lines.reserve(result.rows.size());
    for (const LedgerRow& row : result.rows)
        lines.append(row.ledgerLine());
    co_return lines;
}

QCoro::Task<QList<ReportableLine>> LiveLedgerRepository::vatLines(QString businessID, QString from, QString to) {
    const SupabaseRESTClient rest = m_rest;
    const auto result =
        co_await rest.select<VatRow>(voucherLinesTable, vatLineColumns, lineFilters(businessID, from, to));
    QList<ReportableLine> lines;
    lines.reserve(result.rows.size());
    for (const VatRow& row : result.rows)
        lines.append(row.reportableLine());
    co_return lines;
}

QCoro::Task<QList<LedgerSum>> LiveLedgerRepository::ledgerSums(QString businessID, QString from, QString to) {
    const SupabaseRESTClient rest = m_rest;
    const std::shared_ptr<SumsReads> reads = m_sumsReads;
    // A read begun before the latest change to the books may answer from before it, so a
    // later read joins only one begun since that change.
    const QString key = QString::number(BookkeepingNotifications::shared().changes()) + QLatin1Char('|') +
                        businessID + QLatin1Char('|') + from + QLatin1Char('|') + to;
    if (const std::shared_ptr<SumsRead> joined = reads->value(key).lock()) {
        SumsRead::Awaiter awaiter{joined.get()};
        co_await awaiter;
        co_return joined->answer();
    }

    const auto read = std::make_shared<SumsRead>();
    reads->insert(key, read);
    JSONValue::Object params{{QStringLiteral("_business_id"), JSONValue::string(businessID)},
                             {QStringLiteral("_from"), JSONValue::string(from)},
                             {QStringLiteral("_to"), JSONValue::string(to)}};
    try {
        read->sums = co_await rest.rpc<QList<LedgerSum>>(sumsFunction, std::move(params));
    } catch (...) {
        read->failure = std::current_exception();
    }
    read->done = true;
    if (reads->value(key).lock() == read)
        reads->remove(key);
    // The joined calls go on first; each holds the read until it has taken the answer.
    const std::vector<std::coroutine_handle<>> waiting = std::move(read->waiting);
    for (const std::coroutine_handle<> handle : waiting)
        handle.resume();
    co_return read->answer();
}

QCoro::Task<PostgRESTResult<BookkeepingTransaction>>
LiveLedgerRepository::transactions(QString businessID, std::optional<qint64> limit, std::optional<qint64> offset) {
    const SupabaseRESTClient rest = m_rest;
    // Counting every row costs the server a scan; only a limited read needs the total.
    const bool count = limit.has_value();
    // (A local list rather than a braced temporary inside co_await: GCC 12 miscompiles those.)
    QList<PostgRESTFilter> filters{PostgRESTFilter::eq(QStringLiteral("business_id"), businessID)};
    co_return co_await rest.select<BookkeepingTransaction>(QStringLiteral("bookkeeping_transactions"),
                                                           QStringLiteral("*"), std::move(filters),
                                                           transactionOrder, limit, offset, count);
}
