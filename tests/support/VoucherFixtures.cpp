/*
 * Sets up bookkeeping data on a test database: purchases, prepared events, receipts, reversals and
 * closed VAT periods. Account numbers and VAT codes are first turned into the ids that the
 * business's own rows carry, and the calls then run through BackendSql::execAs under a user id;
 * two inserts go through backend.exec directly. The posting calls answer with JSON text holding
 * two ids, which become a Posted, and its voucher id is what a later reversal takes. A text event
 * is parsed first and completed with the business's details only when it is posted. Database
 * errors arrive as exceptions, which the last helpers reduce to one comparable line.
 */
#include "VoucherFixtures.h"

#include "TelmoraCore/Domain/Money.h"
#include "TelmoraCore/Posting/Categories.h"
#include "TelmoraCore/Posting/PostingRequest.h"
#include "TelmoraCore/Posting/PostingVocabulary.h"

#include <QDate>
#include <QJsonDocument>
#include <QJsonObject>

#include <stdexcept>

namespace VoucherFixtures {

namespace {

// Finds a row's id within the owner's business, so the same account number in another business is
// not picked up. The table and column go into the SQL unquoted and must be fixed names from this
// code; only the two compared values pass through literal().
QString lookup(const TestBackend& backend, const BackendSql::Owner& owner, const QString& table,
               const QString& column, const QString& value) {
    return BackendSql::execAs(backend, owner.userID,
                              QStringLiteral("select id from %1 where business_id = %2 and %3 = %4")
                                  .arg(table, BackendSql::literal(owner.businessID), column,
                                       BackendSql::literal(value)))
        .value(0)
        .value(0);
}

} // namespace

Posted postPurchase(const TestBackend& backend, const BackendSql::Owner& owner, const QString& description,
                    double gross, const QString& date, const QString& receiptID) {
    const QString vat = lookup(backend, owner, "vat_profiles", "code", "SE_PURCHASE_25");
    const QString software = lookup(backend, owner, "accounts", "account_number", "5420");
    const QString inputVat = lookup(backend, owner, "accounts", "account_number", "2641");
    const QString bank = lookup(backend, owner, "accounts", "account_number", "1930");
    // The gross includes the VAT, so 25 % on the net is a fifth of the gross: 100 gives 20 VAT and
    // 80 net.
    const double vatAmount = Money::round(gross * 0.2);
    // Taken as the remainder instead of being calculated from the rate, so that net and VAT add up
    // to the gross and the two debits match the bank credit.
    const double net = Money::round(gross - vatAmount);
    // The values of a line are account, debit, credit, VAT amount, VAT profile and text. Only the
    // 2641 line carries the VAT amount, and the bank line has no profile.
    const QList<DraftVoucherLine> lines{{software, net, 0, 0, vat, description},
                                        {inputVat, vatAmount, 0, vatAmount, vat, description},
                                        {bank, 0, gross, 0, std::nullopt, description}};
    JSONValue::Array encoded;
    for (const DraftVoucherLine& line : lines)
        encoded << line.rpcObject();
    JSONValue::Object params{{"_business_id", JSONValue::string(owner.businessID)},
                                   {"_date", JSONValue::string(date)},
                                   {"_description", JSONValue::string(description)},
                                   {"_lines", JSONValue::array(encoded)},
                                   {"_direction", JSONValue::string("money_out")},
                                   {"_gross", JSONValue::number(gross)},
                                   {"_net", JSONValue::number(net)},
                                   {"_vat", JSONValue::number(vatAmount)},
                                   {"_vat_profile_id", JSONValue::string(vat)},
                                   {"_payment_account_id", JSONValue::string(bank)},
                                   {"_category_account_id", JSONValue::string(software)},
                                   {"_transaction_type", JSONValue::string("software")},
                                   {"_counterparty_name", JSONValue::string("Adobe")},
                                   {"_currency", JSONValue::string("SEK")},
                                   {"_exchange_rate", JSONValue::number(1.0)}};
    // Without a receipt the argument is left out altogether, not sent as an empty id.
    if (!receiptID.isEmpty())
        params.insert("_receipt_id", JSONValue::string(receiptID));
    const QString answer =
        BackendSql::execAs(backend, owner.userID, BackendSql::functionCall("post_bookkeeping_transaction", params))
            .value(0)
            .value(0);
    // Text that is not a JSON object parses to an empty object here, so both ids would come back
    // as empty strings without an exception.
    const QJsonObject ids = QJsonDocument::fromJson(answer.toUtf8()).object();
    return Posted{ids.value("transaction_id").toString(), ids.value("voucher_id").toString()};
}

// Only builds the arguments and posts nothing, so a caller can still alter them before making the
// call.
JSONValue::Object manyLineSale(const TestBackend& backend, const BackendSql::Owner& owner, const QString& date,
                               int lineCount) {
    const QString vat = lookup(backend, owner, "vat_profiles", "code", "SE_SALE_25");
    const QString sales = lookup(backend, owner, "accounts", "account_number", "3041");
    const QString outputVat = lookup(backend, owner, "accounts", "account_number", "2611");
    const QString bank = lookup(backend, owner, "accounts", "account_number", "1930");
    // One line is set aside for the bank and the rest are paired. Integer division drops the odd
    // line of an even count: 7 gives 3 sales, and 8 also gives 3, with the spare line going to a
    // second bank debit.
    const int count = (lineCount - 1) / 2;
    const double gross = 125.0 * count;
    JSONValue::Array encoded;
    // Splitting the debit makes the count even without changing the total: for 6 lines there are 2
    // sales, a gross of 250 and two debits of 125.
    if (lineCount % 2 == 0) {
        encoded << DraftVoucherLine{bank, 125, 0, 0, std::nullopt, "Försäljning"}.rpcObject();
        encoded << DraftVoucherLine{bank, gross - 125, 0, 0, std::nullopt, "Försäljning"}.rpcObject();
    } else {
        encoded << DraftVoucherLine{bank, gross, 0, 0, std::nullopt, "Försäljning"}.rpcObject();
    }
    // Each pass credits 100 and 25, together the 125 that one sale adds to the bank debit, so the
    // voucher balances for whatever count was worked out above.
    for (int i = 0; i < count; ++i) {
        encoded << DraftVoucherLine{sales, 0, 100, 0, vat, "Försäljning"}.rpcObject();
        encoded << DraftVoucherLine{outputVat, 0, 25, 25, vat, "Försäljning"}.rpcObject();
    }
    return JSONValue::Object{{"_business_id", JSONValue::string(owner.businessID)},
                             {"_date", JSONValue::string(date)},
                             {"_description", JSONValue::string("Försäljning")},
                             {"_lines", JSONValue::array(encoded)},
                             {"_direction", JSONValue::string("money_in")},
                             {"_gross", JSONValue::number(gross)},
                             {"_net", JSONValue::number(100.0 * count)},
                             {"_vat", JSONValue::number(25.0 * count)},
                             {"_vat_profile_id", JSONValue::string(vat)},
                             {"_payment_account_id", JSONValue::string(bank)},
                             {"_category_account_id", JSONValue::string(sales)},
                             {"_transaction_type", JSONValue::string("sale_services")},
                             {"_currency", JSONValue::string("SEK")},
                             {"_exchange_rate", JSONValue::number(1.0)}};
}

QString readyReceipt(const TestBackend& backend, const BackendSql::Owner& owner, const QString& date,
                     const QString& supplier) {
    // Kept between calls so that each receipt made in this process gets its own storage path, even
    // for the same owner.
    static int counter = 0;
    const QString path = QStringLiteral("%1/receipts/%2-kvitto.pdf").arg(owner.userID).arg(++counter);
    // The storage row is written directly, not as the owner, and under the same path that the
    // receipt row below names. The two must stay equal for the receipt to point at its file.
    backend.exec("insert into storage.objects (bucket_id, name, owner) values ('bookkeeping-documents', $1, $2)",
                 {path, owner.userID});
    const QString category = lookup(backend, owner, "accounts", "account_number", "6110");
    // The amounts are fixed and agree with each other: 100 net at a rate of 0.25 gives 25 VAT and
    // 125 gross. Only the owner, path, supplier, date and category vary.
    return BackendSql::execAs(backend, owner.userID,
                              QStringLiteral("insert into kvitton (business_id, file_name, file_size, mime_type, "
                                             "storage_path, uploaded_by, supplier_name, receipt_date, direction, "
                                             "gross_amount, net_amount, vat_amount, vat_rate, category_id) values "
                                             "(%1, 'kvitto.pdf', 10, 'application/pdf', %2, %3, %4, %5, 'money_out', "
                                             "125, 100, 25, 0.25, %6) returning id")
                                  .arg(BackendSql::literal(owner.businessID), BackendSql::literal(path),
                                       BackendSql::literal(owner.userID), BackendSql::literal(supplier),
                                       BackendSql::literal(date), BackendSql::literal(category)))
        .value(0)
        .value(0);
}

Posted bookReceipt(const TestBackend& backend, const BackendSql::Owner& owner, const QString& receiptID) {
    const QString answer =
        BackendSql::execAs(backend, owner.userID,
                           BackendSql::functionCall("book_receipt", {{"_receipt_id", JSONValue::string(receiptID)}}))
            .value(0)
            .value(0);
    const QJsonObject ids = QJsonDocument::fromJson(answer.toUtf8()).object();
    return Posted{ids.value("transaction_id").toString(), ids.value("voucher_id").toString()};
}

// The first three words go by position and the rest may come in any order, a repeated one
// overriding the earlier. The business, settlement account and direction are not set here;
// postEvent fills them in.
PrepareInput eventOf(const QString& event, std::optional<QString>& reversedOn) {
    const QStringList words = event.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    PrepareInput input;
    input.date = words.value(0);
    input.categoryID = words.value(1);
    input.grossAmount = words.value(2).toDouble();
    // The whole event text becomes the description, so a voucher can be traced back to the event
    // that made it.
    input.description = event;
    // Cleared first, so that a variable reused for several events does not keep the reversal date
    // of an earlier one.
    reversedOn.reset();
    // The prefixes are cut off by length, 5 for "rate=" and 9 for "reversed=", so "rate=0.12"
    // gives 0.12. An unknown word ends the program, so a misspelt option cannot pass unnoticed as
    // a default.
    for (const QString& word : words.mid(3)) {
        if (word == "eu")
            input.region = VatRegion::eu;
        else if (word == "nonEu")
            input.region = VatRegion::nonEu;
        else if (word == "business")
            input.customerType = CustomerType::business;
        else if (word == "consumer")
            input.customerType = CustomerType::consumer;
        else if (word.startsWith("rate="))
            input.vatRate = word.mid(5).toDouble();
        else if (word.startsWith("reversed="))
            reversedOn = word.mid(9);
        else
            qFatal("unknown event word %s", qPrintable(word));
    }
    return input;
}

Posted postEvent(const TestBackend& backend, const BackendSql::Owner& owner, const PrepareInput& event) {
    // Works on a copy, so the caller can post the same event for another business.
    PrepareInput input = event;
    input.businessID = owner.businessID;
    // An account chosen by the caller is kept; 1930 is only the fallback.
    if (input.settlementAccountNumber.isEmpty())
        input.settlementAccountNumber = QStringLiteral("1930");
    // The category decides the direction, replacing any the caller set. If the category is not
    // found, the direction stays as it came.
    if (const auto category = Categories::category(input.categoryID))
        input.direction = category->direction;
    const PreparedPosting prepared = PostingPreparation::prepare(input, BackendSql::vatProfiles(backend, owner),
                                                                 BackendSql::accounts(backend, owner));
    const PostingRequest request = PostingRequest::make(prepared, input, std::nullopt);
    const QString answer = BackendSql::execAs(backend, owner.userID,
                                              BackendSql::functionCall("post_bookkeeping_transaction",
                                                                       request.rpcParameters()))
                               .value(0)
                               .value(0);
    const QJsonObject ids = QJsonDocument::fromJson(answer.toUtf8()).object();
    return Posted{ids.value("transaction_id").toString(), ids.value("voucher_id").toString()};
}

QString reverse(const TestBackend& backend, const QString& userID, const QString& voucherID, const QString& date,
                const QString& reason) {
    JSONValue::Object params{{"_voucher_id", JSONValue::string(voucherID)},
                             {"_reversal_date", JSONValue::string(date)}};
    // Tests for null, not empty: the default leaves the argument out, while an empty but non-null
    // string is still sent as a reason.
    if (!reason.isNull())
        params.insert("_reason", JSONValue::string(reason));
    return BackendSql::execAs(backend, userID, BackendSql::functionCall("reverse_voucher", params)).value(0).value(0);
}

QString closeQuarter(const TestBackend& backend, const BackendSql::Owner& owner, int year, int index) {
    // The index counts from 0, so 0 starts on 1 January and 3 on 1 October.
    const QDate start(year, index * 3 + 1, 1);
    // Stepping back from the next quarter's first day gives the right last day whatever the month
    // length: 1 January leads to 1 April and then 31 March.
    const QDate end = start.addMonths(3).addDays(-1);
    // These four SQL arguments identify the period and are spliced in as one piece wherever the
    // statements below say %1, so every step addresses the same quarter.
    const QString key = QStringLiteral("%1, 'quarterly', %2, %3")
                            .arg(BackendSql::literal(owner.businessID), QString::number(year), QString::number(index));
    // The order matters: the period is registered, then reviewed, then closed with the net VAT
    // that the server works out for that same period.
    return BackendSql::execAs(
               backend, owner.userID,
               QStringLiteral("select public.upsert_vat_period(%1, %2::date, %3::date); "
                              "select public.review_vat_period(%1); "
                              "select net_vat_at_close::text from public.close_vat_period(%1, "
                              "public.vat_period_net_vat(%1))")
                   .arg(key, BackendSql::literal(start.toString(Qt::ISODate)),
                        BackendSql::literal(end.toString(Qt::ISODate))))
        .value(0)
        .value(0);
}

void closeThisMonth(const TestBackend& backend, const BackendSql::Owner& owner) {
    // Read once, so the year, index and both dates describe the same month even if midnight passes
    // meanwhile.
    const QDate today = QDate::currentDate();
    // The month index counts from 0 like the quarter's, so March is stored as 2. The review and
    // closing times are both filled in, and the net VAT is recorded as 0 without being calculated.
    backend.exec("insert into vat_periods (business_id, period_type, period_year, period_index, period_start, "
                 "period_end, reviewed_at, closed_at, net_vat_at_close) values ($1, 'monthly', $2, $3, $4, $5, "
                 "now(), now(), 0)",
                 {owner.businessID, QString::number(today.year()), QString::number(today.month() - 1),
                  QDate(today.year(), today.month(), 1).toString(Qt::ISODate),
                  QDate(today.year(), today.month(), today.daysInMonth()).toString(Qt::ISODate)});
}

// Cuts after the "ERROR:" marker, 6 characters long, and keeps the rest of that line: "ERROR:
// period closed\nCONTEXT: x" becomes "period closed". Without the marker, the first line of the
// text is returned.
QString primaryMessage(const QString& what) {
    QString text = what;
    const qsizetype start = text.indexOf(QLatin1String("ERROR:"));
    if (start >= 0)
        text = text.mid(start + 6);
    return text.section(QLatin1Char('\n'), 0, 0).trimmed();
}

// Catches only std::runtime_error and types derived from it; another exception passes on to the
// caller. The text is read as UTF-8 so that Swedish letters in a message compare correctly.
QString failureOf(const std::function<void()>& work) {
    try {
        work();
    } catch (const std::runtime_error& error) {
        return primaryMessage(QString::fromUtf8(error.what()));
    }
    return QStringLiteral("(done)");
}

} // namespace VoucherFixtures
