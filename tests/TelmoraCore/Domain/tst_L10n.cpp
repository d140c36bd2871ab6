/*
 * Checks the lookup of texts by key and table, the filling of placeholders, and the text tables
 * themselves. A failed lookup hands back the key, and format then fills the placeholders in that
 * key, so a missing text shows as a readable key instead of an error. Arguments are inserted as
 * finished texts: a placeholder decides where an argument goes, not how it is formatted. The table
 * test reads the compiled resources directly, because lookups would hide a broken table behind its
 * keys.
 */
#include "TelmoraCore/Domain/L10n.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

class L10nTest : public QObject {
    Q_OBJECT
private slots:
    void lookup() {
        QCOMPARE(L10n::string("error.network"),
                 QString::fromUtf8(
                     "Ingen kontakt med servern. Kontrollera internetanslutningen och försök igen."));
        QCOMPARE(L10n::string("error.network", "Localizable"), L10n::string("error.network"));
    }

    void missingKeyGivesTheKey() {
        QCOMPARE(L10n::string("no.such.key"), QStringLiteral("no.such.key"));
        // The key exists in Localizable, as the test above shows, but a named table is searched
        // alone, with no fallback to the default one.
        QCOMPARE(L10n::string("error.network", "Vouchers"), QStringLiteral("error.network"));
        QCOMPARE(L10n::string("error.network", "NoSuchTable"), QStringLiteral("error.network"));
        QCOMPARE(L10n::format("no.such.%@", {"x"}), QStringLiteral("no.such.x"));
    }

    void fill_data() {
        QTest::addColumn<QString>("format");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("expected");
        QTest::newRow("sequential") << "%@ av %@" << QStringList{"1", "3"} << "1 av 3";
        QTest::newRow("positional reorders") << "%2$@ före %1$@" << QStringList{"a", "b"} << "b före a";
        QTest::newRow("positional repeated") << "%1$@-%1$@" << QStringList{"x"} << "x-x";
        // Sequential and positional placeholders can be mixed: %d takes 4, %ld takes 5 and %1$lld
        // goes back to 4.
        QTest::newRow("integer conversions")
            << "%d rader, %ld st, %1$lld" << QStringList{"4", "5"} << "4 rader, 5 st, 4";
        // %.2f takes the text 1,50 unchanged, and %5s does not pad x to five characters.
        QTest::newRow("precision and width taken as text")
            << "%.2f kr, %5s, %2$lu" << QStringList{"1,50", "x"} << "1,50 kr, x, x";
        QTest::newRow("per cent sign") << "25 %% moms på %@" << QStringList{"100"} << "25 % moms på 100";
        QTest::newRow("missing argument is left empty") << "%@ och %@" << QStringList{"a"} << "a och ";
        QTest::newRow("argument with a placeholder is not refilled")
            << "%@ %@" << QStringList{"%@", "b"} << "%@ b";
        // In printf a space is a flag and the letter a is a conversion, so this per cent sign
        // could be taken for a placeholder. It must stay as text and leave 100 for the %@ after
        // it.
        QTest::newRow("lone per cent before a word") << "10 % av %@" << QStringList{"100"} << "10 % av 100";
        QTest::newRow("unknown conversion kept") << "100 %k" << QStringList{} << "100 %k";
        QTest::newRow("trailing per cent") << "50%" << QStringList{} << "50%";
    }
    void fill() {
        QFETCH(QString, format);
        QFETCH(QStringList, arguments);
        QFETCH(QString, expected);
        QCOMPARE(L10n::fill(format, arguments), expected);
    }

    // Every table is a flat object of texts with its keys in order, so concurrent additions
    // merge cleanly and a broken file shows up here rather than as bare keys on screen.
    void tablesAreSortedFlatTexts_data() {
        QTest::addColumn<QString>("table");
        // A new table has to be added to this list, or this test does not check it.
        for (const char* name : {"Localizable", "Company", "Dashboard", "Invoicing", "Vouchers"})
            QTest::newRow(name) << QString::fromLatin1(name);
    }
    void tablesAreSortedFlatTexts() {
        QFETCH(QString, table);
        QFile compiled(QStringLiteral(":/strings/%1.json").arg(table));
        QVERIFY2(compiled.open(QIODevice::ReadOnly), qPrintable(table));
        QJsonParseError error{};
        const QByteArray bytes = compiled.readAll();
        const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
        QCOMPARE(error.error, QJsonParseError::NoError);
        QVERIFY(document.isObject());
        const QJsonObject object = document.object();
        for (auto it = object.begin(); it != object.end(); ++it) {
            QVERIFY2(it.value().isString(), qPrintable(it.key()));
            QVERIFY2(!it.value().toString().trimmed().isEmpty(), qPrintable(it.key()));
        }
        // Key order as written in the file (QJsonObject sorts, so read the text itself).
        QStringList written;
        const QString text = QString::fromUtf8(bytes);
        // Finds a key only at the start of a line, so the check expects one entry per line.
        static const QRegularExpression keyLine(QStringLiteral("^\\s*\"([^\"]+)\"\\s*:"),
                                                QRegularExpression::MultilineOption);
        for (auto match = keyLine.globalMatch(text); match.hasNext();)
            written << match.next().captured(1);
        // QJsonObject keeps one entry for a repeated key while the text shows both, so the counts
        // differ on a duplicate. They differ too when two entries share a line.
        QCOMPARE(written.size(), object.size());
        QStringList sorted = written;
        std::sort(sorted.begin(), sorted.end());
        QCOMPARE(written, sorted);
    }
};

QTEST_GUILESS_MAIN(L10nTest)
#include "tst_L10n.moc"
