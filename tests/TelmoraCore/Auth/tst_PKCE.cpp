/*
 * Checks the PKCE helper from three sides: the challenge computed for a known verifier, the shape
 * and freshness of generated pairs, and the rule that decides which strings count as verifiers.
 * The tests call static functions and share no state, so they can run in any order. The validity
 * cases are data rows, each carrying a text and the verdict expected for it.
 */
#include "TelmoraCore/Auth/PKCE.h"

#include <QSet>
#include <QtTest>

class PKCETest : public QObject {
    Q_OBJECT
private slots:
    void challengeMatchesTheRfcVector()
    {
        // RFC 7636, appendix B.
        const QString verifier = QStringLiteral("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk");
        QCOMPARE(PKCE::challengeFor(verifier), QStringLiteral("E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"));
        QCOMPARE(PKCE::challengeFor(verifier), PKCE::challengeFor(verifier));
    }

    void generatedPairsAreWellFormedAndFresh()
    {
        QSet<QString> seen;
        // 112 hex digits spell 56 bytes, and they fall inside the 43 to 128 characters that the
        // validity rows accept.
        static const QRegularExpression hex(QStringLiteral("^[0-9a-f]{112}$"));
        for (int i = 0; i < 200; ++i) {
            const PKCE pair = PKCE::generate();
            QVERIFY2(hex.match(pair.verifier).hasMatch(), qPrintable(pair.verifier));
            QVERIFY(PKCE::isValidVerifier(pair.verifier));
            // A SHA-256 digest has 32 bytes, or 256 bits; at 6 bits a character that takes 43
            // characters once the padding is dropped.
            QCOMPARE(pair.challenge.size(), 43);
            QVERIFY(!pair.challenge.contains('+') && !pair.challenge.contains('/') && !pair.challenge.contains('='));
            QCOMPARE(pair.challenge, PKCE::challengeFor(pair.verifier));
            seen.insert(pair.verifier);
        }
        QCOMPARE(seen.size(), 200);
    }

    void challengesUseTheUrlAlphabet()
    {
        // Over many digests every base64 position takes "-" or "_" somewhere; none may be "+" or "/".
        bool sawDash = false, sawUnderscore = false;
        for (int i = 0; i < 200; ++i) {
            const QString challenge = PKCE::challengeFor(QString::number(i));
            QVERIFY(!challenge.contains('+') && !challenge.contains('/') && !challenge.contains('='));
            sawDash |= challenge.contains('-');
            sawUnderscore |= challenge.contains('_');
        }
        QVERIFY(sawDash && sawUnderscore);
    }

    void verifierValidity_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        const QString a43(43, 'a');
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("42") << QString(42, 'a') << false;
        QTest::newRow("43") << a43 << true;
        QTest::newRow("128") << QString(128, 'Z') << true;
        QTest::newRow("129") << QString(129, 'Z') << false;
        QTest::newRow("all unreserved kinds") << QStringLiteral("AZaz09-._~").repeated(5) << true;
        for (const QString& bad : {QStringLiteral("+"), QStringLiteral("/"), QStringLiteral("="), QStringLiteral(" "),
                                   QStringLiteral("%"), QStringLiteral(u"\u00e4"), QStringLiteral("\n")}) {
            // The bad character takes place 43 here, so the length is right and only the alphabet
            // can fail it. The next row puts it after 43 good ones, which catches a pattern that
            // tests a prefix or lets "$" match before a final newline.
            QTest::newRow(qPrintable("holds " + bad.toUtf8().toPercentEncoding())) << a43.left(42) + bad << false;
            QTest::newRow(qPrintable("44 with " + bad.toUtf8().toPercentEncoding())) << a43 + bad << false;
        }
        // 43 user-perceived characters, one of them outside the set.
        QTest::newRow("combining mark") << QString(42, 'a') + QStringLiteral(u"a\u0308") << false;
    }

    void verifierValidity()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QCOMPARE(PKCE::isValidVerifier(text), valid);
    }
};

QTEST_MAIN(PKCETest)
#include "tst_PKCE.moc"
