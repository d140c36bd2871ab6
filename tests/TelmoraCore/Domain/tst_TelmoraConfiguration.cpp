/*
 * Checks how TelmoraConfiguration picks its values from a Bundle and when it falls back to the
 * built-in ones. Each data row is a piece of JSON that bundleOf turns into a Bundle; a
 * configuration is built from it and one field is compared. The fields differ in strictness: an
 * empty URL falls back, an empty key is kept, and the URL scheme is searched for in a nested list.
 */
#include "TelmoraCore/Domain/TelmoraConfiguration.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest>

namespace {
// Text that does not parse gives an empty object, the same as JSON without keys. A typo in a row's
// JSON therefore shows up as built-in values, not as a parse error.
Bundle bundleOf(const char* json) {
    return Bundle(QJsonDocument::fromJson(json).object());
}
} // namespace

class TelmoraConfigurationTest : public QObject {
    Q_OBJECT
private slots:
    void builtInDefaults() {
        // The braces matter: with round brackets, config(Bundle()) would declare a function
        // instead of an object.
        const TelmoraConfiguration config{Bundle()};
        QCOMPARE(config.supabaseURL, TelmoraConfiguration::builtInSupabaseURL());
        QCOMPARE(config.publishableKey, TelmoraConfiguration::builtInPublishableKey());
        QCOMPARE(config.serverOrigin, TelmoraConfiguration::builtInServerOrigin());
        QCOMPARE(config.urlScheme, QStringLiteral("telmora-native"));
        QCOMPARE(config.deepLinkHost, QStringLiteral("app"));
        QCOMPARE(config.authTransactionLifetime, 3600.0);
        QCOMPARE(config.maximumResponseBytes, qint64(33554432));
        // The built-ins are usable values, not placeholders.
        QVERIFY(config.supabaseURL.isValid() && !config.supabaseURL.isRelative());
        QVERIFY(config.serverOrigin.isValid() && config.serverOrigin.scheme() == "https");
        QVERIFY(config.publishableKey.startsWith("sb_publishable_"));
        // A key that had lost or gained a character at its end would still have the right prefix;
        // the length catches it.
        QCOMPARE(config.publishableKey.size(), 46);
    }

    void readsTheBundleKeys() {
        // The key and the scheme differ from the built-in ones, so a value that was not read would
        // show. TelmoraWebOrigin is present to prove that it is ignored.
        const TelmoraConfiguration config(bundleOf(
            "{ \"TelmoraSupabaseURL\": \"https://project.example.net\", \"TelmoraSupabasePublishableKey\": "
            "\"sb_publishable_other\", \"TelmoraWebOrigin\": \"https://elsewhere.example\", "
            "\"CFBundleURLTypes\": [{\"CFBundleURLSchemes\": [\"x-telmora\"]}] }"));
        QCOMPARE(config.supabaseURL, QUrl("https://project.example.net"));
        QCOMPARE(config.publishableKey, QStringLiteral("sb_publishable_other"));
        // The web origin has no bundle key of its own: always the built-in one.
        QCOMPARE(config.serverOrigin, TelmoraConfiguration::builtInServerOrigin());
        QCOMPARE(config.urlScheme, QStringLiteral("x-telmora"));
    }

    // Reads the bundle of the running program. The URL and the key only have to look usable here,
    // so they may differ from the built-in ones.
    void applicationBundle() {
        const TelmoraConfiguration config(Bundle::main());
        QVERIFY(config.supabaseURL.isValid());
        QCOMPARE(config.urlScheme, QStringLiteral("telmora-native"));
        QVERIFY(config.publishableKey.startsWith("sb_publishable_"));
    }

    void supabaseURL_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QUrl>("expected");
        const QUrl builtIn = TelmoraConfiguration::builtInSupabaseURL();
        // A wrong type, an empty text, a malformed URL and null are treated alike: the built-in
        // URL takes over and no error is raised.
        QTest::newRow("a number") << QByteArray("{\"TelmoraSupabaseURL\": 42}") << builtIn;
        QTest::newRow("empty text") << QByteArray("{\"TelmoraSupabaseURL\": \"\"}") << builtIn;
        QTest::newRow("not a URL") << QByteArray("{\"TelmoraSupabaseURL\": \"http://exa mple\"}") << builtIn;
        QTest::newRow("null") << QByteArray("{\"TelmoraSupabaseURL\": null}") << builtIn;
        // Plain http with a port of its own is accepted; the URL is not limited to https.
        QTest::newRow("a URL") << QByteArray("{\"TelmoraSupabaseURL\": \"http://10.0.0.2:54321\"}")
                               << QUrl("http://10.0.0.2:54321");
    }
    void supabaseURL() {
        QFETCH(QByteArray, json);
        QFETCH(QUrl, expected);
        QCOMPARE(TelmoraConfiguration(bundleOf(json)).supabaseURL, expected);
    }

    void publishableKey_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("expected");
        const QString builtIn = TelmoraConfiguration::builtInPublishableKey();
        // The type alone decides here: a text is taken as it stands, even when empty, whereas an
        // empty URL falls back.
        QTest::newRow("empty text is kept")
            << QByteArray("{\"TelmoraSupabasePublishableKey\": \"\"}") << QString("");
        QTest::newRow("a number") << QByteArray("{\"TelmoraSupabasePublishableKey\": 7}") << builtIn;
        QTest::newRow("a list") << QByteArray("{\"TelmoraSupabasePublishableKey\": [\"k\"]}") << builtIn;
    }
    void publishableKey() {
        QFETCH(QByteArray, json);
        QFETCH(QString, expected);
        QCOMPARE(TelmoraConfiguration(bundleOf(json)).publishableKey, expected);
    }

    void urlScheme_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("expected");
        // The scheme lists of the entries are joined and the first non-empty text wins: nothing
        // from the first entry, then "" and "x-app", gives "x-app".
        QTest::newRow("first entry without schemes, second with an empty one first")
            << QByteArray("{\"CFBundleURLTypes\": [{\"CFBundleURLName\": \"a\"}, {\"CFBundleURLSchemes\": "
                          "[\"\", \"x-app\"]}]}")
            << QString("x-app");
        QTest::newRow("entries joined in order")
            << QByteArray("{\"CFBundleURLTypes\": [{\"CFBundleURLSchemes\": []}, {\"CFBundleURLSchemes\": "
                          "[\"one\"]}, {\"CFBundleURLSchemes\": [\"two\"]}]}")
            << QString("one");
        // Only the empty text is passed over; a single space counts as a scheme.
        QTest::newRow("blank scheme is not trimmed away")
            << QByteArray("{\"CFBundleURLTypes\": [{\"CFBundleURLSchemes\": [\" \"]}]}") << QString(" ");
        // One wrong item drops the whole scheme list of its entry: "a" is lost along with 1, and
        // the search moves on to "b".
        QTest::newRow("schemes holding a non-text are skipped")
            << QByteArray("{\"CFBundleURLTypes\": [{\"CFBundleURLSchemes\": [\"a\", 1]}, "
                          "{\"CFBundleURLSchemes\": [\"b\"]}]}")
            << QString("b");
        // A wrong item one level up costs more: the text among the entries makes the whole outer
        // list unusable, so "b" is not found and the built-in scheme is used.
        QTest::newRow("a non-dictionary entry spoils the list")
            << QByteArray("{\"CFBundleURLTypes\": [\"x\", {\"CFBundleURLSchemes\": [\"b\"]}]}")
            << QString("telmora-native");
        QTest::newRow("not a list") << QByteArray("{\"CFBundleURLTypes\": {\"CFBundleURLSchemes\": [\"b\"]}}")
                                    << QString("telmora-native");
        QTest::newRow("only empty schemes")
            << QByteArray("{\"CFBundleURLTypes\": [{\"CFBundleURLSchemes\": [\"\"]}]}")
            << QString("telmora-native");
    }
    void urlScheme() {
        QFETCH(QByteArray, json);
        QFETCH(QString, expected);
        QCOMPARE(TelmoraConfiguration(bundleOf(json)).urlScheme, expected);
    }
};

// This macro runs the tests under a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TelmoraConfigurationTest)
#include "tst_TelmoraConfiguration.moc"
