/*
 * Converts ledger rows and the three report statements between JSON and structs. Decoding runs
 * from the top down: the report takes one object member per statement, each statement reads its
 * plain members through a RowReader and its account lists through requiredRows, and each list
 * element becomes an AccountBalance. Encoding walks the same tree with the same keys, so a key
 * changed on one side must change on the other. Totals, results and balanced flags are carried as
 * given, without being recomputed or compared with the rows.
 */
#include "TelmoraCore/Reports/FinancialReport.h"

#include "TelmoraCore/Domain/RowReader.h"
#include "TelmoraCore/Domain/TelmoraError.h"

#include <QJsonArray>

namespace {

// A required member that is itself a record or a list of records.
QJsonValue requiredMember(const QJsonValue& json, const QString& key, QJsonValue::Type type) {
    // A parent that is no object fails with the same error as a missing member, so callers have
    // one failure to handle.
    if (!json.isObject())
        throw TelmoraError::decoding();
    const QJsonValue member = json.toObject().value(key);
    // value() gives Undefined for an absent key, and that type differs from Array and Object, so
    // this one comparison rejects missing, null and wrongly typed members alike.
    if (member.type() != type)
        throw TelmoraError::decoding();
    return member;
}

// Keeps the order of the array, and an empty array gives an empty list. An exception from one row
// leaves the function at once, so no partial list is returned.
QList<AccountBalance> requiredRows(const QJsonValue& json, const QString& key) {
    QList<AccountBalance> rows;
    for (const QJsonValue& row : requiredMember(json, key, QJsonValue::Array).toArray())
        rows.append(AccountBalance::fromJson(row));
    return rows;
}

// The counterpart of requiredRows. An empty list still becomes an empty array, because leaving the
// key out would make the object unreadable to requiredRows.
QJsonArray rowsJson(const QList<AccountBalance>& rows) {
    QJsonArray array;
    for (const AccountBalance& row : rows)
        array.append(row.toJson());
    return array;
}

} // namespace

LedgerLine LedgerLine::fromJson(const QJsonValue& json) {
    const RowReader row(json);
    LedgerLine line;
    line.voucherID = row.required<QString>(QStringLiteral("voucher_id"));
    line.voucherDate = row.required<QString>(QStringLiteral("voucher_date"));
    // The one member here with a fallback text: a row without a line id still decodes, whereas the
    // other texts are required.
    line.lineID = row.withDefault<QString>(QStringLiteral("line_id"), QString());
    line.accountID = row.required<QString>(QStringLiteral("account_id"));
    line.accountNumber = row.required<QString>(QStringLiteral("account_number"));
    line.accountName = row.required<QString>(QStringLiteral("account_name"));
    line.accountType = row.required<AccountType>(QStringLiteral("account_type"));
    line.debit = row.decodeFlexibleDouble(QStringLiteral("debit"));
    line.credit = row.decodeFlexibleDouble(QStringLiteral("credit"));
    return line;
}

QJsonObject LedgerLine::toJson() const {
    RowWriter row;
    row.write(QStringLiteral("voucher_id"), voucherID);
    row.write(QStringLiteral("voucher_date"), voucherDate);
    row.write(QStringLiteral("line_id"), lineID);
    row.write(QStringLiteral("account_id"), accountID);
    row.write(QStringLiteral("account_number"), accountNumber);
    row.write(QStringLiteral("account_name"), accountName);
    row.write(QStringLiteral("account_type"), accountType);
    row.write(QStringLiteral("debit"), debit);
    row.write(QStringLiteral("credit"), credit);
    return row.object();
}

// contains() is also true for a key that holds null, so the loop below insists on the key alone
// and leaves a null to the readers further down.
LedgerSum LedgerSum::fromJson(const QJsonValue& json) {
    const RowReader row(json);
    // Every key must be there, the nullable profile and the amounts too.
    for (const char* key : {"vat_profile_id", "debit", "credit"})
        if (!json.toObject().contains(QLatin1String(key)))
            throw TelmoraError::decoding();
    LedgerSum sum;
    sum.accountID = row.required<QString>(QStringLiteral("account_id"));
    sum.accountNumber = row.required<QString>(QStringLiteral("account_number"));
    sum.accountName = row.required<QString>(QStringLiteral("account_name"));
    sum.accountType = row.required<AccountType>(QStringLiteral("account_type"));
    sum.vatProfileID = row.optional<QString>(QStringLiteral("vat_profile_id"));
    // Only the length and the ending are tested: "2024-03-01" has ten characters and ends in
    // "-01", so it passes, while "2024-03" and "2024-03-15" throw.
    const QString month = row.required<QString>(QStringLiteral("month"));
    // A month key is the month's first day; anything else would land in no month of a chart.
    if (month.size() != 10 || !month.endsWith(QStringLiteral("-01")))
        throw TelmoraError::decoding();
    sum.month = month;
    sum.debit = row.decodeFlexibleDouble(QStringLiteral("debit"));
    sum.credit = row.decodeFlexibleDouble(QStringLiteral("credit"));
    sum.lineCount = row.required<qint64>(QStringLiteral("line_count"));
    return sum;
}

AccountBalance AccountBalance::fromJson(const QJsonValue& json) {
    const RowReader row(json);
    AccountBalance balance;
    balance.accountID = row.required<QString>(QStringLiteral("account_id"));
    balance.accountNumber = row.required<QString>(QStringLiteral("account_number"));
    balance.accountName = row.required<QString>(QStringLiteral("account_name"));
    balance.accountType = row.required<AccountType>(QStringLiteral("account_type"));
    balance.debit = row.required<double>(QStringLiteral("debit"));
    balance.credit = row.required<double>(QStringLiteral("credit"));
    // Read from its own key, not derived from the two amounts above. Rows built by ReportMath hold
    // debit minus credit, so 100 and 30 give 70; a decoded row holds whatever was sent.
    balance.balance = row.required<double>(QStringLiteral("balance"));
    return balance;
}

QJsonObject AccountBalance::toJson() const {
    RowWriter row;
    row.write(QStringLiteral("account_id"), accountID);
    row.write(QStringLiteral("account_number"), accountNumber);
    row.write(QStringLiteral("account_name"), accountName);
    row.write(QStringLiteral("account_type"), accountType);
    row.write(QStringLiteral("debit"), debit);
    row.write(QStringLiteral("credit"), credit);
    row.write(QStringLiteral("balance"), balance);
    return row.object();
}

TrialBalance TrialBalance::fromJson(const QJsonValue& json) {
    const RowReader row(json);
    TrialBalance trial;
    trial.periodStart = row.required<QString>(QStringLiteral("period_start"));
    trial.periodEnd = row.required<QString>(QStringLiteral("period_end"));
    // The list is fetched from the raw JSON rather than through the reader, since requiredRows
    // makes its own check that the member is an array.
    trial.accounts = requiredRows(json, QStringLiteral("accounts"));
    trial.totalDebit = row.required<double>(QStringLiteral("total_debit"));
    trial.totalCredit = row.required<double>(QStringLiteral("total_credit"));
    trial.balanced = row.required<bool>(QStringLiteral("balanced"));
    return trial;
}

QJsonObject TrialBalance::toJson() const {
    RowWriter row;
    row.write(QStringLiteral("period_start"), periodStart);
    row.write(QStringLiteral("period_end"), periodEnd);
    // This is a separate copy taken once both dates are written. Anything written to row after
    // this point would not reach the returned object.
    QJsonObject object = row.object();
    object.insert(QStringLiteral("accounts"), rowsJson(accounts));
    object.insert(QStringLiteral("total_debit"), totalDebit);
    object.insert(QStringLiteral("total_credit"), totalCredit);
    object.insert(QStringLiteral("balanced"), balanced);
    return object;
}

IncomeStatement IncomeStatement::fromJson(const QJsonValue& json) {
    const RowReader row(json);
    IncomeStatement statement;
    statement.periodStart = row.required<QString>(QStringLiteral("period_start"));
    statement.periodEnd = row.required<QString>(QStringLiteral("period_end"));
    statement.income = requiredRows(json, QStringLiteral("income"));
    statement.expenses = requiredRows(json, QStringLiteral("expenses"));
    // Totals and rows use different signs when ReportMath made them: an income account credited
    // with 500 has a row balance of -500 but adds 500 to this total.
    statement.totalIncome = row.required<double>(QStringLiteral("total_income"));
    statement.totalExpenses = row.required<double>(QStringLiteral("total_expenses"));
    statement.result = row.required<double>(QStringLiteral("result"));
    return statement;
}

QJsonObject IncomeStatement::toJson() const {
    QJsonObject object;
    object.insert(QStringLiteral("period_start"), periodStart);
    object.insert(QStringLiteral("period_end"), periodEnd);
    object.insert(QStringLiteral("income"), rowsJson(income));
    object.insert(QStringLiteral("expenses"), rowsJson(expenses));
    object.insert(QStringLiteral("total_income"), totalIncome);
    object.insert(QStringLiteral("total_expenses"), totalExpenses);
    object.insert(QStringLiteral("result"), result);
    return object;
}

// Searches by account number, not id, and rows are unique by id only, so the first of two rows
// sharing a number wins. The caller gets a copy, or nullopt when no row matches or the list is
// empty.
std::optional<AccountBalance> BalanceSheet::asset(const QString& accountNumber) const {
    for (const AccountBalance& row : assets)
        if (row.accountNumber == accountNumber)
            return row;
    return std::nullopt;
}

BalanceSheet BalanceSheet::fromJson(const QJsonValue& json) {
    const RowReader row(json);
    BalanceSheet sheet;
    sheet.asOf = row.required<QString>(QStringLiteral("as_of"));
    sheet.assets = requiredRows(json, QStringLiteral("assets"));
    sheet.liabilities = requiredRows(json, QStringLiteral("liabilities"));
    sheet.equity = requiredRows(json, QStringLiteral("equity"));
    sheet.totalAssets = row.required<double>(QStringLiteral("total_assets"));
    sheet.totalLiabilities = row.required<double>(QStringLiteral("total_liabilities"));
    sheet.totalEquity = row.required<double>(QStringLiteral("total_equity"));
    sheet.result = row.required<double>(QStringLiteral("result"));
    // Taken as sent. ReportMath sets it when total assets equal liabilities plus equity plus
    // result, for example 1000 against 300 + 500 + 200.
    sheet.balanced = row.required<bool>(QStringLiteral("balanced"));
    return sheet;
}

QJsonObject BalanceSheet::toJson() const {
    QJsonObject object;
    object.insert(QStringLiteral("as_of"), asOf);
    object.insert(QStringLiteral("assets"), rowsJson(assets));
    object.insert(QStringLiteral("liabilities"), rowsJson(liabilities));
    object.insert(QStringLiteral("equity"), rowsJson(equity));
    object.insert(QStringLiteral("total_assets"), totalAssets);
    // Already turned to credit-positive by ReportMath, unlike the rows: a single liability row
    // with balance -300 stands beside a total of 300.
    object.insert(QStringLiteral("total_liabilities"), totalLiabilities);
    object.insert(QStringLiteral("total_equity"), totalEquity);
    object.insert(QStringLiteral("result"), result);
    object.insert(QStringLiteral("balanced"), balanced);
    return object;
}

FinancialReport FinancialReport::fromJson(const QJsonValue& json) {
    FinancialReport report;
    // The statements decode one after another, and an exception from one of them abandons the
    // whole report, so callers never receive one with a statement missing.
    report.trialBalance =
        TrialBalance::fromJson(requiredMember(json, QStringLiteral("trial_balance"), QJsonValue::Object));
    report.incomeStatement =
        IncomeStatement::fromJson(requiredMember(json, QStringLiteral("income_statement"), QJsonValue::Object));
    report.balanceSheet =
        BalanceSheet::fromJson(requiredMember(json, QStringLiteral("balance_sheet"), QJsonValue::Object));
    return report;
}

// Each statement is written even when it has no accounts, because fromJson demands an object under
// all three keys.
QJsonObject FinancialReport::toJson() const {
    QJsonObject object;
    object.insert(QStringLiteral("trial_balance"), trialBalance.toJson());
    object.insert(QStringLiteral("income_statement"), incomeStatement.toJson());
    object.insert(QStringLiteral("balance_sheet"), balanceSheet.toJson());
    return object;
}
