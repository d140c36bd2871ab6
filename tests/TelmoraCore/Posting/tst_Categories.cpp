/*
 * Checks the category catalogue: its order and split by money direction, the fields of chosen
 * rows, exact lookup by id, the account picked for a VAT rate, and text search. Lists are reduced
 * to their ids with ids(), so one comparison covers both which categories came back and in what
 * order. Each _data function fills a table that the test of the same name reads row by row. The
 * tests share no state and can run in any order.
 */
#include "TelmoraCore/Posting/Categories.h"

#include <QTest>

namespace {

QStringList ids(const QList<BookkeepingCategory>& categories) {
    QStringList out;
    for (const BookkeepingCategory& category : categories)
        out.append(category.id);
    return out;
}

} // namespace

class tst_Categories : public QObject {
    Q_OBJECT

private slots:
    void catalogueOrderAndDirections() {
        // The total is the 5 incoming ids plus the 22 outgoing ones below, so adding a category
        // breaks this count and one of the direction checks.
        QCOMPARE(Categories::all().size(), 27);
        QCOMPARE(
            ids(Categories::categories(MoneyDirection::moneyIn)),
            QStringList({"sale_services", "sale_goods", "sale_exempt", "other_income", "own_contribution"}));
        const QStringList out = ids(Categories::categories(MoneyDirection::moneyOut));
        QCOMPARE(out.size(), 22);
        QCOMPARE(out.first(), QString("software"));
        QCOMPARE(out.last(), QString("salary"));
        // The position counts from 0, so car leasing is the eleventh outgoing category; inserting
        // one before it shifts this number.
        QCOMPARE(out.indexOf("car_leasing"), 10);
    }

    void rowsCarryTheirFields() {
        // The lookup returns an optional, and the dereference relies on the id being in the
        // catalogue.
        const BookkeepingCategory travel = *Categories::category("travel");
        QCOMPARE(travel.accountNumber, QString("5810"));
        QCOMPARE(travel.defaultVatRate, 0.06);
        // The order of the rates counts here, because the lists are compared element by element.
        QCOMPARE(travel.vatRates, std::optional<QList<double>>(QList<double>{0.06, 0.12, 0.25}));
        QCOMPARE(travel.hint, std::optional<QString>("Tåg, flyg, taxi, hotell"));
        QCOMPARE(travel.supplyType, SupplyType::services);

        const BookkeepingCategory leasing = *Categories::category("car_leasing");
        QCOMPARE(leasing.profileCode, std::optional<QString>("SE_PURCHASE_CAR_LEASING_50"));
        QVERIFY(leasing.domesticOnly);

        const BookkeepingCategory withdrawal = *Categories::category("own_withdrawal");
        QVERIFY(!withdrawal.vatRelevant);
        QCOMPARE(withdrawal.accountNumber, QString("2013"));

        const BookkeepingCategory salary = *Categories::category("salary");
        // A category can be listed and found although it is unsupported: salary is the last
        // outgoing id above, and this text tells the user why it can't be used.
        QCOMPARE(salary.unsupported,
                 std::optional<QString>("Löner till anställda hanteras inte i telmora ännu. Som "
                                        "enskild firma tar du ut pengar via Eget uttag \u2013 det "
                                        "är inte lön."));
        QCOMPARE(salary.hint, std::nullopt);
        QCOMPARE(Categories::category("it_services")->keywords.size(), 8);
    }

    void lookupIsExact() {
        QVERIFY(Categories::category("software"));
        // The id is neither case-folded nor trimmed, unlike a search query, where "  Bank \n"
        // still finds bank_fees.
        QCOMPARE(Categories::category("Software"), std::nullopt);
        QCOMPARE(Categories::category(" software"), std::nullopt);
    }

    void accountByRate_data() {
        QTest::addColumn<QString>("category");
        QTest::addColumn<double>("rate");
        QTest::addColumn<QString>("account");
        QTest::newRow("goods 25 %") << "sale_goods" << 0.25 << "3001";
        QTest::newRow("goods 12 %") << "sale_goods" << 0.12 << "3002";
        QTest::newRow("goods 6 %") << "sale_goods" << 0.06 << "3003";
        // A rate without an entry of its own gives the category's base account, which for goods is
        // also the 25 % account.
        QTest::newRow("goods 0 % falls back") << "sale_goods" << 0.0 << "3001";
        QTest::newRow("services 12 %") << "sale_services" << 0.12 << "3042";
        QTest::newRow("services 6 %") << "sale_services" << 0.06 << "3043";
        // The sum is 0.12000000000000001 as a double, so it misses the 0.12 entry and falls back
        // to 3041 instead of giving 3042. Rates are matched exactly, without tolerance.
        QTest::newRow("services 0.1 + 0.02 is not 0.12") << "sale_services" << 0.1 + 0.02 << "3041";
        QTest::newRow("no rate map") << "software" << 0.12 << "5420";
    }

    void accountByRate() {
        QFETCH(QString, category);
        QFETCH(double, rate);
        QFETCH(QString, account);
        QCOMPARE(Categories::category(category)->accountNumberForRate(rate), account);
    }

    void search_data() {
        QTest::addColumn<QString>("query");
        QTest::addColumn<MoneyDirection>("direction");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("bank: 10 + 5 + 3") << "  Bank \n"
                                          << MoneyDirection::moneyOut << QStringList{"bank_fees"};
        QTest::newRow("moms: 21, then 5 from a hint")
            << "moms" << MoneyDirection::moneyIn << QStringList{"sale_exempt", "other_income"};
        QTest::newRow("försäljning: label prefix beats keywords")
            << "försäljning" << MoneyDirection::moneyIn
            << QStringList{"sale_services", "sale_goods", "sale_exempt"};
        QTest::newRow("representation ties keep catalogue order")
            << "representation" << MoneyDirection::moneyOut
            << QStringList{"representation", "representation_nondeductible"};
        QTest::newRow("material: two keyword hits in catalogue order")
            << "material" << MoneyDirection::moneyOut << QStringList{"office_supplies", "goods"};
        QTest::newRow("nothing matches") << "zzz" << MoneyDirection::moneyOut << QStringList{};
        // Once trimmed the query is empty, which means no filter: the result is the same list, in
        // the same order, as the catalogue gives for incoming money.
        QTest::newRow("blank query gives the whole direction")
            << "   " << MoneyDirection::moneyIn
            << QStringList{"sale_services", "sale_goods", "sale_exempt", "other_income", "own_contribution"};
    }

    void search() {
        QFETCH(QString, query);
        QFETCH(MoneyDirection, direction);
        QFETCH(QStringList, expected);
        // Comparing ordered id lists makes the ranking part of the check, not only the set of
        // hits.
        QCOMPARE(ids(Categories::search(query, direction)), expected);
    }
};

QTEST_APPLESS_MAIN(tst_Categories)
#include "tst_Categories.moc"
