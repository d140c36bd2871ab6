/*
 * Checks how a JSON account row becomes an Account and is written back. The tests start from one
 * complete row and change or remove a single column, so a failing case points at that column. A
 * column that is missing, null or of the wrong type must stop decoding where the tests demand it,
 * while an unknown account type text is accepted and becomes AccountType::other. The last test
 * covers the label made of number and name.
 */
#include "TelmoraCore/Domain/Account.h"
#include "support/RowFixtures.h"

#include <QtTest>

using RowFixtures::failsAsDecoding;
using RowFixtures::json;

namespace {

// created_at is here to show that a column Account doesn't hold is ignored; decodesEveryColumn
// expects it to be gone after a round trip.
const char* fullAccount = R"({"id": "a1", "business_id": "b1", "account_number": "1930",
    "name": "Företagskonto", "account_type": "asset", "account_class": 1, "active": true,
    "default_vat_profile_id": "v1", "created_at": "ignored"})";

QJsonObject accountWith(const QString& key, const QJsonValue& value) {
    return RowFixtures::withColumn(fullAccount, key, value);
}

} // namespace

class AccountTest : public QObject {
    Q_OBJECT
private slots:
    void decodesEveryColumn() {
        const Account account = Account::fromJson(json(fullAccount));
        const Account expected{"a1", "b1", "1930", QStringLiteral("Företagskonto"), AccountType::asset,
                               1,    true, "v1"};
        QCOMPARE(account, expected);
        // Compares whole objects, so toJson must write the remaining columns under their original
        // keys and with their original JSON types.
        QCOMPARE(account.toJson(), accountWith("created_at", QJsonValue::Undefined));
    }

    void sharedChartAccountHasNoBusiness() {
        const Account account = Account::fromJson(accountWith("business_id", QJsonValue::Null));
        QCOMPARE(account.businessID, std::optional<QString>());
        QCOMPARE(account.defaultVatProfileID, std::optional<QString>("v1"));
        // A null business_id becomes an empty optional, and toJson then leaves the key out instead
        // of writing null.
        QVERIFY(!account.toJson().contains("business_id"));
    }

    void accountType_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<AccountType>("expected");
        QTest::newRow("asset") << "asset" << AccountType::asset;
        QTest::newRow("liability") << "liability" << AccountType::liability;
        QTest::newRow("equity") << "equity" << AccountType::equity;
        QTest::newRow("income") << "income" << AccountType::income;
        QTest::newRow("expense") << "expense" << AccountType::expense;
        QTest::newRow("other") << "other" << AccountType::other;
        // The match is exact: "Asset" isn't folded to "asset", and a near synonym such as
        // "revenue" isn't taken as income. None of these texts makes decoding fail.
        QTest::newRow("capital letter") << "Asset" << AccountType::other;
        QTest::newRow("empty") << "" << AccountType::other;
        QTest::newRow("Swedish word") << QStringLiteral("tillgång") << AccountType::other;
        QTest::newRow("revenue") << "revenue" << AccountType::other;
    }
    void accountType() {
        QFETCH(QString, text);
        QFETCH(AccountType, expected);
        QCOMPARE(Account::fromJson(accountWith("account_type", text)).accountType, expected);
    }

    void accountTypeLists() {
        QCOMPARE(allCases<AccountType>().size(), 6);
        QCOMPARE(allCases<AccountType>().last(), AccountType::other);
        // The standard list leaves out the fallback value other. QList compares in order, so
        // moving a case breaks this check too.
        QCOMPARE(accountTypeStandardCases(),
                 (QList{AccountType::asset, AccountType::liability, AccountType::equity, AccountType::income,
                        AccountType::expense}));
        // fromRaw gives no value for "revenue", though decoding a row with the same text gives
        // other. The fallback is applied while decoding, not in the enum lookup.
        QCOMPARE(fromRaw<AccountType>("revenue"), std::optional<AccountType>());
    }

    // A strict row: every required column must be there, not null and of its type.
    void strictFailures_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QJsonValue>("value"); // undefined: key removed
        QTest::newRow("no id") << "id" << QJsonValue(QJsonValue::Undefined);
        QTest::newRow("no number") << "account_number" << QJsonValue(QJsonValue::Undefined);
        // The number 1930 must fail rather than be turned into the text "1930".
        QTest::newRow("number as a JSON number") << "account_number" << QJsonValue(1930);
        QTest::newRow("no name") << "name" << QJsonValue(QJsonValue::Undefined);
        QTest::newRow("no type") << "account_type" << QJsonValue(QJsonValue::Undefined);
        QTest::newRow("type as a number") << "account_type" << QJsonValue(1);
        QTest::newRow("class as a text") << "account_class" << QJsonValue("1");
        // A fraction must be refused, not cut down to class 1.
        QTest::newRow("class as a fraction") << "account_class" << QJsonValue(1.5);
        QTest::newRow("no active") << "active" << QJsonValue(QJsonValue::Undefined);
        QTest::newRow("active null") << "active" << QJsonValue(QJsonValue::Null);
        // The profile id is held as an optional, yet a value of the wrong type still fails instead
        // of counting as no profile.
        QTest::newRow("profile id as a number") << "default_vat_profile_id" << QJsonValue(7);
    }
    void strictFailures() {
        QFETCH(QString, key);
        QFETCH(QJsonValue, value);
        const QJsonObject row = accountWith(key, value);
        QVERIFY(failsAsDecoding([&] { Account::fromJson(row); }));
    }

    void displayName() {
        Account account = Account::fromJson(json(fullAccount));
        QCOMPARE(account.displayName(), QStringLiteral("1930 Företagskonto"));
        account.name.clear();
        // With an empty name the separating space stays, so the label is "1930 " and not "1930".
        QCOMPARE(account.displayName(), QStringLiteral("1930 "));
    }
};

QTEST_MAIN(AccountTest)
#include "tst_Account.moc"
