/*
 * Fetches what a VAT return is built from and hands it to the arithmetic in VatReturnMath. A
 * return joins two reads, the ledger's sums for the period and the VAT profile rows, and is
 * calculated only once both have succeeded. The first booked day comes from a separate pair of
 * queries that take the earliest row of two tables and keep the earlier day.
 */
#include "TelmoraCore/Vat/VatRepository.h"

#include "TelmoraCore/Domain/TelmoraError.h"

#include <QJsonObject>

#include <algorithm>

namespace {

QCoro::Task<QList<VatProfile>> profiles(SupabaseRESTClient rest) {
    const auto result = co_await rest.select<VatProfile>(QStringLiteral("vat_profiles"), QStringLiteral("*"));
    co_return QList<VatProfile>(result.rows);
}

// The one date column of a row.
template <const char* column> struct DayRow {
    QString day;
    static DayRow fromJson(const QJsonValue& json) {
        const QJsonValue value = json.toObject().value(QLatin1String(column));
        // A null or a number in the column fails the whole read, so it can't pass as an empty day
        // that would sort before every real one.
        if (!value.isString())
            throw TelmoraError::decoding();
        return {value.toString()};
    }
};
// Named arrays, because a string literal can't be a template argument of type const char*.
constexpr char yearStartColumn[] = "year_start";
constexpr char voucherDateColumn[] = "voucher_date";

template <const char* column>
QCoro::Task<std::optional<QString>> earliest(SupabaseRESTClient rest, QString table, QString businessID) {
    // Locals, not braced temporaries inside the awaited call (GCC 12 destroys those twice).
    QList<PostgRESTFilter> filters{PostgRESTFilter::eq(QStringLiteral("business_id"), businessID)};
    QString order = QString::fromLatin1(column) + QStringLiteral(".asc");
    // Sorted ascending, so the first row already holds the earliest day.
    const auto result = co_await rest.select<DayRow<column>>(std::move(table), QString::fromLatin1(column),
                                                             std::move(filters), std::move(order), 1);
    if (result.rows.isEmpty())
        co_return std::nullopt;
    co_return result.rows.first().day;
}

} // namespace

QCoro::Task<std::optional<QString>> VatProviding::firstBookedDay(QString) { co_return std::nullopt; }

LiveVatRepository::LiveVatRepository(SupabaseRESTClient rest, std::shared_ptr<LedgerProviding> ledger)
    : m_rest(std::move(rest)), m_ledger(std::move(ledger)) {}

QCoro::Task<QList<VatProfile>> LiveVatRepository::fetchProfiles() const {
    return profiles(m_rest);
}

QCoro::Task<std::optional<QString>> LiveVatRepository::firstBookedDay(QString businessID) {
    // Copied into the coroutine frame, so nothing after the first suspension reads a member of the
    // repository.
    const SupabaseRESTClient rest = m_rest;
    const std::optional<QString> year =
        co_await earliest<yearStartColumn>(rest, QStringLiteral("fiscal_years"), businessID);
    const std::optional<QString> voucher =
        co_await earliest<voucherDateColumn>(rest, QStringLiteral("vouchers"), businessID);
    // Both are "yyyy-MM-dd", so the text order is the date order.
    if (year && voucher)
        co_return std::min(*year, *voucher);
    // With one day known that one is returned; with neither, `voucher` is empty and so is the
    // result.
    co_return year ? year : voucher;
}

QCoro::Task<VatReturnResult> LiveVatRepository::vatReturn(QString businessID, FiscalPeriod period) {
    // This copy keeps the ledger alive until the coroutine ends.
    const std::shared_ptr<LedgerProviding> ledger = m_ledger;
    // Both reads start here; the lines are awaited first, so their failure is the one reported,
    // and the profile read is always awaited before this returns.
    auto linesTask = ledger->ledgerSums(businessID, period.start, period.end);
    auto profilesTask = profiles(m_rest);
    QList<LedgerSum> lines;
    std::exception_ptr linesFailure;
    try {
        lines = co_await std::move(linesTask);
    } catch (...) {
        // A catch block can't contain co_await, so the failure is stored here and the second await
        // follows outside the handler.
        linesFailure = std::current_exception();
    }
    if (linesFailure) {
        // A failure of the profile read is dropped here, or it would replace the one about to be
        // rethrown.
        try {
            co_await std::move(profilesTask);
        } catch (...) {
        }
        std::rethrow_exception(linesFailure);
    }
    const QList<VatProfile> profileRows = co_await std::move(profilesTask);
    co_return VatReturnMath::calculateFromSums(businessID, period.start, period.end, lines, profileRows);
}
