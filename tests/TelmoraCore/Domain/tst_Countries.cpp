/*
 * Checks the country rules that decide EU membership and VAT region, with Sweden as the domestic
 * country. The table-driven tests come in pairs: Qt Test runs the function ending in _data first,
 * then calls the function of the same name once per row, where QFETCH picks up the columns by
 * name. Codes are passed as optional texts, so the tables cover absent, blank and untidy input
 * beside the normal codes. The last test ties the member list to the Swedish names.
 */
#include "TelmoraCore/Domain/Countries.h"

#include <QtTest>

using OptionalCode = std::optional<QString>;
// Qt Test keeps column values in QVariant, so both types need a metatype before addColumn and
// QFETCH can carry them.
Q_DECLARE_METATYPE(OptionalCode)
Q_DECLARE_METATYPE(VatRegion)

class CountriesTest : public QObject {
    Q_OBJECT
private slots:
    void memberList() {
        const QStringList& codes = Countries::euMemberCodes();
        QCOMPARE(codes.size(), 27);
        QCOMPARE(codes.first(), QStringLiteral("AT"));
        QCOMPARE(codes.last(), QStringLiteral("SK"));
        // Greece is listed under its ISO code GR; EL is the prefix used in VAT numbers and must
        // not slip in as a second entry.
        QVERIFY(codes.contains("GR"));
        QVERIFY(!codes.contains("EL"));
    }

    void isEU_data() {
        QTest::addColumn<OptionalCode>("code");
        QTest::addColumn<bool>("member");
        QTest::newRow("Sweden") << OptionalCode("SE") << true;
        QTest::newRow("lower case with blanks") << OptionalCode(" de\n") << true;
        QTest::newRow("Greece as GR") << OptionalCode("GR") << true;
        QTest::newRow("Greece as EL is not a code") << OptionalCode("EL") << false;
        QTest::newRow("Norway") << OptionalCode("NO") << false;
        QTest::newRow("United Kingdom") << OptionalCode("GB") << false;
        QTest::newRow("empty") << OptionalCode("") << false;
        QTest::newRow("absent") << OptionalCode() << false;
    }
    void isEU() {
        QFETCH(OptionalCode, code);
        QFETCH(bool, member);
        QCOMPARE(Countries::isEU(code), member);
    }

    void vatRegion_data() {
        QTest::addColumn<OptionalCode>("code");
        QTest::addColumn<VatRegion>("region");
        QTest::newRow("se with blanks") << OptionalCode(" se ") << VatRegion::domestic;
        QTest::newRow("de") << OptionalCode("de") << VatRegion::eu;
        QTest::newRow("GR") << OptionalCode("GR") << VatRegion::eu;
        QTest::newRow("EL") << OptionalCode("EL") << VatRegion::nonEu;
        QTest::newRow("NO") << OptionalCode("NO") << VatRegion::nonEu;
        QTest::newRow("US") << OptionalCode("US") << VatRegion::nonEu;
        QTest::newRow("empty") << OptionalCode("") << VatRegion::nonEu;
        // An absent or empty code falls to nonEu, not to domestic, so a caller that wants Sweden
        // as the default must fill it in first.
        QTest::newRow("absent") << OptionalCode() << VatRegion::nonEu;
    }
    void vatRegion() {
        QFETCH(OptionalCode, code);
        QFETCH(VatRegion, region);
        QCOMPARE(Countries::vatRegion(code), region);
    }

    void normalize() {
        QCOMPARE(Countries::normalize(OptionalCode("  se ")), QStringLiteral("SE"));
        QCOMPARE(Countries::normalize(OptionalCode("\tfi\n")), QStringLiteral("FI"));
        QCOMPARE(Countries::normalize(std::nullopt), QString());
    }

    void localizedName_data() {
        QTest::addColumn<OptionalCode>("code");
        QTest::addColumn<QString>("expected");
        QTest::newRow("Germany") << OptionalCode("de") << QString("Tyskland");
        QTest::newRow("Austria with blanks") << OptionalCode(" at ") << QString("Österrike");
        QTest::newRow("every word capitalised") << OptionalCode("NZ") << QString("Nya Zeeland");
        QTest::newRow("no name gives the code") << OptionalCode("xq") << QString("XQ");
        QTest::newRow("absent gives empty") << OptionalCode() << QString();
        QTest::newRow("blank gives empty") << OptionalCode("  ") << QString();
    }
    void localizedName() {
        QFETCH(OptionalCode, code);
        QFETCH(QString, expected);
        QCOMPARE(Countries::localizedName(code, QLocale(QLocale::Swedish, QLocale::Sweden)), expected);
    }

    void everyMemberHasASwedishName() {
        const QLocale swedish(QLocale::Swedish, QLocale::Sweden);
        // localizedName falls back to the code when it finds no name, so a result equal to the
        // code means the name is missing. The message gives the code that failed.
        for (const QString& code : Countries::euMemberCodes())
            QVERIFY2(Countries::localizedName(code, swedish) != code, qPrintable(code));
    }
};

QTEST_GUILESS_MAIN(CountriesTest)
#include "tst_Countries.moc"
