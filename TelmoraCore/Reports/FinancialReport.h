#pragma once

#include "TelmoraCore/Domain/Account.h"

#include <QString>

// One posted voucher line joined with its account and its voucher: what the reports and the
// dashboard compute from. Amounts are kronor as stored, unrounded.
struct LedgerLine {
    QString voucherID;
    QString voucherDate; // "yyyy-MM-dd"
    QString lineID;
    QString accountID;
    QString accountNumber;
    QString accountName;
    AccountType accountType = AccountType::other;
    double debit = 0;
    double credit = 0;

    bool operator==(const LedgerLine&) const = default;
};
