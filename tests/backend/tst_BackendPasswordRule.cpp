// The one rule a new password is held to (common/Password.h): kept as it was typed, or refused
// with why; never kept cut short, with a line break of another system's, or past what bcrypt reads.
#include "common/Password.h"

#include <QtTest>

class tst_BackendPasswordRule : public QObject {
    Q_OBJECT

private slots:
    void aPasswordIsKeptOrRefused_data()
    {
        QTest::addColumn<QByteArray>("password");
        QTest::addColumn<QString>("why"); // a part of the refusal; empty where it is kept
        QTest::newRow("six letters") << QByteArray("abcdef") << "";
        QTest::newRow("five letters") << QByteArray("abcde") << "at least 6 characters";
        QTest::newRow("six letters of two bytes each") << QByteArray("åäöåäö") << "";
        QTest::newRow("five letters in ten bytes") << QByteArray("åäöåä") << "at least 6 characters";
        QTest::newRow("a NUL byte") << QByteArray("a\0bcdefgh", 9) << "NUL byte";
        QTest::newRow("a NUL byte at the end") << QByteArray("abcdefgh\0", 9) << "NUL byte";
        QTest::newRow("a carriage return at the end") << QByteArray("abcdefgh\r") << "carriage return";
        QTest::newRow("72 bytes") << QByteArray(72, 'x') << "";
        QTest::newRow("73 bytes") << QByteArray(73, 'x') << "73 bytes long";
        QTest::newRow("36 letters in 72 bytes") << QString(36, QChar(0xe5)).toUtf8() << "";
        QTest::newRow("37 letters in 74 bytes") << QString(37, QChar(0xe5)).toUtf8() << "74 bytes long";
    }
    void aPasswordIsKeptOrRefused()
    {
        QFETCH(QByteArray, password);
        QFETCH(QString, why);
        const QString fault = QString::fromStdString(common::passwordFault(std::string_view(password.constData(), size_t(password.size()))));
        if (why.isEmpty())
            QCOMPARE(fault, QString());
        else
            QVERIFY2(fault.contains(why), qPrintable(fault));
    }
};

QTEST_GUILESS_MAIN(tst_BackendPasswordRule)
#include "tst_BackendPasswordRule.moc"
