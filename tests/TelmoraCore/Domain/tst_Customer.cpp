/*
 * Pins down how a customer moves between a JSON row, the Customer value, an editable draft and the
 * payload built from it. A row is decoded with defaults for absent or null columns, and a draft
 * copies the stored values as they are. Trimming, and the change of blank texts to null, happen
 * when customerPayload builds the object. Validity is a separate question asked of the draft, so a
 * payload can be built from an invalid one.
 */
#include "TelmoraCore/Backend/SupabaseRESTClient.h"
#include "TelmoraCore/Customers/CustomerRepository.h"
#include "TelmoraCore/Domain/Customer.h"
#include "TelmoraCore/Domain/L10n.h"
#include "support/RowFixtures.h"

#include <QtTest>

using RowFixtures::failsAsDecoding;
using RowFixtures::json;

namespace {

const char* minimalRow = R"({"id": "c1", "business_id": "b1", "name": "Acme AB"})";

QJsonObject minimalWith(const QString& key, const QJsonValue& value) {
    return RowFixtures::withColumn(minimalRow, key, value);
}

// Sets the same three fields as minimalRow and leaves the others at the defaults of Customer, so
// comparing it with a decoded row also checks that the decoder and the type agree on those
// defaults.
Customer acme() {
    Customer customer;
    customer.id = "c1";
    customer.businessID = "b1";
    customer.name = "Acme AB";
    return customer;
}

} // namespace

class CustomerTest : public QObject {
    Q_OBJECT
private slots:
    void minimalRowGetsTheDefaults() {
        const Customer customer = Customer::fromJson(json(minimalRow));
        QCOMPARE(customer, acme());
        // The equality above would still hold if a default changed in both places, so the defaults
        // are spelled out as well.
        QCOMPARE(customer.customerType, CustomerKind::business);
        QVERIFY(customer.active);
        QCOMPARE(customer.countryCode, QStringLiteral("SE"));
        QCOMPARE(customer.email, std::optional<QString>());
        QCOMPARE(customer.city, std::optional<QString>());
    }

    void nullsGiveTheDefaults() {
        const Customer customer =
            Customer::fromJson(json(R"({"id": "c1", "business_id": "b1", "name": "Acme AB",
            "customer_type": null, "active": null, "country_code": null, "email": null})"));
        QCOMPARE(customer, acme());
    }

    void decodesEveryColumnAndEncodesBack() {
        const QJsonObject row = json(R"({"id": "c1", "business_id": "b1", "name": "Kund Privat",
            "customer_type": "consumer", "active": false, "email": "k@example.se", "phone": "08-123",
            "contact_name": "Kim", "organization_number": "556000-0000", "vat_number": "SE556000000001",
            "address_line": "Gatan 2", "postal_code": "123 45", "city": "Malmö", "country_code": "DK"})")
                                    .toObject();
        const Customer customer = Customer::fromJson(row);
        QCOMPARE(customer.customerType, CustomerKind::consumer);
        QCOMPARE(customer.city, std::optional<QString>(QStringLiteral("Malmö")));
        // The encoded object must have exactly the columns of the row, so a column lost in either
        // direction fails here. Type, active and country differ from their defaults, otherwise a
        // decoder that skipped them could go unnoticed until this line.
        QCOMPARE(customer.toJson(), row);
        // An absent optional is left out of the encoded object, not written as null.
        QVERIFY(!Customer::fromJson(json(minimalRow)).toJson().contains("email"));
    }

    void failures_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QJsonValue>("value");
        QTest::newRow("type private") << "customer_type" << QJsonValue("private");
        QTest::newRow("type in capitals") << "customer_type" << QJsonValue("Business");
        QTest::newRow("active as a text") << "active" << QJsonValue("yes");
        QTest::newRow("name null") << "name" << QJsonValue(QJsonValue::Null);
        QTest::newRow("email as a number") << "email" << QJsonValue(1);
    }
    void failures() {
        QFETCH(QString, key);
        QFETCH(QJsonValue, value);
        const QJsonObject row = minimalWith(key, value);
        QVERIFY(failsAsDecoding([&] { Customer::fromJson(row); }));
        // ... and with it the whole list.
        const QByteArray reply = "[" + QByteArray(minimalRow) + "," + QJsonDocument(row).toJson() + "]";
        // The first row is good, so the failure must come from the second: one bad row fails the
        // reply rather than being dropped from the list.
        QVERIFY(failsAsDecoding([&] { SupabaseRESTClient::decode<QList<Customer>>(reply); }));
    }

    void kinds() {
        // The extra parentheses keep the comma inside the braces from splitting the macro
        // argument. The order of the cases is checked too.
        QCOMPARE(allCases<CustomerKind>(), (QList{CustomerKind::business, CustomerKind::consumer}));
        QCOMPARE(toRaw(CustomerKind::consumer), QStringLiteral("consumer"));
        QCOMPARE(title(CustomerKind::business), L10n::string("customers.type.business"));
        // L10n::string returns the key when a text is missing, so a title equal to its key would
        // mean that the table lacks it.
        QVERIFY(title(CustomerKind::consumer) != QStringLiteral("customers.type.consumer"));
    }

    void emptyDraft() {
        const CustomerDraft draft;
        QCOMPARE(draft.name, QString());
        QCOMPARE(draft.customerType, CustomerKind::business);
        QVERIFY(draft.active);
        QCOMPARE(draft.email, QString());
        QCOMPARE(draft.city, QString());
        QCOMPARE(draft.countryCode, QStringLiteral("SE"));
        QVERIFY(!draft.isValid());
    }

    void draftOfACustomerCopiesAsStored() {
        Customer customer = Customer::fromJson(json(minimalRow));
        customer.name = "  Acme AB ";
        customer.phone = " 08-123";
        customer.customerType = CustomerKind::consumer;
        customer.active = false;
        customer.countryCode = "no";
        const CustomerDraft draft(customer);
        // Nothing is trimmed or upper-cased on the way into the draft, and an absent email turns
        // into an empty text.
        QCOMPARE(draft.name, QStringLiteral("  Acme AB "));
        QCOMPARE(draft.email, QString());
        QCOMPARE(draft.phone, QStringLiteral(" 08-123"));
        QCOMPARE(draft.customerType, CustomerKind::consumer);
        QVERIFY(!draft.active);
        QCOMPARE(draft.countryCode, QStringLiteral("no"));
    }

    void validity_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("valid");
        QTest::newRow("empty") << "" << false;
        QTest::newRow("spaces and line breaks") << " \n\t \u2028" << false;
        QTest::newRow("no-break spaces") << "\u00a0\u00a0" << false;
        QTest::newRow("one letter") << "A" << true;
        QTest::newRow("letter in spaces") << "  Å  " << true;
    }
    void validity() {
        QFETCH(QString, name);
        QFETCH(bool, valid);
        CustomerDraft draft;
        draft.name = name;
        QCOMPARE(draft.isValid(), valid);
    }

    void payload() {
        CustomerDraft draft;
        draft.name = "  Acme AB\n";
        draft.customerType = CustomerKind::consumer;
        draft.active = false;
        draft.email = "   ";
        draft.phone = " 08-123 ";
        draft.contactName = "Kim Ek";
        draft.organizationNumber = "\t556000-0000\n";
        draft.countryCode = "";
        // The business id passes through untouched, blanks included, while the name and the other
        // free texts are trimmed. A text with nothing left becomes null: the three spaces in
        // email, and also an empty country code, which is not replaced by SE.
        const JSONValue::Object expected{
            {"business_id", JSONValue::string(" b1 ")},
            {"name", JSONValue::string("Acme AB")},
            {"customer_type", JSONValue::string("consumer")},
            {"active", JSONValue::boolean(false)},
            {"email", JSONValue::null()},
            {"phone", JSONValue::string("08-123")},
            {"contact_name", JSONValue::string("Kim Ek")},
            {"organization_number", JSONValue::string("556000-0000")},
            {"vat_number", JSONValue::null()},
            {"address_line", JSONValue::null()},
            {"postal_code", JSONValue::null()},
            {"city", JSONValue::null()},
            {"country_code", JSONValue::null()},
        };
        QCOMPARE(customerPayload(draft, " b1 "), expected);
    }

    void payloadKeepsCaseAndEmptyName() {
        CustomerDraft draft;
        draft.name = "  ";
        draft.countryCode = "se";
        const auto payload = customerPayload(draft, "b1");
        // All thirteen columns are present even for an almost empty draft, so an empty field is
        // sent as null instead of being left out.
        QCOMPARE(payload.size(), 13);
        // The name is the exception to the null rule: two spaces give an empty text. Callers
        // therefore need isValid before they use the payload.
        QCOMPARE(payload.value("name"), JSONValue::string(""));
        QCOMPARE(payload.value("country_code"), JSONValue::string("se"));
        QCOMPARE(payload.value("customer_type"), JSONValue::string("business"));
        QCOMPARE(payload.value("active"), JSONValue::boolean(true));
    }
};

QTEST_MAIN(CustomerTest)
#include "tst_Customer.moc"
