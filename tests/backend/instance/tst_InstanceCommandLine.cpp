// scripts/backend's command line as telmora-instance reads it: each command takes its own
// options and words and nothing else; anything else is refused with that command's usage
// before anything is done, and only psql passes words on, after --.
#include "Instance.h"

#include <QtTest>

Q_DECLARE_METATYPE(std::vector<std::string>)

namespace {
std::vector<std::string> words(const QStringList& list)
{
    std::vector<std::string> out;
    for (const QString& s : list)
        out.push_back(s.toStdString());
    return out;
}
} // namespace

class tst_InstanceCommandLine : public QObject {
    Q_OBJECT

private slots:
    void refused_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("usageOf"); // the command whose usage the refusal gives
        QTest::addColumn<QString>("names");   // what the refusal names
        QTest::newRow("a mistyped option") << QStringList{"reset", "--dta", "/f", "--yes"} << "reset" << "--dta";
        QTest::newRow("a folder without --data") << QStringList{"reset", "/home/o/books", "--yes"} << "reset"
                                                 << "/home/o/books";
        QTest::newRow("a short option that is not known") << QStringList{"reset", "-d", "/f", "--yes"} << "reset" << "-d";
        QTest::newRow("another program's option") << QStringList{"stop", "--datadir", "/f"} << "stop" << "--datadir";
        QTest::newRow("a missing value") << QStringList{"stop", "--data"} << "stop" << "--data";
        QTest::newRow("an option where the value is") << QStringList{"reset", "--data", "--yes"} << "reset" << "--data";
        QTest::newRow("a missing value after =") << QStringList{"stop", "--data="} << "stop" << "--data";
        QTest::newRow("an option of another command") << QStringList{"adopt", "--yes"} << "adopt" << "--yes";
        QTest::newRow("start takes no --app-url") << QStringList{"start", "--app-url", "http://127.0.0.1:1"} << "start"
                                                  << "--app-url";
        QTest::newRow("psql's words without --") << QStringList{"psql", "-c", "select 1"} << "psql" << "-c";
        QTest::newRow("a second e-mail") << QStringList{"create-user", "a@b.se", "c@d.se"} << "create-user" << "c@d.se";
        QTest::newRow("words after -- of another command") << QStringList{"status", "--", "x"} << "status" << "--";
        QTest::newRow("a flag given a value") << QStringList{"reset", "--yes=no"} << "reset" << "--yes=no";
    }
    void refused()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, usageOf);
        QFETCH(QString, names);
        std::string error;
        instance::parseArguments(words(args), "/default", error);
        const QString why = QString::fromStdString(error);
        QVERIFY2(why.contains("usage: scripts/backend " + usageOf + " "), qPrintable(why));
        QVERIFY2(why.contains(names), qPrintable(why));
        QVERIFY2(why.contains("nothing was done"), qPrintable(why));
    }

    void unknownCommandGivesEveryUsage()
    {
        std::string error;
        instance::parseArguments({"restart"}, "/default", error);
        const QString why = QString::fromStdString(error);
        QVERIFY2(why.contains("restart"), qPrintable(why));
        for (const char* command : {"start", "stop", "status", "reset", "create-user", "psql", "ensure-running", "adopt"})
            QVERIFY2(why.contains(QStringLiteral("scripts/backend ") + command + " "), qPrintable(why));
    }

    void help_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("--help") << QStringList{"--help"};
        QTest::newRow("-h") << QStringList{"-h"};
        QTest::newRow("help") << QStringList{"help"};
        QTest::newRow("a command's --help") << QStringList{"reset", "--yes", "--help"};
    }
    void help()
    {
        QFETCH(QStringList, args);
        std::string error;
        const instance::Options o = instance::parseArguments(words(args), "/default", error);
        QVERIFY2(error.empty(), error.c_str());
        QVERIFY(o.help);
    }

    void taken_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("data");
        QTest::addColumn<bool>("yes");
        QTest::addColumn<QString>("email");
        QTest::addColumn<QStringList>("extra");
        QTest::newRow("the default folder") << QStringList{"reset", "--yes"} << "/default" << true << "" << QStringList{};
        QTest::newRow("--data DIR") << QStringList{"stop", "--data", "/f"} << "/f" << false << "" << QStringList{};
        QTest::newRow("--data=DIR") << QStringList{"reset", "--data=/f", "-y"} << "/f" << true << "" << QStringList{};
        QTest::newRow("the e-mail before an option") << QStringList{"create-user", "a@b.se", "--data", "/f"} << "/f"
                                                     << false << "a@b.se" << QStringList{};
        QTest::newRow("the e-mail after an option") << QStringList{"create-user", "--data", "/f", "a@b.se"} << "/f"
                                                    << false << "a@b.se" << QStringList{};
        QTest::newRow("psql's words after --") << QStringList{"psql", "--data", "/f", "--", "-c", "select 1", "--yes"}
                                               << "/f" << false << "" << QStringList{"-c", "select 1", "--yes"};
        QTest::newRow("psql without words") << QStringList{"psql", "--"} << "/default" << false << "" << QStringList{};
    }
    void taken()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, data);
        QFETCH(bool, yes);
        QFETCH(QString, email);
        QFETCH(QStringList, extra);
        std::string error;
        const instance::Options o = instance::parseArguments(words(args), "/default", error);
        QVERIFY2(error.empty(), error.c_str());
        QCOMPARE(QString::fromStdString(o.command), args.first());
        QCOMPARE(QString::fromStdString(o.data), data);
        QCOMPARE(o.yes, yes);
        QCOMPARE(QString::fromStdString(o.email), email);
        QCOMPARE(o.extra, words(extra));
    }
};

QTEST_APPLESS_MAIN(tst_InstanceCommandLine)
#include "tst_InstanceCommandLine.moc"
