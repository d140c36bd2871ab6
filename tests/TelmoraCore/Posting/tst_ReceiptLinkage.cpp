/*
 * Checks how receipts are tied to transactions and which of them may be booked. Small builders
 * make receipts in memory: receipt() gives one that passes requireBookable for biz-1, and
 * complete() adds the fields that bookableReceipts asks for. refusal() turns a thrown error into a
 * value, so that a test can compare the exact error or see that there was none.
 */
#include "TelmoraCore/Posting/ReceiptLinkage.h"

#include "TelmoraCore/Domain/L10n.h"
#include "TelmoraCore/Domain/TelmoraError.h"

#include <QTest>

namespace {

Receipt receipt(const QString& id, std::optional<QString> transaction = std::nullopt,
                const QString& status = "draft") {
    Receipt r;
    r.id = id;
    r.businessID = "biz-1";
    r.fileName = id + ".pdf";
    r.storagePath = "user/" + id + ".pdf";
    r.status = status;
    r.transactionID = std::move(transaction);
    return r;
}

// The amounts agree with each other: 100 net at 0.25 gives 25 VAT and 125 gross. Tests start from
// this and spoil a single field.
Receipt complete(const QString& id) {
    Receipt r = receipt(id);
    r.direction = MoneyDirection::moneyOut;
    r.receiptDate = QString("2026-03-05");
    r.grossAmount = 125;
    r.netAmount = 100;
    r.vatAmount = 25;
    r.vatRate = 0.25;
    r.categoryID = QString("software");
    return r;
}

std::optional<TelmoraError> refusal(const std::optional<Receipt>& r) {
    try {
        ReceiptLinkage::requireBookable(r, "biz-1");
    } catch (const TelmoraError& error) {
        return error;
    }
    // An empty result means the receipt was accepted. Exceptions of other types are not caught
    // here and fail the test.
    return std::nullopt;
}

} // namespace

class tst_ReceiptLinkage : public QObject {
    Q_OBJECT

private slots:
    void linksByTransaction() {
        Receipt first = receipt("r1", QString("t-1"), "booked");
        first.supplierName = QString("Kontorsbolaget");
        first.grossAmount = 125;
        first.voucherID = QString("v-1");
        Receipt later = receipt("r2", QString("t-1"), "booked");
        // No transaction (r3) and an empty id (r4) give no link, but the single space of r5 counts
        // as an id because it is not trimmed.
        const QList<Receipt> receipts{first, receipt("r3"), receipt("r4", QString("")),
                                      receipt("r5", QString(" "))};
        QHash<QString, ReceiptLink> links = ReceiptLinkage::linksByTransaction(receipts);
        QCOMPARE(links.keys().size(), 2); // t-1 and the blank " "
        QCOMPARE(links.value("t-1"), (ReceiptLink{"r1", "t-1", QString("v-1"), "r1.pdf",
                                                  QString("Kontorsbolaget"), std::nullopt, 125.0, "booked"}));
        QVERIFY(links.value("t-1").isBooked());

        // Both receipts name t-1, and the later one in the list replaces the earlier.
        links = ReceiptLinkage::linksByTransaction({first, later});
        QCOMPARE(links.value("t-1").receiptID, QString("r2"));
        QVERIFY(ReceiptLinkage::linksByTransaction({}).isEmpty());
        // The status is compared with case, so "Booked" does not count as booked.
        const ReceiptLink capitalised{"r",          "t",          std::nullopt, "",
                                      std::nullopt, std::nullopt, std::nullopt, "Booked"};
        QVERIFY(!capitalised.isBooked());
    }

    void requireBookable() {
        const TelmoraError missingFile = TelmoraError::posting(L10n::string("receipts.missingFile"));
        QCOMPARE(refusal(std::nullopt), missingFile);

        // Breaks two rules at once, another business and already booked, so the error returned
        // reveals the order of the checks.
        Receipt foreign = receipt("r1", std::nullopt, "booked");
        foreign.businessID = "biz-2";
        QCOMPARE(refusal(foreign), TelmoraError::accessDenied()); // the business check comes first

        QCOMPARE(refusal(receipt("r2", QString("t"), "booked")),
                 TelmoraError::posting(L10n::string("receipts.alreadyBooked")));
        // Both sides of the comparison above come from the same lookup, so a missing text would go
        // unnoticed there. This rejects a result that still looks like its key.
        QVERIFY(!L10n::string("receipts.alreadyBooked").startsWith("receipts."));

        Receipt blankPath = receipt("r3");
        // A path of spaces and tabs counts as no file and gives the same error as having no
        // receipt.
        blankPath.storagePath = " \t ";
        QCOMPARE(refusal(blankPath), missingFile);

        Receipt lineBreakPath = receipt("r4");
        lineBreakPath.storagePath = "\n"; // line breaks are not trimmed
        QCOMPARE(refusal(lineBreakPath), std::nullopt);
        QCOMPARE(refusal(receipt("r5")), std::nullopt);
    }

    void bookableReceipts() {
        Receipt booked = complete("r1");
        booked.status = "booked";
        Receipt incomplete = complete("r2");
        incomplete.categoryID = std::nullopt;
        const QList<Receipt> bookable =
            ReceiptLinkage::bookableReceipts({booked, incomplete, complete("r3"), complete("r4")});
        // Unlike requireBookable, the filter drops unfit receipts without throwing: r1 is booked
        // and r2 lacks a category. The rest keep their input order.
        QCOMPARE(bookable.size(), 2);
        QCOMPARE(bookable[0].id, QString("r3"));
        QCOMPARE(bookable[1].id, QString("r4"));
    }
};

QTEST_GUILESS_MAIN(tst_ReceiptLinkage)
#include "tst_ReceiptLinkage.moc"
