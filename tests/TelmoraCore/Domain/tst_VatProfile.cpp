/*
 * Checks how a VAT profile row is read from JSON and written back. Reading forgives missing and
 * null columns and accepts numbers sent as text, but a value of the wrong type fails as a decoding
 * error. Writing gives plain JSON numbers and leaves absent optionals out, so a full row survives
 * the round trip apart from the form of its numbers.
 */
#include "TelmoraCore/Domain/VatProfile.h"
#include "support/RowFixtures.h"

#include <QtTest>

using RowFixtures::failsAsDecoding;
using RowFixtures::json;

class VatProfileTest : public QObject {
    Q_OBJECT
private slots:
    void onlyAnIdGivesTheDefaults() {
        const VatProfile profile = VatProfile::fromJson(json(R"({"id": "v1"})"));
        // Comparing with a default-built profile covers the fields not listed below. The literal
        // checks are still needed, since a changed default would alter both sides alike.
        VatProfile expected;
        expected.id = "v1";
        QCOMPARE(profile, expected);
        QCOMPARE(profile.code, QString());
        QCOMPARE(profile.vatRate, 0.0);
        QCOMPARE(profile.direction, QStringLiteral("none"));
        QCOMPARE(profile.region, QStringLiteral("domestic"));
        QCOMPARE(profile.supplyType, QStringLiteral("none"));
        QVERIFY(!profile.reverseCharge && !profile.inputVatDeductible && !profile.euReporting);
        // Absent optionals stay empty instead of becoming false or 0, so "not stated" can be told
        // from a stated no.
        QCOMPARE(profile.active, std::optional<bool>());
        QCOMPARE(profile.customerLiableForVat, std::optional<bool>());
        QCOMPARE(profile.inputVatDeductibleRatio, std::optional<double>());
    }

    // An explicit null must act like a missing column, also for fields that are not optional, such
    // as vat_rate and direction.
    void nullsGiveTheDefaults() {
        const VatProfile profile = VatProfile::fromJson(json(R"({"id": "v1", "code": null, "vat_rate": null,
            "direction": null, "region": null, "supply_type": null, "reverse_charge": null,
            "input_vat_deductible": null, "eu_reporting": null, "active": null,
            "input_vat_deductible_ratio": null, "vat_treatment": null})"));
        VatProfile expected;
        expected.id = "v1";
        QCOMPARE(profile, expected);
    }

    void decodesEveryColumnAndEncodesBack() {
        // Rate and ratio are sent as text here, "0.25" and "1", to exercise the flexible reading.
        const QJsonObject row = json(R"({"id": "v1", "code": "SE25", "name": "Försäljning 25 %",
            "direction": "sale", "region": "domestic", "vat_rate": "0.25", "supply_type": "goods",
            "vat_treatment": "standard", "base_box": "05", "vat_box": "10", "input_vat_box": "48",
            "reverse_charge": false, "input_vat_deductible": true, "eu_reporting": false,
            "output_vat_account_id": "acc2611", "input_vat_account_id": "acc2641",
            "default_account_id": "acc3001", "active": true, "customer_type": "any",
            "applies_to_direction": "money_in", "customer_liable_for_vat": false,
            "input_vat_deductible_ratio": "1"})")
                                    .toObject();
        const VatProfile profile = VatProfile::fromJson(row);
        // The values are matched to members by position, in declaration order, which differs from
        // the order of the row above. Many neighbours are strings, so swapping two members would
        // still compile and shift the values; keep this list in step with the struct.
        const VatProfile expected{"v1",
                                  QStringLiteral("SE25"),
                                  QStringLiteral("Försäljning 25 %"),
                                  0.25,
                                  "sale",
                                  "domestic",
                                  "goods",
                                  "standard",
                                  "05",
                                  "10",
                                  "48",
                                  false,
                                  true,
                                  false,
                                  "acc2611",
                                  "acc2641",
                                  "acc3001",
                                  true,
                                  "any",
                                  "money_in",
                                  false,
                                  1.0};
        QCOMPARE(profile, expected);
        // Flexible numbers are written back as plain JSON numbers.
        QJsonObject encoded = row;
        // insert replaces the existing key. A JSON string "0.25" is not equal to the number 0.25,
        // so the copy needs both numbers changed before it can match; the other columns must come
        // back as they were sent.
        encoded.insert("vat_rate", 0.25);
        encoded.insert("input_vat_deductible_ratio", 1.0);
        QCOMPARE(profile.toJson(), encoded);
    }

    void classifyingTextsStayAsSent() {
        // The direction is kept as free text: a word is neither refused nor replaced by the
        // default "none".
        const VatProfile profile = VatProfile::fromJson(json(R"({"id": "v1", "direction": "import"})"));
        QCOMPARE(profile.direction, QStringLiteral("import"));
    }

    void encodingLeavesOutAbsentOptionals() {
        const QJsonObject encoded = VatProfile::fromJson(json(R"({"id": "v1"})")).toJson();
        QVERIFY(!encoded.contains("vat_treatment"));
        QVERIFY(!encoded.contains("active"));
        // The exact count also catches optionals not named above, should one be written as null.
        QCOMPARE(encoded.keys().size(), 10); // id, code, name, direction, region, rate, supply, 3 flags
    }

    void failures_data() {
        QTest::addColumn<QString>("row");
        QTest::newRow("no id") << R"({"code": "SE25"})";
        QTest::newRow("rate as a word") << R"({"id": "v1", "vat_rate": "hög"})";
        // A decimal comma must fail and not be read as 0 or 25, which would give a wrong rate
        // without notice.
        QTest::newRow("rate with a comma") << R"({"id": "v1", "vat_rate": "0,25"})";
        // Flexible numbers accept text but not booleans, so true does not become a rate of 1.
        QTest::newRow("rate as a boolean") << R"({"id": "v1", "vat_rate": true})";
        // Flags have no such leniency: the text "false" and the number 1 both fail.
        QTest::newRow("flag as a text") << R"({"id": "v1", "reverse_charge": "false"})";
        QTest::newRow("active as a number") << R"({"id": "v1", "active": 1})";
        QTest::newRow("ratio as a word") << R"({"id": "v1", "input_vat_deductible_ratio": "half"})";
        // Box codes are text such as "05"; the number 5 cannot carry the leading zero, so it is
        // not converted.
        QTest::newRow("box as a number") << R"({"id": "v1", "base_box": 5})";
    }
    void failures() {
        QFETCH(QString, row);
        // The text is parsed before the lambda, so that just VatProfile::fromJson runs inside the
        // check.
        const QJsonValue value = json(row);
        QVERIFY(failsAsDecoding([&] { VatProfile::fromJson(value); }));
    }
};

QTEST_MAIN(VatProfileTest)
#include "tst_VatProfile.moc"
