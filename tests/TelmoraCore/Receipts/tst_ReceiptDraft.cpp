#include "TelmoraCore/Receipts/ReceiptDraft.h"

#include <QtTest>

class ReceiptDraftTest : public QObject {
    Q_OBJECT
private slots:
    void trimmedOrNull_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<JSONValue>("expected");
        QTest::newRow("empty") << "" << JSONValue::null();
        QTest::newRow("spaces") << "   " << JSONValue::null();
        QTest::newRow("line breaks and tabs") << "\n\t\r\n" << JSONValue::null();
        QTest::newRow("no-break and em spaces") << "\u00a0\u2003" << JSONValue::null();
        QTest::newRow("plain") << "Kontorsvaror" << JSONValue::string("Kontorsvaror");
        QTest::newRow("trimmed both ends") << " 08-123 \n" << JSONValue::string("08-123");
        QTest::newRow("inner spaces kept") << "  Acme  AB " << JSONValue::string("Acme  AB");
        QTest::newRow("case kept") << "se" << JSONValue::string("se");
    }
    void trimmedOrNull() {
        QFETCH(QString, text);
        QFETCH(JSONValue, expected);
        QCOMPARE(::trimmedOrNull(text), expected);
    }
};

QTEST_MAIN(ReceiptDraftTest)
#include "tst_ReceiptDraft.moc"
