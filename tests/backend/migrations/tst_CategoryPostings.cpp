// telmora-test: backend
// Every category of the catalogue, prepared by the posting rules against the chart and the
// VAT profiles a new business gets, must give the profile, accounts and VAT-return boxes a
// Swedish bookkeeper expects, and the server function must book the result.
#include "support/BackendSql.h"

#include "TelmoraCore/Posting/Categories.h"
#include "TelmoraCore/Posting/PostingPreparation.h"
#include "TelmoraCore/Posting/PostingRequest.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <optional>

using BackendSql::literal;

Q_DECLARE_METATYPE(std::optional<VatRegion>)
Q_DECLARE_METATYPE(std::optional<CustomerType>)
Q_DECLARE_METATYPE(std::optional<double>)

namespace {

// "D5420 80.00, D2641 20.00, C1930 100.00": side, account number and amount per line.
QString describeLines(const QList<PreviewLine>& lines)
{
    QStringList out;
    for (const PreviewLine& line : lines) {
        const bool debit = line.debit > 0;
        out << QStringLiteral("%1%2 %3")
                   .arg(debit ? QLatin1Char('D') : QLatin1Char('C'))
                   .arg(line.accountNumber)
                   .arg(QString::number(debit ? line.debit : line.credit, 'f', 2));
    }
    return out.join(QStringLiteral(", "));
}

// "05=80.00 10=20.00 49=20.00": the VAT-return boxes the posting changes.
QString describeBoxes(const QList<PreparedPosting::Box>& boxes)
{
    QStringList out;
    for (const PreparedPosting::Box& box : boxes)
        out << box.box + QLatin1Char('=') + QString::number(box.amount, 'f', 2);
    return out.join(QLatin1Char(' '));
}

} // namespace

class tst_CategoryPostings : public QObject {
    Q_OBJECT

    std::optional<TestBackend> backend;
    BackendSql::Owner owner;
    QList<Account> chart;
    QList<VatProfile> profiles;

    void addRow(const char* name, const QString& category, const QString& profile, const QString& lines,
                const QString& boxes, std::optional<VatRegion> region = std::nullopt,
                std::optional<CustomerType> customer = std::nullopt, std::optional<double> rate = std::nullopt,
                bool construction = false)
    {
        QTest::newRow(name) << category << region << customer << rate << construction << profile << lines << boxes;
    }

private slots:
    void initTestCase()
    {
        backend.emplace();
        owner = BackendSql::createOwner(*backend, QStringLiteral("categories"));
        chart = BackendSql::accounts(*backend, owner);
        profiles = BackendSql::vatProfiles(*backend, owner);
        QVERIFY(!chart.isEmpty());
        QVERIFY(!profiles.isEmpty());
    }

    void prepareAndPost_data()
    {
        QTest::addColumn<QString>("category");
        QTest::addColumn<std::optional<VatRegion>>("region");
        QTest::addColumn<std::optional<CustomerType>>("customer");
        QTest::addColumn<std::optional<double>>("rate");
        QTest::addColumn<bool>("construction");
        QTest::addColumn<QString>("profile");
        QTest::addColumn<QString>("lines");
        QTest::addColumn<QString>("boxes");

        const QString input25 = QStringLiteral("48=20.00 49=-20.00");
        const auto purchase25 = [](const QString& account) {
            return QStringLiteral("D%1 80.00, D2641 20.00, C1930 100.00").arg(account);
        };

        // Every category as the form sends it by default: Swedish counterparty, the
        // category's own rate.
        addRow("software", "software", "SE_PURCHASE_25", purchase25("5420"), input25);
        addRow("it_services", "it_services", "SE_PURCHASE_25", purchase25("6540"), input25);
        addRow("phone", "phone", "SE_PURCHASE_25", purchase25("6212"), input25);
        addRow("internet", "internet", "SE_PURCHASE_25", purchase25("6230"), input25);
        addRow("office_supplies", "office_supplies", "SE_PURCHASE_25", purchase25("6110"), input25);
        addRow("equipment", "equipment", "SE_PURCHASE_25", purchase25("5410"), input25);
        addRow("goods", "goods", "SE_PURCHASE_25", purchase25("4010"), input25);
        addRow("rent", "rent", "SE_PURCHASE_25", purchase25("5010"), input25);
        addRow("travel", "travel", "SE_PURCHASE_06", "D5810 94.34, D2641 5.66, C1930 100.00",
               "48=5.66 49=-5.66");
        addRow("fuel", "fuel", "SE_PURCHASE_25", purchase25("5611"), input25);
        addRow("car_leasing, half the VAT deductible", "car_leasing", "SE_PURCHASE_CAR_LEASING_50",
               "D5615 90.00, D2641 10.00, C1930 100.00", "48=10.00 49=-10.00");
        addRow("freight", "freight", "SE_PURCHASE_25", purchase25("5710"), input25);
        addRow("marketing", "marketing", "SE_PURCHASE_25", purchase25("5900"), input25);
        addRow("consultants", "consultants", "SE_PURCHASE_25", purchase25("6550"), input25);
        addRow("education", "education", "SE_PURCHASE_25", purchase25("7610"), input25);
        addRow("representation at 12 %", "representation", "SE_PURCHASE_12",
               "D6071 89.29, D2641 10.71, C1930 100.00", "48=10.71 49=-10.71");
        addRow("representation_nondeductible: VAT is cost", "representation_nondeductible",
               "PURCHASE_VAT_NOT_DEDUCTIBLE", "D6072 100.00, C1930 100.00", "");
        addRow("insurance", "insurance", "PURCHASE_NO_VAT", "D6310 100.00, C1930 100.00", "");
        addRow("bank_fees", "bank_fees", "PURCHASE_NO_VAT", "D6570 100.00, C1930 100.00", "");
        addRow("other_expense", "other_expense", "SE_PURCHASE_25", purchase25("6991"), input25);
        addRow("own_withdrawal", "own_withdrawal", "OWN_WITHDRAWAL", "D2013 100.00, C1930 100.00", "");
        addRow("sale_services", "sale_services", "SE_SALE_25", "D1930 100.00, C3041 80.00, C2611 20.00",
               "05=80.00 10=20.00 49=20.00");
        addRow("sale_goods", "sale_goods", "SE_SALE_25", "D1930 100.00, C3001 80.00, C2611 20.00",
               "05=80.00 10=20.00 49=20.00");
        addRow("sale_exempt", "sale_exempt", "SE_SALE_EXEMPT", "D1930 100.00, C3999 100.00", "42=100.00");
        addRow("other_income: outside VAT", "other_income", "OWN_CONTRIBUTION", "D1930 100.00, C3900 100.00", "");
        addRow("own_contribution", "own_contribution", "OWN_CONTRIBUTION", "D1930 100.00, C2018 100.00", "");

        // Other rates, counterparties abroad and domestic reverse charge.
        addRow("sale_services at 12 %", "sale_services", "SE_SALE_12", "D1930 100.00, C3042 89.29, C2621 10.71",
               "05=89.29 11=10.71 49=10.71", {}, {}, 0.12);
        addRow("sale_goods at 6 %", "sale_goods", "SE_SALE_06", "D1930 100.00, C3003 94.34, C2631 5.66",
               "05=94.34 12=5.66 49=5.66", {}, {}, 0.06);
        addRow("other_expense without VAT", "other_expense", "PURCHASE_NO_VAT", "D6991 100.00, C1930 100.00", "",
               {}, {}, 0.0);
        addRow("software from an EU business", "software", "EU_PURCHASE_SERVICES_25",
               "D5420 100.00, C1930 100.00, D2645 25.00, C2614 25.00", "21=100.00 30=25.00 48=25.00",
               VatRegion::eu, CustomerType::business);
        addRow("goods from an EU business", "goods", "EU_PURCHASE_GOODS_25",
               "D4056 100.00, C1930 100.00, D2645 25.00, C2614 25.00", "20=100.00 30=25.00 48=25.00",
               VatRegion::eu, CustomerType::business);
        addRow("goods from an EU business at 12 %", "goods", "EU_PURCHASE_GOODS_12",
               "D4057 100.00, C1930 100.00, D2645 12.00, C2624 12.00", "20=100.00 31=12.00 48=12.00",
               VatRegion::eu, CustomerType::business, 0.12);
        addRow("consultants outside the EU", "consultants", "NONEU_PURCHASE_SERVICES_25",
               "D6550 100.00, C1930 100.00, D2645 25.00, C2614 25.00", "22=100.00 30=25.00 48=25.00",
               VatRegion::nonEu, CustomerType::business);
        addRow("goods imported", "goods", "IMPORT_GOODS_25",
               "D4545 100.00, C1930 100.00, D2645 25.00, C2615 25.00", "48=25.00 50=100.00 60=25.00",
               VatRegion::nonEu, CustomerType::business);
        addRow("construction services, domestic reverse charge", "consultants", "SE_PURCHASE_RC_SERVICES_25",
               "D6550 100.00, C1930 100.00, D2647 25.00, C2617 25.00", "24=100.00 30=25.00 48=25.00",
               {}, {}, {}, true);
        addRow("goods, domestic reverse charge", "goods", "SE_PURCHASE_RC_GOODS_25",
               "D4010 100.00, C1930 100.00, D2647 25.00, C2617 25.00", "23=100.00 30=25.00 48=25.00",
               {}, {}, {}, true);
        addRow("services sold to an EU business", "sale_services", "EU_SALE_SERVICES",
               "D1930 100.00, C3308 100.00", "39=100.00", VatRegion::eu, CustomerType::business);
        addRow("goods sold to an EU business", "sale_goods", "EU_SALE_GOODS", "D1930 100.00, C3106 100.00",
               "35=100.00", VatRegion::eu, CustomerType::business);
        addRow("services sold to an EU consumer: Swedish VAT", "sale_services", "EU_SALE_CONSUMER_25",
               "D1930 100.00, C3308 80.00, C2611 20.00", "05=80.00 10=20.00 49=20.00", VatRegion::eu,
               CustomerType::consumer);
        addRow("goods exported", "sale_goods", "EXPORT_GOODS", "D1930 100.00, C3105 100.00", "36=100.00",
               VatRegion::nonEu, CustomerType::business);
        addRow("services sold outside the EU", "sale_services", "NONEU_SALE_SERVICES", "D1930 100.00, C3305 100.00",
               "40=100.00", VatRegion::nonEu, CustomerType::business);
    }

    void prepareAndPost()
    {
        QFETCH(QString, category);
        QFETCH(std::optional<VatRegion>, region);
        QFETCH(std::optional<CustomerType>, customer);
        QFETCH(std::optional<double>, rate);
        QFETCH(bool, construction);
        QFETCH(QString, profile);
        QFETCH(QString, lines);
        QFETCH(QString, boxes);

        PrepareInput input;
        input.businessID = owner.businessID;
        input.date = QStringLiteral("2026-03-10");
        input.direction = Categories::category(category)->direction;
        input.grossAmount = 100;
        input.description = QStringLiteral("Händelse ") + QTest::currentDataTag();
        input.categoryID = category;
        input.settlementAccountNumber = QStringLiteral("1930");
        input.region = region;
        input.customerType = customer;
        input.vatRate = rate;
        input.constructionReverseCharge = construction;

        const PreparedPosting prepared = PostingPreparation::prepare(input, profiles, chart);
        QCOMPARE(prepared.profileCode, profile);
        QCOMPARE(describeLines(prepared.lines), lines);
        QCOMPARE(describeBoxes(prepared.boxes), boxes);
        QVERIFY(prepared.isBalanced());

        // The server books exactly what the client prepared.
        const PostingRequest request = PostingRequest::make(prepared, input, std::nullopt);
        request.validateLines();
        const QJsonObject answer =
            QJsonDocument::fromJson(BackendSql::execAs(*backend, owner.userID,
                                                       BackendSql::functionCall(QStringLiteral("post_bookkeeping_transaction"),
                                                                                request.rpcParameters()))
                                        .value(0)
                                        .value(0)
                                        .toUtf8())
                .object();
        const QString voucherID = answer.value("voucher_id").toString();
        QVERIFY(!voucherID.isEmpty());

        const QList<QStringList> stored = backend->exec(
            QStringLiteral("select string_agg(case when l.debit > 0 then 'D' || a.account_number || ' ' || l.debit "
                           "else 'C' || a.account_number || ' ' || l.credit end, ', ' order by l.line_no), "
                           "sum(l.debit) = sum(l.credit) "
                           "from voucher_lines l join accounts a on a.id = l.account_id where l.voucher_id = %1")
                .arg(literal(voucherID)));
        QCOMPARE(stored.value(0).value(0), lines);
        QCOMPARE(stored.value(0).value(1), QStringLiteral("t"));
    }

    void unsupportedCategoryIsRefusedBeforeAnything()
    {
        PrepareInput input;
        input.businessID = owner.businessID;
        input.date = QStringLiteral("2026-03-10");
        input.direction = MoneyDirection::moneyOut;
        input.grossAmount = 100;
        input.categoryID = QStringLiteral("salary");
        input.settlementAccountNumber = QStringLiteral("1930");
        try {
            PostingPreparation::prepare(input, profiles, chart);
            QFAIL("salary was prepared");
        } catch (const AccountingError& error) {
            QCOMPARE(error.message, *Categories::category(QStringLiteral("salary"))->unsupported);
        }
    }
};

QTEST_GUILESS_MAIN(tst_CategoryPostings)
#include "tst_CategoryPostings.moc"
