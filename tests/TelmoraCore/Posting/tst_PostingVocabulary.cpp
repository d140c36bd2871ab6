/*
 * Pins how stored strings map to the posting enums, how a voucher line is written and read back,
 * how voucher totals are rounded, and when two accounting errors are equal. Each slot builds its
 * own values and shares no state, so the slots can run alone or in a different order. The strict
 * reader fromRaw is checked first; the parsed readings then show what an unknown string becomes
 * when a VatProfile is read.
 */
#include "TelmoraCore/Posting/PostingVocabulary.h"

#include "TelmoraCore/Domain/TelmoraError.h"
#include "support/PostingFixtures.h"

#include <QTest>

class tst_PostingVocabulary : public QObject {
    Q_OBJECT

private slots:
    void rawValues() {
        QCOMPARE(fromRaw<VatTreatment>("import_"), std::optional<VatTreatment>(VatTreatment::import_));
        // Matching is exact: the trailing underscore belongs to the raw string, so "import" is
        // unknown, as is the capitalised "Sales".
        QCOMPARE(fromRaw<VatTreatment>("import"), std::nullopt);
        QCOMPARE(fromRaw<VatDirection>("Sales"), std::nullopt);
        QCOMPARE(fromRaw<VatRegion>("non_eu"), std::optional<VatRegion>(VatRegion::nonEu));
        QCOMPARE(toRaw(VatRegion::nonEu), QString("non_eu"));
        QCOMPARE(allCases<VatTreatment>().size(), 10);
        QStringList raws;
        for (VatTreatment treatment : allCases<VatTreatment>())
            raws.append(toRaw(treatment));
        // Compares order as well as spelling, so adding, renaming or moving a treatment fails
        // here.
        QCOMPARE(raws, QStringList({"standard_rated", "zero_rated_intra_eu", "zero_rated_export", "exempt",
                                    "outside_scope", "reverse_charge_domestic", "reverse_charge_eu",
                                    "reverse_charge_non_eu", "import_", "not_applicable"}));
        QCOMPARE(label(VatRegion::eu), QString("Inom EU"));
    }

    void typedReadingsFallBack() {
        VatProfile p;
        p.id = "x";
        p.direction = "refund";
        p.region = "";
        p.supplyType = "both";
        // Two kinds of fallback: direction, region, supply type and customer type become a default
        // enumerator, while treatment and money direction become nullopt. The fields not set above
        // also show that a fresh profile is active.
        QCOMPARE(parsedDirection(p), VatDirection::none);
        QCOMPARE(parsedRegion(p), VatRegion::domestic);
        QCOMPARE(parsedSupplyType(p), SupplyType::none);
        QCOMPARE(parsedCustomerType(p), CustomerType::any);
        QCOMPARE(parsedTreatment(p), std::nullopt);
        QCOMPARE(parsedAppliesTo(p), std::nullopt);
        QVERIFY(isActive(p));

        p.customerType = "consumer";
        p.vatTreatment = "exempt";
        p.appliesToDirection = "money_out";
        p.active = false;
        QCOMPARE(parsedCustomerType(p), CustomerType::consumer);
        QCOMPARE(parsedTreatment(p), std::optional<VatTreatment>(VatTreatment::exempt));
        QCOMPARE(parsedAppliesTo(p), std::optional<MoneyDirection>(MoneyDirection::moneyOut));
        QVERIFY(!isActive(p));
        p.appliesToDirection = "out";
        QCOMPARE(parsedAppliesTo(p), std::nullopt);
    }

    void settlementLineForms() {
        const DraftVoucherLine line{"acc-1930", 0, 125, 0, std::nullopt, "Inköp"};
        const JSONValue rpc = line.rpcObject();
        // The RPC form keeps its six keys and writes a missing VAT profile as null, while toJson
        // leaves that key out. fromJson must therefore read an absent key as nullopt for the round
        // trip to hold.
        QCOMPARE(rpc.toObject().size(), 6);
        QVERIFY(rpc.toObject().contains("vat_profile_id"));
        QVERIFY(rpc.toObject().value("vat_profile_id").isNull());
        QCOMPARE(rpc.toObject().value("credit"), JSONValue::number(125));
        QVERIFY(!line.toJson().contains("vat_profile_id"));
        QCOMPARE(DraftVoucherLine::fromJson(line.toJson()), line);

        const DraftVoucherLine vatLine{"acc-2641", 25, 0, 25, QString("vp-1"), "Inköp"};
        QCOMPARE(vatLine.rpcObject().toObject().value("vat_profile_id"), JSONValue::string("vp-1"));
        QCOMPARE(DraftVoucherLine::fromJson(vatLine.toJson()), vatLine);
        QJsonObject missing = vatLine.toJson();
        // Unlike vat_profile_id, vat_amount is required when reading.
        missing.remove("vat_amount");
        QVERIFY_THROWS_EXCEPTION(TelmoraError, DraftVoucherLine::fromJson(missing));
    }

    void totalsRoundAfterSumming() {
        DraftVoucher voucher{"biz",
                             "2026-01-01",
                             "x",
                             "bookkeeping_transaction",
                             std::nullopt,
                             {{"a", 100.004, 0, 0, std::nullopt, ""},
                              {"b", 100.001, 0, 0, std::nullopt, ""},
                              {"c", 0, 200.0, 0, std::nullopt, ""}}};
        // 100.004 + 100.001 = 200.005, which rounds to 200.01. Rounding each line first would give
        // 200.00, and the voucher would wrongly look balanced.
        QCOMPARE(voucher.totalDebit(), 200.01);
        QCOMPARE(voucher.totalCredit(), 200.0);
        QVERIFY(!voucher.isBalanced());
    }

    void accountingErrorCarriesBothTexts() {
        const AccountingError english("Invalid date: x");
        QCOMPARE(QString::fromUtf8(english.what()), QString("Invalid date: x"));
        QCOMPARE(english.localizedMessage, std::nullopt);
        QVERIFY(english == AccountingError("Invalid date: x"));
        // Equality includes the localized text, not just the English one.
        QVERIFY(!(english == AccountingError("Invalid date: x", QString("Ogiltigt datum"))));
    }
};

QTEST_GUILESS_MAIN(tst_PostingVocabulary)
#include "tst_PostingVocabulary.moc"
