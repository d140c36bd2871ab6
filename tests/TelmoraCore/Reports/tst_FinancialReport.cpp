/*
 * Checks how the report records behave on their way to and from JSON, how a balance sheet finds an
 * asset row, and what equality means for the records. The helpers build a valid ledger line and
 * balance rows, and the tests change one thing at a time, so a refusal can be tied to that change.
 * Ledger lines decode leniently in places, with defaults and numbers given as text, while the
 * report records take their fields strictly. Nothing is shared between tests, so they can run in
 * any order.
 */
#include "TelmoraCore/Reports/FinancialReport.h"

#include "TelmoraCore/Domain/TelmoraError.h"

#include <QJsonDocument>
#include <QtTest>

#include <cmath>

namespace {

// Base input for the ledger line tests, with every value in a form the decoder accepts. The "as
// sent" row below proves that, so keep it decodable when fields are added; otherwise the refusal
// tests would pass for the wrong reason.
QJsonObject lineJson() {
    return QJsonObject{{"voucher_id", "v-1"},    {"voucher_date", "2026-03-05"}, {"line_id", "l-1"},
                       {"account_id", "a-1930"}, {"account_number", "1930"},     {"account_name", "Företagskonto"},
                       {"account_type", "asset"}, {"debit", 100.0},              {"credit", 0.0}};
}

// Derives both sides from a signed balance where debit is positive: 100 gives debit 100 and credit
// 0, while -500 gives debit 0 and credit 500. The initializer is positional, so reordering the
// fields of AccountBalance would change what is set here.
AccountBalance row(const QString& number, AccountType type, double balance) {
    return {"a-" + number, number, "Konto " + number, type, std::max(balance, 0.0), std::max(-balance, 0.0), balance};
}

// Turns only TelmoraError into false. An exception of another type escapes and fails the test, so
// a refusal has to come as the library's own error.
bool decodes(const QJsonObject& json) {
    try {
        LedgerLine::fromJson(json);
        return true;
    } catch (const TelmoraError&) {
        return false;
    }
}

} // namespace

class tst_FinancialReport : public QObject {
    Q_OBJECT

private slots:
    void ledgerLineDecodesWithItsDefaults_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QJsonValue>("value"); // undefined removes the key
        QTest::addColumn<QString>("lineID");
        QTest::addColumn<double>("debit");

        QTest::newRow("as sent") << "line_id" << QJsonValue("l-1") << "l-1" << 100.0;
        QTest::newRow("no line id") << "line_id" << QJsonValue(QJsonValue::Undefined) << "" << 100.0;
        QTest::newRow("null line id") << "line_id" << QJsonValue(QJsonValue::Null) << "" << 100.0;
        // Text holding a number is read as that number, here 1250.5. Null and missing debits in
        // the rows below become 0 instead of an error.
        QTest::newRow("numeric text debit") << "debit" << QJsonValue("1250.50") << "l-1" << 1250.5;
        QTest::newRow("null debit") << "debit" << QJsonValue(QJsonValue::Null) << "l-1" << 0.0;
        QTest::newRow("no debit") << "debit" << QJsonValue(QJsonValue::Undefined) << "l-1" << 0.0;
    }
    void ledgerLineDecodesWithItsDefaults() {
        QFETCH(QString, key);
        QFETCH(QJsonValue, value);
        QJsonObject json = lineJson();
        if (value.isUndefined())
            json.remove(key);
        else
            json.insert(key, value);
        const LedgerLine line = LedgerLine::fromJson(json);
        QTEST(line.lineID, "lineID");
        QTEST(line.debit, "debit");
        QCOMPARE(line.accountNumber, QString("1930"));
        QCOMPARE(line.accountType, AccountType::asset);
    }

    void ledgerLineRefusesWhatItCannotRead_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QJsonValue>("value");
        // The amount default covers only null or a missing key. A value that is present but
        // unreadable must be refused, not counted as 0.
        QTest::newRow("debit text without a number") << "debit" << QJsonValue("ett hundra");
        QTest::newRow("debit boolean") << "debit" << QJsonValue(true);
        QTest::newRow("credit object") << "credit" << QJsonValue(QJsonObject{});
        QTest::newRow("no account type") << "account_type" << QJsonValue(QJsonValue::Undefined);
        QTest::newRow("numeric account type") << "account_type" << QJsonValue(3);
        QTest::newRow("no voucher id") << "voucher_id" << QJsonValue(QJsonValue::Undefined);
        // Account numbers must arrive as text; the number 1930 is not converted, though amounts
        // may cross over the other way.
        QTest::newRow("numeric account number") << "account_number" << QJsonValue(1930);
        QTest::newRow("no voucher date") << "voucher_date" << QJsonValue(QJsonValue::Undefined);
    }
    void ledgerLineRefusesWhatItCannotRead() {
        QFETCH(QString, key);
        QFETCH(QJsonValue, value);
        QJsonObject json = lineJson();
        if (value.isUndefined())
            json.remove(key);
        else
            json.insert(key, value);
        QVERIFY(!decodes(json));
    }

    // Text that names no known type still decodes, as other, whereas a missing or numeric type is
    // refused above.
    void unknownAccountTypeIsOther() {
        QJsonObject json = lineJson();
        json.insert("account_type", "revenue");
        QCOMPARE(LedgerLine::fromJson(json).accountType, AccountType::other);
    }

    void accountBalanceHasNoDefaults() {
        QJsonObject json = row("3001", AccountType::income, -500).toJson();
        QCOMPARE(AccountBalance::fromJson(json), row("3001", AccountType::income, -500));
        json.remove("balance");
        QVERIFY_THROWS_EXCEPTION(TelmoraError, AccountBalance::fromJson(json));
        json = row("3001", AccountType::income, -500).toJson();
        json.insert("debit", "12.5"); // the records take plain numbers only
        QVERIFY_THROWS_EXCEPTION(TelmoraError, AccountBalance::fromJson(json));
    }

    void recordsRoundTripThroughJsonText() {
        // The income row is credit-side and negative, yet the total is stored as positive 12500,
        // and 12500 - 2000.3 = 10499.7. Fractions such as 0.3 have no exact binary form, so the
        // JSON text must carry enough digits for the parsed values to compare equal.
        const IncomeStatement statement{"2026-01-01", "2026-12-31",
                                        {row("3001", AccountType::income, -12500)},
                                        {row("5010", AccountType::expense, 2000), row("6110", AccountType::expense, 0.3)},
                                        12500, 2000.3, 10499.7};
        const QByteArray text = QJsonDocument(statement.toJson()).toJson(QJsonDocument::Compact);
        QCOMPARE(IncomeStatement::fromJson(QJsonDocument::fromJson(text).object()), statement);

        // The last figures of the balance sheet add up as 100 = 0 + 5 + 95. They don't follow from
        // the income statement's 10499.7, so decoding has to keep the figures it is given and not
        // reconcile the three parts.
        const FinancialReport report{
            {"2026-01-01", "2026-12-31", {row("1930", AccountType::asset, 100), row("3001", AccountType::income, -100)},
             100, 100, true},
            statement,
            {"2026-12-31", {row("1930", AccountType::asset, 100)}, {}, {row("2010", AccountType::equity, -5)},
             100, 0, 5, 95, true}};
        const QJsonObject json = QJsonDocument::fromJson(QJsonDocument(report.toJson()).toJson()).object();
        QCOMPARE(FinancialReport::fromJson(json), report);
        QCOMPARE(json["balance_sheet"].toObject()["as_of"].toString(), QString("2026-12-31"));
        QCOMPARE(json["trial_balance"].toObject()["balanced"], QJsonValue(true));
        QCOMPARE(json["trial_balance"].toObject()["accounts"].toArray()[1].toObject()["account_type"],
                 QJsonValue("income"));

        // toObject() returns a copy, so the changed part must be inserted back before it affects
        // the outer object. The empty liabilities list decoded fine above, which shows that an
        // empty list is valid while an absent one is refused.
        QJsonObject broken = json;
        QJsonObject sheet = broken["balance_sheet"].toObject();
        sheet.remove("equity");
        broken.insert("balance_sheet", sheet);
        QVERIFY_THROWS_EXCEPTION(TelmoraError, FinancialReport::fromJson(broken));
        // Starts again from the intact JSON so that the number 1 in place of a boolean is the only
        // reason left for the refusal.
        broken = json;
        QJsonObject trial = broken["trial_balance"].toObject();
        trial.insert("balanced", 1);
        broken.insert("trial_balance", trial);
        QVERIFY_THROWS_EXCEPTION(TelmoraError, FinancialReport::fromJson(broken));
    }

    void assetFindsTheFirstRowOfTheNumber() {
        BalanceSheet sheet;
        sheet.assets = {row("1910", AccountType::asset, 50), row("1930", AccountType::asset, 700)};
        QCOMPARE(sheet.asset("1930"), std::optional(row("1930", AccountType::asset, 700)));
        QCOMPARE(sheet.asset("1940"), std::nullopt);
        // A duplicate number is appended with another account ID, so the lookup result reveals
        // which of the two rows was taken: the earlier one wins.
        AccountBalance second = row("1930", AccountType::asset, 1);
        second.accountID = "a-other";
        sheet.assets.append(second);
        QCOMPARE(sheet.asset("1930")->accountID, QString("a-1930"));
        sheet.liabilities = {row("2440", AccountType::liability, -10)};
        QCOMPARE(sheet.asset("2440"), std::nullopt); // only the assets are searched
    }

    void equalityIsFieldByFieldInOrder() {
        const TrialBalance a{"2026-01-01", "2026-12-31", {row("1930", AccountType::asset, 1), row("3001", AccountType::income, -1)},
                             1, 1, true};
        TrialBalance b = a;
        QCOMPARE(a, b);
        // The same two rows in another order make the balances unequal, so callers that compare
        // reports need a stable row order.
        std::swap(b.accounts[0], b.accounts[1]);
        QVERIFY(!(a == b));
        // A row holding NaN is not even equal to itself. An identity shortcut in the comparison,
        // or one that treats NaN as a match, would break this.
        AccountBalance nan = row("1930", AccountType::asset, 1);
        nan.balance = std::nan("");
        QVERIFY(!(nan == nan));
    }
};

// Runs without an application object, so tests added here can't depend on an event loop.
QTEST_APPLESS_MAIN(tst_FinancialReport)
#include "tst_FinancialReport.moc"
