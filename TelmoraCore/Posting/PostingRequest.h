#pragma once

#include "TelmoraCore/Backend/JSONValue.h"
#include "TelmoraCore/Domain/MoneyDirection.h"
#include "TelmoraCore/Posting/AdvancedPosting.h"
#include "TelmoraCore/Posting/PostingPreparation.h"
#include "TelmoraCore/Posting/PostingVocabulary.h"

#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

// One business event in the exact form the server function "post_bookkeeping_transaction"
// takes it.
struct PostingRequest {
    QString businessID;
    QString date;
    QString description;
    MoneyDirection direction = MoneyDirection::moneyOut;
    double grossAmount = 0;
    double netAmount = 0;
    double vatAmount = 0;
    QString vatProfileID;
    QString categoryAccountID;
    QString paymentAccountID;
    QString transactionType;
    std::optional<QString> counterpartyName;
    std::optional<QString> counterpartyCountry;
    QString currency = QStringLiteral("SEK");
    double exchangeRate = 1.0;
    QList<DraftVoucherLine> lines;
    std::optional<QString> receiptID;
    std::optional<QString> recurringTransactionID;
    std::optional<QString> recurringExecutionDate;
    std::optional<QString> customerID; // linked after posting, never sent with it
    // The idempotency key: one per prepared event, the same for every retry of it. The server
    // answers a repeated key with the first posting's ids instead of booking again.
    std::optional<QString> clientRequestID;

    bool operator==(const PostingRequest&) const = default;

    // The request of a preview; an edited plan supplies the lines and amounts. The links to a
    // customer, a receipt and a recurring template are the caller's to set.
    static PostingRequest make(const PreparedPosting& prepared, const PrepareInput& input,
                               const std::optional<AdvancedPostingPlan>& plan);

    // The last check before anything is sent; Swedish AccountingError texts.
    void validateLines() const;

    // The server function's parameters; optional keys are left out when absent or empty.
    JSONValue::Object rpcParameters() const;
};

// The server's answer to a posting.
struct PostingReceipt {
    QString transactionID;
    QString voucherID;
    std::optional<QString> linkWarning; // set when the posting stands but the customer link failed
    // The voucher as every screen names it, its series and number ("A1"); none when unread.
    std::optional<QString> voucherNumberText;

    bool operator==(const PostingReceipt&) const = default;

    // Both ids are required strings; other keys are ignored. Throws TelmoraError::decoding.
    static PostingReceipt fromJson(const QJsonValue& json);
    QJsonObject toJson() const;
};
