/*
 * Reads the JSON resource built into the program and checks that it parses and that its address,
 * key, URL scheme and version have the expected form.
 */
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

// The build compiles its bundle keys into :/Info.json; the app reads nothing else at start.
class BundleInfoTest : public QObject {
    Q_OBJECT
private slots:
    void compiledInKeys() {
        QFile file(QStringLiteral(":/Info.json"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QJsonParseError error{};
        const auto info = QJsonDocument::fromJson(file.readAll(), &error).object();
        // A failed parse gives an empty object, so without this check the cause would be hidden
        // behind failures on single keys.
        QCOMPARE(error.error, QJsonParseError::NoError);
        QVERIFY(info.value("TelmoraSupabaseURL").toString().startsWith("http"));
        const auto key = info.value("TelmoraSupabasePublishableKey").toString();
        QVERIFY(key.startsWith("sb_publishable_"));
        QCOMPARE(key.size(), 46);
        // A missing level yields an undefined value rather than a crash, and the comparison then
        // fails on an empty text. Only the first scheme of the first entry is checked.
        const auto schemes = info.value("CFBundleURLTypes").toArray().at(0).toObject().value("CFBundleURLSchemes");
        QCOMPARE(schemes.toArray().at(0).toString(), QStringLiteral("telmora-native"));
        QVERIFY(!info.value("CFBundleShortVersionString").toString().isEmpty());
    }
};

QTEST_MAIN(BundleInfoTest)
#include "tst_BundleInfo.moc"
