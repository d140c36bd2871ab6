// scripts/backend's command line as telmora-instance reads it: each command takes its own
// options and words and nothing else; anything else is refused with that command's usage
// before anything is done, and only psql passes words on, after --.
#include "Commands.h"
#include "Decide.h"
#include "Instance.h"
#include "common/Port.h"

#include <QtTest>

Q_DECLARE_METATYPE(std::vector<std::string>)

namespace {
// Keeps the order and every element, empty ones too, so a row's "" reaches the parser as a real
// empty argument. The text becomes UTF-8, which is what lets the rows with å and ö compare equal
// after a round trip.
std::vector<std::string> words(const QStringList& list)
{
    std::vector<std::string> out;
    for (const QString& s : list)
        out.push_back(s.toStdString());
    return out;
}
} // namespace

// Qt Test runs each private slot as a test, except that a slot named X_data only fills the table
// for X, which then runs once for each row. The class has no fields, so no row can depend on what
// an earlier one left behind.
class tst_InstanceCommandLine : public QObject {
    Q_OBJECT

private slots:
    // The names column is matched as a piece of the message, not as the whole of it. A new row
    // therefore needs a text that would be absent if the wrong thing were refused.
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
        // --data must not swallow the next option as its folder. If it did, --yes would be both
        // the folder's name and gone as a confirmation. After = the same kind of value is taken,
        // as the last row of taken_data shows.
        QTest::newRow("an option where the value is") << QStringList{"reset", "--data", "--yes"} << "reset" << "--data";
        // Nothing after = counts as no value at all, so the folder does not become an empty path
        // and does not fall back to the default.
        QTest::newRow("a missing value after =") << QStringList{"stop", "--data="} << "stop" << "--data";
        QTest::newRow("an option of another command") << QStringList{"adopt", "--yes"} << "adopt" << "--yes";
        QTest::newRow("start takes no --app-url") << QStringList{"start", "--app-url", "http://127.0.0.1:1"} << "start"
                                                  << "--app-url";
        QTest::newRow("psql's words without --") << QStringList{"psql", "-c", "select 1"} << "psql" << "-c";
        QTest::newRow("a second e-mail") << QStringList{"create-user", "a@b.se", "c@d.se"} << "create-user" << "c@d.se";
        QTest::newRow("words after -- of another command") << QStringList{"status", "--", "x"} << "status" << "--";
        QTest::newRow("a flag given a value") << QStringList{"reset", "--yes=no"} << "reset" << "--yes=no";
        QTest::newRow("a short option where the value is") << QStringList{"reset", "--data", "-y"} << "reset"
                                                           << "--data";
        QTest::newRow("-h where the value is") << QStringList{"stop", "--data", "-h"} << "stop" << "--data";
        // Two different folders leave it unclear which one reset is meant for. Naming the same
        // folder twice is accepted, see taken_data.
        QTest::newRow("--data given twice") << QStringList{"reset", "--data", "/a", "--yes", "--data", "/b"} << "reset"
                                            << "--data";
        // One value is given as a word of its own and the other after =, so a repeat has to be
        // noticed across both spellings.
        QTest::newRow("--port given twice") << QStringList{"start", "--port", "auto", "--port=5"} << "start"
                                            << "--port";
        // An empty word would be invisible in the message, so the refusal has to show it as a pair
        // of quotes. Looking for an empty text here would prove nothing, since every string
        // contains it.
        QTest::newRow("an empty word") << QStringList{"status", ""} << "status" << "\"\"";
        // Here the refusal names the missing thing by its placeholder in the usage, as the word
        // itself has nothing to show.
        QTest::newRow("an empty e-mail") << QStringList{"create-user", ""} << "create-user" << "EMAIL";
        QTest::newRow("a folder for the e-mail") << QStringList{"create-user", "/home/o/books"} << "create-user"
                                                 << "/home/o/books";
        QTest::newRow("an e-mail the sign-in refuses") << QStringList{"create-user", "åsa@exempel.se"} << "create-user"
                                                       << "åsa@exempel.se";
        QTest::newRow("psql's option without --") << QStringList{"psql", "-X"} << "psql" << "psql go after --";
        // The command is found behind the option and its value, and the refusal gives the line to
        // type instead: --data /f stop becomes stop --data /f.
        QTest::newRow("an option before the command") << QStringList{"--data", "/f", "stop"} << "stop"
                                                      << "scripts/backend stop --data /f";
        QTest::newRow("an application URL past the last port")
            << QStringList{"ensure-running", "--app-url", "http://127.0.0.1:99999"} << "ensure-running" << "99999";
        // Port 0 is refused from below as 99999 is from above. This row also gives the URL after
        // =, and expects it back whole.
        QTest::newRow("an application URL on port 0") << QStringList{"ensure-running", "--app-url=http://localhost:0/"}
                                                      << "ensure-running" << "http://localhost:0/";
        // Only the command moves to the front. The other words keep their order and their
        // spelling, -y is not written out as --yes, and --data=/f stays one word.
        QTest::newRow("a flag before the command") << QStringList{"-y", "reset", "--data=/f"} << "reset"
                                                   << "scripts/backend reset -y --data=/f";
        // The shell expands ~ only at the start of a word, so after = or in quotes it is a name.
        QTest::newRow("~ after --data=") << QStringList{"start", "--data=~/books"} << "start" << "did not expand";
        QTest::newRow("~ in quotes") << QStringList{"reset", "--data", "~/books", "--yes"} << "reset" << "~/books";
        // A shell also leaves ~o alone when it knows no user of that name, so such a word can
        // arrive unexpanded without having been quoted.
        QTest::newRow("~user") << QStringList{"stop", "--data", "~o/books"} << "stop" << "did not expand";
        QTest::newRow("a lone ~") << QStringList{"status", "--data=~"} << "status" << "$HOME";
    }
    // Only the error text is looked at, the returned options are dropped. The blank after the
    // command's name in the usage check keeps a longer name that begins the same way from passing
    // for it.
    void refused()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, usageOf);
        QFETCH(QString, names);
        std::string error;
        // "/default" stands in for the folder used when no --data is given, so the rows do not
        // depend on the home of whoever runs the tests.
        instance::parseArguments(words(args), "/default", error);
        const QString why = QString::fromStdString(error);
        QVERIFY2(why.contains("usage: scripts/backend " + usageOf + " "), qPrintable(why));
        QVERIFY2(why.contains(names), qPrintable(why));
        QVERIFY2(why.contains("nothing was done"), qPrintable(why));
    }

    // What a port setting is, for --port and backend.conf's port alike: a port from 1 to 65535
    // in digits alone, or auto for a free one; 0 would be a new free port at every start.
    void portSettings_data()
    {
        QTest::addColumn<QString>("setting");
        QTest::addColumn<int>("port"); // -1: no port; 0: a free one
        // The 0 is how auto comes out of parsing. It is not a setting one can type: the text "0"
        // has a row of its own below and gives no port.
        QTest::newRow("auto") << "auto" << 0;
        QTest::newRow("the first port") << "1" << 1;
        QTest::newRow("the default port") << "54321" << 54321;
        QTest::newRow("the last port") << "65535" << 65535;
        QTest::newRow("leading zeros") << "00080" << 80;
        QTest::newRow("a zero before four digits") << "08080" << 8080;
        // The length is limited as well as the value. 0023020 would be 23020, a port in range, but
        // it has seven digits and at most five are taken; 00080 has exactly five and gives 80.
        QTest::newRow("zeros before five digits") << "0023020" << -1;
        QTest::newRow("0") << "0" << -1;
        QTest::newRow("zeros") << "00000" << -1;
        // Five digits pass the limit on length, so this row is refused for its value alone, one
        // past 65535.
        QTest::newRow("past the last port") << "65536" << -1;
        QTest::newRow("six digits") << "054321" << -1;
        QTest::newRow("empty") << "" << -1;
        QTest::newRow("a sign") << "+80" << -1;
        QTest::newRow("negative") << "-1" << -1;
        QTest::newRow("a blank") << "80 " << -1;
        QTest::newRow("hex") << "0x50" << -1;
        QTest::newRow("a word") << "Auto" << -1;
    }
    void portSettings()
    {
        QFETCH(QString, setting);
        QFETCH(int, port);
        // An empty result is turned into -1, which no accepted setting can give, so that 0 still
        // means auto and is told apart from a refusal.
        QCOMPARE(instance::parsePortSetting(setting.toStdString()).value_or(-1), port);
        std::string error;
        // The same text goes through the command line too, and must be refused exactly where the
        // plain parser gives no port. It is joined with = so that "-1" and "" arrive as values of
        // --port; as words of their own they could be refused for another reason.
        instance::parseArguments(words({"start", "--data", "/f", "--port=" + setting}), "/default", error);
        QVERIFY2(error.empty() == (port >= 0), error.c_str());
    }

    // A port setting is kept, and handed to the gateway, in one form: zeros before its digits
    // dropped, so that 08080 is port 8080 wherever it is compared.
    void portSettingsAreKeptInOneForm_data()
    {
        QTest::addColumn<QString>("setting");
        QTest::addColumn<QString>("kept");
        QTest::newRow("auto") << "auto" << "auto";
        QTest::newRow("a port") << "54321" << "54321";
        QTest::newRow("a zero before four digits") << "08080" << "8080";
        QTest::newRow("zeros before two digits") << "00080" << "80";
    }
    // The setting is parsed and written out again, and the result must be the kept form: "08080"
    // becomes 8080 and then "8080". For auto the way back has to give the word again, not the 0
    // that stands for it. Checking port first ends the test before an empty result is read.
    void portSettingsAreKeptInOneForm()
    {
        QFETCH(QString, setting);
        QFETCH(QString, kept);
        const auto port = common::parsePortSetting(setting.toStdString());
        QVERIFY(port);
        QCOMPARE(QString::fromStdString(common::portSettingText(*port)), kept);
    }

    // Below the first port the kernel leaves to every user (1024 unless set otherwise), only
    // root may listen: an ordinary user's start there is refused, saying which ports are theirs.
    void lowPortsAreRoots_data()
    {
        QTest::addColumn<int>("port");
        QTest::addColumn<bool>("root");
        QTest::addColumn<int>("firstUsers");
        QTest::addColumn<bool>("refused");
        QTest::newRow("1, an ordinary user") << 1 << false << 1024 << true;
        QTest::newRow("80, an ordinary user") << 80 << false << 1024 << true;
        QTest::newRow("1023, an ordinary user") << 1023 << false << 1024 << true;
        // The limit itself belongs to the users: with 1024 as their first port, 1023 is refused
        // and 1024 is not.
        QTest::newRow("1024, an ordinary user") << 1024 << false << 1024 << false;
        QTest::newRow("65535, an ordinary user") << 65535 << false << 1024 << false;
        // auto is handed over as 0, which is below 1024, yet it asks for no particular port.
        // Comparing the number alone would refuse it.
        QTest::newRow("auto, an ordinary user") << 0 << false << 1024 << false;
        QTest::newRow("80, root") << 80 << true << 1024 << false;
        QTest::newRow("1, root") << 1 << true << 1024 << false;
        // With 0 as the first port open to users no port lies below the limit, so even 80 is
        // allowed without root.
        QTest::newRow("80, every port every user's") << 80 << false << 0 << false;
        // 443 is below 500 and refused, and the sentence has to say "from 500 to 65535", so the
        // limit in it must come from the argument and not be a fixed 1024.
        QTest::newRow("443, from 500 every user's") << 443 << false << 500 << true;
    }
    // An empty text means the port may be taken, any other text is the reason it may not. Who runs
    // it and the system's limit are passed in, so the rows hold for any user and machine.
    void lowPortsAreRoots()
    {
        QFETCH(int, port);
        QFETCH(bool, root);
        QFETCH(int, firstUsers);
        QFETCH(bool, refused);
        const QString why = QString::fromStdString(common::rootsPort(port, root, firstUsers));
        QCOMPARE(!why.isEmpty(), refused);
        if (refused)
            QVERIFY2(why.contains("from " + QString::number(firstUsers) + " to 65535 are yours to take"), qPrintable(why));
    }

    void unknownCommandGivesEveryUsage_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("names");
        QTest::newRow("a command that is not known") << QStringList{"restart"} << "restart";
        // Unlike --data /f stop in refused_data, no word here is a command, so there is no single
        // usage to give and all of them are expected.
        QTest::newRow("options without a command") << QStringList{"--data", "/f"} << "--data";
    }
    void unknownCommandGivesEveryUsage()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, names);
        std::string error;
        instance::parseArguments(words(args), "/default", error);
        const QString why = QString::fromStdString(error);
        QVERIFY2(why.contains(names), qPrintable(why));
        QVERIFY2(why.contains("nothing was done"), qPrintable(why));
        // A command added to the parser has to be added to this list by hand, otherwise nothing
        // here notices that its usage is left out.
        for (const char* command : {"start", "stop", "status", "reset", "create-user", "psql", "ensure-running", "adopt"})
            QVERIFY2(why.contains(QStringLiteral("scripts/backend ") + command + " "), qPrintable(why));
    }

    void help_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("--help") << QStringList{"--help"};
        QTest::newRow("-h") << QStringList{"-h"};
        QTest::newRow("help") << QStringList{"help"};
        // Help wins even after --yes: the line is neither refused nor left as a confirmed reset.
        QTest::newRow("a command's --help") << QStringList{"reset", "--yes", "--help"};
    }
    // Asking for help is not an error. The caller tells it from a refusal by an empty error with
    // help set.
    void help()
    {
        QFETCH(QStringList, args);
        std::string error;
        const instance::Options o = instance::parseArguments(words(args), "/default", error);
        QVERIFY2(error.empty(), error.c_str());
        QVERIFY(o.help);
    }

    // --help says what each option is, not only which command takes it.
    void helpSaysWhatEachOptionIs()
    {
        // The usages put options in brackets, and finding an option there would not show that it
        // is explained. So every bracketed part is cut out first: in "start [--data DIR]" the
        // brackets are at 6 and 17, and 17 + 1 - 6 = 12 characters go, leaving "start ".
        std::string text = instance::usageOfAll();
        for (size_t open; (open = text.find('[')) != std::string::npos;)
            text.erase(open, text.find(']', open) + 1 - open);
        for (const char* option :
             {"--data", "--port", "--key", "--gateway", "--ephemeral", "--env-file", "--app-url", "--yes", "-y"})
            QVERIFY2(text.find(std::string(option) + " ") != std::string::npos, option);
    }

    // --help's line of --env-file names every line the file holds, the certificate a client
    // trusts among them.
    void helpNamesWhatTheEnvFileHolds()
    {
        const std::string text = instance::usageOfAll();
        // The two leading blanks pick out the line that describes the option, rather than a
        // mention of it within a usage.
        const size_t from = text.find("  --env-file FILE");
        QVERIFY(from != std::string::npos);
        // The text runs up to the next option's line, so a description wrapped over several lines
        // is taken whole. The search starts one past from to get beyond this line's own start. If
        // no option follows, find gives npos and substr stops at the end of the text.
        const std::string line = text.substr(from, text.find("\n  --", from + 1) - from);
        for (const char* holds : {"URL", "key", "certificate", "connection string", "outbox"})
            QVERIFY2(line.find(holds) != std::string::npos, qPrintable(QString::fromStdString(line) + ": " + holds));
    }

    // A command a sentence names works when pasted: the owner's shell (bash) reads back each of
    // its words as it was, a plain path left as it is, a control character written as an escape.
    void sentencesCommandsPaste_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("line");
        QTest::newRow("a plain path") << "/home/owner/Bok-2026_v1.0" << "scripts/backend start --data /home/owner/Bok-2026_v1.0";
        QTest::newRow("a blank") << "/home/owner/my books" << "scripts/backend start --data '/home/owner/my books'";
        // Nothing can be escaped within single quotes, so the quoting is closed, a quote is
        // written as \' and the quoting is opened again: 'o'\''hara'.
        QTest::newRow("a quote") << "/home/owner/o'hara" << "scripts/backend start --data '/home/owner/o'\\''hara'";
        // Single quotes, not double, since bash would still put the value of HOME in place of
        // $HOME between double quotes.
        QTest::newRow("a $") << "/home/owner/$HOME" << "scripts/backend start --data '/home/owner/$HOME'";
        QTest::newRow("letters beyond ASCII") << "/home/owner/Böcker" << "scripts/backend start --data /home/owner/Böcker";
        // Only the $'...' form reads \t and \n as a tab and a line break, which keeps the printed
        // command on one line. The star and the semicolon need no escape there, as the quoting
        // already makes them plain characters.
        QTest::newRow("a tab, a star, a line break") << "/b\t*\n;" << "scripts/backend start --data $'/b\\t*\\n;'";
    }
    // The command is checked twice, as exact text and by what bash makes of it. The first holds
    // the form steady for the reader, the second shows that the form is right.
    void sentencesCommandsPaste()
    {
        QFETCH(QString, folder);
        QFETCH(QString, line);
        const std::string printed = instance::backendCommand("start", {"--data", folder.toStdString()});
        QCOMPARE(QString::fromStdString(printed), line);
        // Pasted into a shell: its words as the command reads them.
        QProcess sh;
        // The printed line is passed as $1, with "sh" filling $0. Through eval, set -- makes its
        // words the positional parameters, so the line is split and unquoted by bash but the
        // command in it is not run. Each word is written with a NUL after it, a byte no argument
        // can hold, so a line break within a path does not look like the end of a word.
        sh.start("bash", {"-c", "eval \"set -- $1\"; printf '%s\\0' \"$@\"", "sh", QString::fromStdString(printed)});
        QVERIFY(sh.waitForFinished());
        // The NUL after the last word leaves an empty fifth piece when split, which mid(0, 4)
        // drops. The folder is compared as UTF-8 bytes, as the shell handed it back.
        QCOMPARE(sh.readAllStandardOutput().split('\0').mid(0, 4),
                 (QList<QByteArray>{"scripts/backend", "start", "--data", folder.toUtf8()}));
    }

    // Another user's folder is refused with the command to run as its owner: the command line
    // as it was given, every word of it, shell-quoted where needed, and the folder named where
    // it was the default.
    void adviceRunsTheCommandAsGiven_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("advice");
        QTest::newRow("create-user keeps its e-mail")
            << QStringList{"create-user", "du@exempel.se", "--data", "/home/o/Bok"}
            << "runuser -u o -- scripts/backend create-user du@exempel.se --data /home/o/Bok";
        QTest::newRow("every option")
            << QStringList{"start", "--data", "/home/o/Bok", "--port", "auto", "--ephemeral", "--key", "k"}
            << "runuser -u o -- scripts/backend start --data /home/o/Bok --port auto --ephemeral --key k";
        QTest::newRow("psql's words after --")
            << QStringList{"psql", "--data", "/home/o/Bok", "--", "-At", "-c", "select count(*) from auth.users"}
            << "runuser -u o -- scripts/backend psql --data /home/o/Bok -- -At -c 'select count(*) from auth.users'";
        // The whole word is quoted, --data= included, since the option and its value were given as
        // one word and must be read back as one.
        QTest::newRow("a folder with a blank and a quote")
            << QStringList{"stop", "--data=/home/o/Mina böcker/o'hara"}
            << "runuser -u o -- scripts/backend stop '--data=/home/o/Mina böcker/o'\\''hara'";
        // An empty word has to be printed as '', or it would vanish when pasted and -c would be
        // left without its value.
        QTest::newRow("an empty word") << QStringList{"psql", "--data", "/f", "--", "-c", ""}
                                       << "runuser -u o -- scripts/backend psql --data /f -- -c ''";
        // The folder is put in because the owner's own run could work out another default from
        // another home. It goes before the --, as after it the words would be passed to psql.
        QTest::newRow("the default folder") << QStringList{"psql", "--", "-c", "select 1"}
                                            << "runuser -u o -- scripts/backend psql --data /default -- -c 'select 1'";
    }
    // The advice is built from the parsed options alone, so they have to keep the words as given,
    // with order and spelling, beside the values read from them.
    void adviceRunsTheCommandAsGiven()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, advice);
        std::string error;
        const instance::Options o = instance::parseArguments(words(args), "/default", error);
        QVERIFY2(error.empty(), error.c_str());
        QCOMPARE(QString::fromStdString(instance::asOwner("o", o)), advice);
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
        // After -- nothing is read as an option of this program: --yes lands among psql's words
        // and yes stays false.
        QTest::newRow("psql's words after --") << QStringList{"psql", "--data", "/f", "--", "-c", "select 1", "--yes"}
                                               << "/f" << false << "" << QStringList{"-c", "select 1", "--yes"};
        QTest::newRow("psql without words") << QStringList{"psql", "--"} << "/default" << false << "" << QStringList{};
        // A repeat that says the same thing leaves nothing to choose between, so it is taken, in
        // either spelling.
        QTest::newRow("the same folder twice") << QStringList{"stop", "--data", "/f", "--data=/f"} << "/f" << false
                                               << "" << QStringList{};
        // After = the value cannot be mistaken for an option, so this is the way to name a folder
        // that begins with a dash.
        QTest::newRow("a value that begins with - after =") << QStringList{"stop", "--data=-f"} << "-f" << false << ""
                                                            << QStringList{};
    }
    // The command is expected to be the row's first word, so every row in the table has to begin
    // with it. The expected extra words go through the same conversion as the arguments, which
    // makes the two lists comparable.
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

    // The default folder follows the XDG rules: a relative XDG_DATA_HOME is ignored, and so is a
    // relative HOME, for the account's own home.
    void defaultFolder_data()
    {
        QTest::addColumn<QString>("xdg");
        QTest::addColumn<QString>("home");
        QTest::addColumn<QString>("folder");
        QTest::newRow("XDG_DATA_HOME") << "/x/share" << "/home/o" << "/x/share/telmora/backend";
        QTest::newRow("HOME") << "" << "/home/o" << "/home/o/.local/share/telmora/backend";
        QTest::newRow("a relative XDG_DATA_HOME") << "share" << "/home/o" << "/home/o/.local/share/telmora/backend";
        QTest::newRow("XDG_DATA_HOME of a dot") << "./share" << "/home/o" << "/home/o/.local/share/telmora/backend";
        // With HOME relative as well, the third argument of defaultDataFolder, the account's home,
        // is used. It gets the same .local/share below it as a good HOME would.
        QTest::newRow("a relative HOME") << "" << "home/o" << "/account/.local/share/telmora/backend";
        QTest::newRow("both relative") << "share" << "o" << "/account/.local/share/telmora/backend";
        QTest::newRow("no HOME") << "" << "" << "/account/.local/share/telmora/backend";
    }
    // Both variables are handed in as text, an empty one where it is not set, so the test's own
    // environment need not be changed for a row.
    void defaultFolder()
    {
        QFETCH(QString, xdg);
        QFETCH(QString, home);
        QFETCH(QString, folder);
        QCOMPARE(QString::fromStdString(instance::defaultDataFolder(xdg.toStdString(), home.toStdString(), "/account")),
                 folder);
    }
};

// No application object is made, so there is no event loop. The one test that starts a process
// waits for it by blocking, and a test that needs queued signals or timers would need another
// main.
QTEST_APPLESS_MAIN(tst_InstanceCommandLine)
#include "tst_InstanceCommandLine.moc"
