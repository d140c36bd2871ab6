/*
 * Checks which links the policy allows: https addresses on the built-in server host or its www
 * form, and mailto addresses up to a length limit. Each row gives a parsed QUrl and the verdict
 * expected from ExternalLinkPolicy::allows.
 */
#include "TelmoraCore/Domain/ExternalLinkPolicy.h"
#include "TelmoraCore/Domain/TelmoraConfiguration.h"

#include <QtTest>

class ExternalLinkPolicyTest : public QObject {
    Q_OBJECT
private slots:
    void allows_data() {
        // The host is taken from the configuration, so the rows follow a change of server.
        const QString host = TelmoraConfiguration::builtInServerOrigin().host();
        QTest::addColumn<QUrl>("url");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("terms page") << QUrl("https://" + host + "/villkor") << true;
        QTest::newRow("privacy page") << QUrl("https://" + host + "/integritetspolicy") << true;
        QTest::newRow("www form") << QUrl("https://www." + host + "/") << true;
        QTest::newRow("host in capitals") << QUrl("https://" + host.toUpper() + "/villkor") << true;
        QTest::newRow("scheme in capitals") << QUrl("HTTPS://" + host + "/villkor") << true;
        QTest::newRow("port, query and user not examined")
            << QUrl("https://someone@" + host + ":8443/a?b=c#d") << true;
        QTest::newRow("plain http refused") << QUrl("http://" + host + "/villkor") << false;
        QTest::newRow("other host") << QUrl("https://example.org/villkor") << false;
        // The host has to match as a whole: a plain startsWith would accept this row, and a plain
        // endsWith the next one.
        QTest::newRow("our host as a prefix of another") << QUrl("https://" + host + ".evil.test/") << false;
        QTest::newRow("our host as a subdomain label") << QUrl("https://evil." + host + "/") << false;
        QTest::newRow("no scheme") << QUrl(host + "/villkor") << false;
        QTest::newRow("file") << QUrl("file:///etc/passwd") << false;
        QTest::newRow("javascript") << QUrl("javascript:alert(1)") << false;
        // With a single slash the rest is a path and the host is empty, so the https scheme alone
        // is not enough.
        QTest::newRow("https without host") << QUrl("https:/villkor") << false;
        QTest::newRow("mailto") << QUrl("mailto:support@" + host) << true;
        QTest::newRow("mailto to anyone") << QUrl("mailto:kund@example.org?subject=Faktura") << true;
        const QString prefix = QStringLiteral("mailto:");
        const QString domain = QStringLiteral("@example.org");
        // The limit counts the whole address, scheme included: 2048 - 7 - 12 leaves 2029 letters.
        // One more letter makes 2049, so the two rows show that the limit itself is still allowed.
        const QString local2048(2048 - prefix.size() - domain.size(), QLatin1Char('a'));
        QTest::newRow("mailto of 2048 characters") << QUrl(prefix + local2048 + domain) << true;
        QTest::newRow("mailto of 2049 characters") << QUrl(prefix + local2048 + "b" + domain) << false;
    }
    void allows() {
        QFETCH(QUrl, url);
        QFETCH(bool, allowed);
        QCOMPARE(ExternalLinkPolicy::allows(url), allowed);
    }
};

QTEST_GUILESS_MAIN(ExternalLinkPolicyTest)
#include "tst_ExternalLinkPolicy.moc"
