#pragma once
// Vouchers on the throwaway backend, booked the way the application books them: through the
// posting server function, as the owner.
#include "BackendSql.h"

#include "TelmoraCore/Posting/PostingPreparation.h"

#include <QString>

#include <functional>

namespace VoucherFixtures {

struct Posted {
    QString transactionID;
    QString voucherID;
};

// A software purchase of `gross` kr with 25 % VAT paid from the bank account (lines: 5420
// debit, 2641 debit, 1930 credit), dated `date`, booking the receipt when one is given.
Posted postPurchase(const TestBackend& backend, const BackendSql::Owner& owner, const QString& description,
                    double gross = 100, const QString& date = QStringLiteral("2026-03-15"),
                    const QString& receiptID = QString());

// The arguments of a posting of `lineCount` lines (at least 3): sales of 125 kr with 25 % VAT
// (a 3041 credit of 100 and a 2611 credit of 25 each), all received on 1930 in one debit line,
// or two when the count is even. Its VAT is 25 kr a sale, (lineCount - 1) / 2 sales.
JSONValue::Object manyLineSale(const TestBackend& backend, const BackendSql::Owner& owner, const QString& date,
                               int lineCount);

// A draft receipt ready to book, as the application leaves it after upload and save: its file
// stored in the owner's folder, a 125 kr office purchase (100 net, 25 % VAT) on `date`.
QString readyReceipt(const TestBackend& backend, const BackendSql::Owner& owner,
                     const QString& date = QStringLiteral("2026-03-15"),
                     const QString& supplier = QStringLiteral("Kontorsvaror AB"));

// Books the receipt through its server function as the owner, or throws std::runtime_error
// with PostgreSQL's message.
Posted bookReceipt(const TestBackend& backend, const BackendSql::Owner& owner, const QString& receiptID);

// An event of the category prepared by the posting rules against the business's own chart and
// VAT profiles (settled through 1930, the category's direction) and booked through the posting
// server function, as the owner.
Posted postEvent(const TestBackend& backend, const BackendSql::Owner& owner, const PrepareInput& input);

// "2026-05-10 sale_goods 800 eu business rate=0.12 reversed=2026-05-20": the date, category and
// gross of an event, then its counterparty's region and kind, its rate and its reversal date.
PrepareInput eventOf(const QString& event, std::optional<QString>& reversedOn);

// The server function's answer to reversing the voucher as the user (the new id), or throws
// std::runtime_error with PostgreSQL's message.
QString reverse(const TestBackend& backend, const QString& userID, const QString& voucherID,
                const QString& date = QStringLiteral("2026-03-20"), const QString& reason = QString());

// Registers, reviews and closes the quarter through the server functions as the owner, with
// the server's own net VAT; returns the figure recorded.
QString closeQuarter(const TestBackend& backend, const BackendSql::Owner& owner, int year, int index);
// The month of today closed as a filed period would be. A period closes only once it has
// ended, so the month of today is written directly: bookings dated today (payments,
// reversals) then fall into a closed period.
void closeThisMonth(const TestBackend& backend, const BackendSql::Owner& owner);
// The beginning of the closed-period refusal.
inline const QString closedPeriodRefusal = QStringLiteral("Den här momsperioden är stängd för bokföring");

// The primary message of a PostgreSQL error text as the gateway passes it on.
QString primaryMessage(const QString& what);
// The primary message of the std::runtime_error that the work throws, or "(done)".
QString failureOf(const std::function<void()>& work);

} // namespace VoucherFixtures
