#pragma once

#include "TelmoraCore/Posting/PostingVocabulary.h"

// The client's bookkeeping rules: one business event and its VAT profile become a balanced
// draft voucher with its VAT split. Pure; every failure is an AccountingError with a fixed
// English message (the failure mapper matches fragments of these texts).
namespace PostingEngine {

PostingResult post(const PostingInput& input);
VatSplit vatSplit(const VatProfile& profile, double gross);
double deductibleRatio(const VatProfile& profile);
bool isValidDate(const QString& text);
void validate(const QList<DraftVoucherLine>& lines);
void checkDirection(const VatProfile& profile, MoneyDirection direction);
bool isReverseChargePurchase(const VatProfile& profile);

} // namespace PostingEngine
