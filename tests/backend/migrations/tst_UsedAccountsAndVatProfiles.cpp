// telmora-test: backend
// An account or VAT profile that posted lines use keeps what the reports and VAT returns read
// from it; its name and active flag still change, and one nothing uses changes freely.
#include "support/BackendSql.h"
#include "support/VoucherFixtures.h"

#include <QTest>

#include <optional>
#include <stdexcept>

using BackendSql::execAs;

// One posted purchase makes an account and a VAT profile used, and a sibling of each stays unused.
// The data rows then try the same change on both, so a refusal can be traced to the use and not to
// the column or the user's rights.
class tst_UsedAccountsAndVatProfiles : public QObject {
    Q_OBJECT

    std::optional<TestBackend> backend;
    BackendSql::Owner a;
    QString usedAccount, unusedAccount, usedProfile, unusedProfile;

    // Hashes the whole row, so a change to any column shows. A table name cannot be a bound
    // parameter, so it is put into the text, while the id is bound as $1.
    QString fingerprint(const QString& table, const QString& id) const {
        return backend->exec(QStringLiteral("select md5(row_to_json(t)::text) from %1 t where id = $1").arg(table), {id})
            .value(0).value(0);
    }

private slots:
    void initTestCase() {
        backend.emplace();
        a = BackendSql::createOwner(*backend, "used-a");
        // The purchase books 5420 and 2641 with the profile SE_PURCHASE_25.
        VoucherFixtures::postPurchase(*backend, a, "Programvara", 100, "2026-03-15");
        // Looks up one id in this owner's business; a code that does not exist gives an empty
        // string, which the next check stops on.
        const auto id = [&](const QString& sql) { return backend->exec(sql, {a.businessID}).value(0).value(0); };
        usedAccount = id("select id from accounts where business_id = $1 and account_number = '5420'");
        unusedAccount = id("select id from accounts where business_id = $1 and account_number = '5410'");
        usedProfile = id("select id from vat_profiles where business_id = $1 and code = 'SE_PURCHASE_25'");
        unusedProfile = id("select id from vat_profiles where business_id = $1 and code = 'SE_PURCHASE_12'");
        QVERIFY(!usedAccount.isEmpty() && !unusedAccount.isEmpty() && !usedProfile.isEmpty() && !unusedProfile.isEmpty());
        // Confirms the premise of the unused rows. The "or" covers both ids in one count, so 0
        // means that no voucher line refers to either.
        QCOMPARE(backend->exec("select count(*) from voucher_lines where account_id = $1 or vat_profile_id = $2",
                               {unusedAccount, unusedProfile}).value(0).value(0),
                 QStringLiteral("0"));
    }

    void whatPostedLinesRestOnStays_data() {
        QTest::addColumn<QString>("table");
        QTest::addColumn<bool>("used");
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("refused");
        // Makes two data rows of each change: on the used row it is refused as stated, on the
        // unused one it must go through. The twelve calls below give 24 rows. The change is passed
        // as an argument to addRow's format, so the percent sign in "25 %" is harmless.
        const auto rows = [](const char* table, const char* change, bool refusedWhenUsed) {
            QTest::addRow("%s %s, used", table, change) << QString(table) << true << QString(change) << refusedWhenUsed;
            QTest::addRow("%s %s, unused", table, change) << QString(table) << false << QString(change) << false;
        };
        // Accepted changes are not undone, so the unused account keeps its new number and type in
        // later rows. The tests find rows by id, so that does not disturb them.
        rows("accounts", "account_number = '5998'", true);
        rows("accounts", "account_type = 'asset'", true);
        rows("accounts", "name = 'Programvaror och licenser'", false);
        rows("accounts", "active = false", false);
        rows("vat_profiles", "vat_rate = 0.06", true);
        rows("vat_profiles", "direction = 'sales'", true);
        rows("vat_profiles", "base_box = '05'", true);
        rows("vat_profiles", "vat_box = '10'", true);
        rows("vat_profiles", "input_vat_box = null", true);
        rows("vat_profiles", "input_vat_deductible_ratio = 0.5", true);
        rows("vat_profiles", "name = 'Inköp med 25 % moms'", false);
        rows("vat_profiles", "active = false", false);
    }
    void whatPostedLinesRestOnStays() {
        QFETCH(QString, table);
        QFETCH(bool, used);
        QFETCH(QString, change);
        QFETCH(bool, refused);
        const QString id = table == "accounts" ? (used ? usedAccount : unusedAccount)
                                               : (used ? usedProfile : unusedProfile);
        const QString before = fingerprint(table, id);
        // An empty error after the statement means that it was accepted; count then tells whether
        // a row was found.
        QString error;
        QString count;
        try {
            // Run as the owner, who has the right to the row. arg fills the three places in one
            // pass, so a percent sign inside the change is not taken for a place marker.
            count = execAs(*backend, a.userID,
                           QStringLiteral("with c as (update %1 set %2 where id = '%3' returning 1) select count(*) from c")
                               .arg(table, change, id))
                        .value(0).value(0);
        } catch (const std::runtime_error& e) {
            error = VoucherFixtures::primaryMessage(QString::fromUtf8(e.what()));
        }
        if (!refused) {
            QVERIFY2(error.isEmpty(), qPrintable(error));
            // No error alone would not do: an update that matched no row is silent too, and would
            // count 0.
            QCOMPARE(count, QStringLiteral("1"));
            return;
        }
        // The account's text is given whole, number included. For the profile just the ending is
        // given, because what stands between the opening quote and this ending is not compared.
        const QString expected =
            table == "accounts"
                ? QStringLiteral("Kontot 5420 används i bokförda verifikationer. Kontonummer och kontotyp kan inte "
                                 "ändras; namnet och om kontot är aktivt går att ändra.")
                : QStringLiteral("används i bokförda verifikationer. Momssats, riktning, rutor och övriga "
                                 "momsuppgifter kan inte ändras; namnet och om mallen är aktiv går att ändra.");
        QVERIFY2(error.startsWith(table == "accounts" ? "Kontot" : "Momsmallen \"") && error.endsWith(expected),
                 qPrintable(error));
        // The refusal must also leave the stored row as it was, in every column.
        QCOMPARE(fingerprint(table, id), before);
    }
};

QTEST_GUILESS_MAIN(tst_UsedAccountsAndVatProfiles)
#include "tst_UsedAccountsAndVatProfiles.moc"
