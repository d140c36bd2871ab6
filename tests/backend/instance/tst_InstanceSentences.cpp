// Every command a sentence of telmora-instance gives, pasted into a shell as it is printed, runs
// what it says on the folder it names, whatever that folder is called: a blank, a quote, a line
// break, a leading dash or a $(...) in its name is one word, and nothing else runs.
#include "CommandSteps.h"
#include "Commands.h"
#include "ConfSteps.h"
#include "EarlierBuilds.h"
#include "FolderSteps.h"
#include "Instance.h"
#include "Run.h"
#include "backend/instance/ClusterWorld.h"
#include "common/Files.h"
#include "support/BackendScript.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// Programs a sentence's command begins with; each is played in the sandbox by one that records its words.
const std::vector<std::string> programs{"scripts/backend", "runuser", "mv", "chmod", "chown", "rm", "cp", "sed", "cmake"};
constexpr uid_t anotherUser = 4242; // no account needed: a file is another user's by its uid

// The commands a sentence gives: each from its program's name to where the sentence goes on (an
// unquoted ")", ";" or ",", a "(" after a blank, or a "." ending a word); "&&" joins two into one.
std::vector<std::string> commandsIn(const std::string& s)
{
    std::vector<std::string> found;
    for (size_t i = 0; i < s.size(); ++i) {
        if (i > 0 && s[i - 1] != ' ' && s[i - 1] != '(')
            continue;
        bool starts = false;
        for (const std::string& p : programs)
            starts = starts || s.compare(i, p.size() + 1, p + " ") == 0;
        if (!starts)
            continue;
        size_t j = i;
        while (j < s.size()) {
            const char c = s[j];
            if (c == '\'') {
                const size_t close = s.find('\'', j + 1);
                j = close == std::string::npos ? s.size() : close + 1;
            } else if (c == '\\') {
                j += 2;
            } else if ((c == '(' && s[j - 1] == ' ') || c == ')' || c == ';' || c == ',') {
                break;
            } else if (c == '.' && (j + 1 == s.size() || s[j + 1] == ' ') && s[j - 1] != ' ') {
                break;
            } else {
                ++j;
            }
        }
        std::string command = s.substr(i, std::min(j, s.size()) - i);
        while (!command.empty() && command.back() == ' ')
            command.pop_back();
        found.push_back(command);
        i = j;
    }
    return found;
}

// What the step said as it refused: its sentence, or nothing where it went on.
std::string said(const std::function<void()>& step)
{
    try {
        step();
    } catch (const instance::Stop& stop) {
        return stop.message;
    }
    return {};
}

instance::Options options(const std::vector<std::string>& words)
{
    std::string error;
    instance::Options o = instance::parseArguments(words, "/default", error);
    if (!error.empty())
        qWarning("%s", error.c_str());
    return o;
}

// A run of the command on the folder, as prepareFolder would have resolved it.
instance::Run runOn(const std::string& folder, std::vector<std::string> words)
{
    words.insert(words.end(), {"--data", folder});
    instance::Run r(options(words), instance::Paths{});
    r.folder = instance::folderAt(folder);
    return r;
}

bool write(const std::string& path, const std::string& text, bool executable = false)
{
    return BackendScript::writeFile(QString::fromStdString(path), QByteArray::fromStdString(text), executable);
}

// One sentence that gives a command: made with the folder (made on disk where the step looks
// there); name is the hostile name itself, for a step that takes it elsewhere than in the path.
using Sentence = std::function<std::string(const std::string& folder, const std::string& name)>;

const std::map<QString, Sentence>& sentences()
{
    static const std::map<QString, Sentence> table{
        {"the command comes first",
         [](const std::string& f, const std::string&) {
             std::string error;
             instance::parseArguments({"--data", f, "stop"}, "/default", error);
             return error;
         }},
        {"run it as the folder's owner",
         [](const std::string& f, const std::string&) { return instance::asOwner("owner", options({"reset", "--yes", "--data", f})); }},
        {"give the folder by its own path",
         [](const std::string& f, const std::string&) { return instance::onFolder(options({"start", "--port", "auto", "--data=/x"}), f); }},
        {"close a folder others may write",
         [](const std::string& f, const std::string&) { return common::parentFault(f, {1000, 0777, {}, false}, 1000).fix; }},
        {"close a folder a group may write",
         [](const std::string& f, const std::string&) { return common::parentFault(f, {1000, 0775, "staff", true}, 1000).fix; }},
        {"give root's folder back",
         [](const std::string& f, const std::string&) { return instance::handBackWay(f, "owner", f + "/outside"); }},
        {"adopt the folder", [](const std::string& f, const std::string&) { return instance::adoptWay(f); }},
        {"move another user's file aside",
         [](const std::string& f, const std::string&) {
             instance::Run r = runOn(f, {"start"});
             return said([&] { instance::refuseOthersFile(r, r.folder.gatewayLog, "is another user's"); });
         }},
        {"move a file not read aside",
         [](const std::string& f, const std::string&) {
             instance::Run r = runOn(f, {"reset", "--yes"});
             return said([&] { instance::refuseNotRead(r, r.folder.conf, "is a named pipe, no plain file"); });
         }},
        {"move several files of another user's aside",
         [](const std::string& f, const std::string&) {
             instance::Run r = runOn(f, {"start"});
             for (const std::string& p : {r.folder.gatewayLog, r.folder.demoUser})
                 if (!write(p, "x\n") || ::chown(p.c_str(), anotherUser, anotherUser) != 0)
                     return std::string();
             return said([&] { instance::refusePlantedFiles(r); });
         }},
        {"remove a secret too short",
         [](const std::string& f, const std::string&) {
             instance::Run r = runOn(f, {"start"});
             return write(r.folder.jwtSecret, "kort\n") ? said([&] { instance::refuseUnusableSecret(r); }) : std::string();
         }},
        {"plain line ends in backend.conf",
         [](const std::string& f, const std::string&) {
             instance::Run r = runOn(f, {"start"});
             return write(r.folder.conf, "# Written by scripts/backend; read by telmora-backend.\r\nport=auto\r\n")
                 ? said([&] { instance::reloadConf(r); })
                 : std::string();
         }},
        {"move the folder out of one others may write",
         [](const std::string& f, const std::string&) {
             instance::Run r = runOn(f + "/bok", {"status"});
             if (!QDir().mkpath(QString::fromStdString(f + "/bok")) || ::chmod(f.c_str(), 0777) != 0)
                 return std::string();
             return said([&] { instance::refuseOpenParents(r, f + "/bok", ::geteuid(), f + "/bok"); });
         }},
        {"give the folder another user's link leads to",
         [](const std::string& f, const std::string&) {
             instance::Run r = runOn(f + "/länk", {"start"});
             if (!QDir().mkpath(QString::fromStdString(f + "/bok")) || ::symlink("bok", (f + "/länk").c_str()) != 0
                 || ::lchown((f + "/länk").c_str(), anotherUser, anotherUser) != 0)
                 return std::string();
             return said([&] { instance::refuseOpenParents(r, f + "/länk", ::geteuid(), f + "/bok"); });
         }},
        {"another port than the application's",
         [](const std::string& f, const std::string&) {
             instance::Run r = runOn(f, {"ensure-running", "--app-url", "http://127.0.0.1:7"});
             r.settings.port = "9";
             return said([&] { instance::refuseAnotherFoldersBooks(r); });
         }},
        // backend.conf's port, as the owner may have written it: the sentence's commands carry it
        // only as one word, or not at all.
        {"another port than the application's, backend.conf's port",
         [](const std::string& f, const std::string& name) {
             instance::Run r = runOn(f, {"ensure-running", "--app-url", "http://127.0.0.1:7"});
             r.settings.port = name;
             return said([&] { instance::cmdEnsureRunning(r); });
         }},
        {"finish a reset cut short",
         [](const std::string& f, const std::string&) {
             World world;
             world.left[f + "/db"] = {true, {}, "aa"};
             instance::ClusterFacts facts = world.facts(f, "1:1", f + "/db");
             facts.confId = "aa";
             return instance::resolveCluster(facts).refusal;
         }},
        {"start the folder a backend.conf was copied from",
         [](const std::string& f, const std::string&) {
             World world;
             const std::string a = f + "/A", b = f + "/B";
             world.folders[a] = world.folders[b] = a + "/db";
             world.clusters.insert(a + "/db");
             world.left[a + "/db"] = {true, {}, "aaaa"};
             instance::ClusterFacts facts = world.facts(b, "1:2", a + "/db");
             facts.confId = "aaaa";
             return instance::resolveCluster(facts).refusal;
         }},
        {"copy the database a copied folder's link leads to",
         [](const std::string& f, const std::string&) {
             World world;
             world.clusters.insert(f + "/backup/db");
             world.sharingDb.insert(f + "/books");
             instance::ClusterFacts facts = world.facts(f + "/backup", "1:2", f + "/books/db");
             facts.dbLinkedTo = f + "/disk/db";
             return instance::resolveCluster(facts).refusal;
         }},
    };
    return table;
}

const std::vector<const char*> needRoot{"move several files of another user's aside", "give the folder another user's link leads to"};
} // namespace

class tst_InstanceSentences : public QObject {
    Q_OBJECT

private slots:
    void commandsPasteAsTheySay_data()
    {
        QTest::addColumn<QString>("sentence");
        QTest::addColumn<QString>("name"); // the folder's
        for (const auto& [sentence, make] : sentences())
            for (const char* name : {"my books $(touch PWNED)", "o'hara \"citat\" `touch PWNED`", "rad\nbrytning $(touch PWNED)",
                                     "-rf $(touch PWNED)"})
                QTest::addRow("%s, %s", qPrintable(sentence), QByteArray(name).replace('\n', "\\n").constData())
                    << sentence << QString::fromUtf8(name);
    }
    void commandsPasteAsTheySay()
    {
        QFETCH(QString, sentence);
        QFETCH(QString, name);
        if (::geteuid() != 0 && std::find(needRoot.begin(), needRoot.end(), sentence) != needRoot.end())
            QSKIP("another user's file is played through chown, which needs root");
        QTemporaryDir sandbox;
        QVERIFY(sandbox.isValid());
        const QString bin = sandbox.filePath("bin"), log = sandbox.filePath("words");
        QVERIFY(QDir().mkpath(bin) && QDir().mkpath(sandbox.filePath("scripts")) && QDir().mkpath(sandbox.filePath("f")));
        // Each program writes its words, each ended by a NUL, and a line between commands.
        for (const std::string& p : programs) {
            const QString at = p.find('/') != std::string::npos ? sandbox.filePath(QString::fromStdString(p))
                                                                 : bin + u'/' + QString::fromStdString(p);
            QVERIFY(write(at.toStdString(), "#!/bin/sh\n{ printf '%s\\0' \"${0##*/}\" \"$@\"; echo; } >>\"$WORDS\"\n", true));
        }
        const std::string folder = sandbox.filePath("f").toStdString() + "/" + name.toStdString();
        QVERIFY(QDir().mkpath(QString::fromStdString(folder)));
        const std::string text = sentences().at(sentence)(folder, name.toStdString());
        QVERIFY2(!text.empty(), "the step said nothing");
        const std::vector<std::string> commands = commandsIn(text);
        // The folder as one word, or within one (--data=DIR, DIR/gateway.log), where the command names it.
        bool named = false;
        for (const std::string& command : commands) {
            const QString line = QString::fromStdString(command);
            QProcess sh;
            sh.setWorkingDirectory(sandbox.path());
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert("PATH", bin + ":/usr/bin:/bin");
            env.insert("WORDS", log);
            sh.setProcessEnvironment(env);
            sh.start("bash", {"-c", line}); // the shell a terminal opens, as the quoting rule writes for
            QVERIFY(sh.waitForFinished());
            QVERIFY2(sh.exitStatus() == QProcess::NormalExit && sh.exitCode() == 0,
                     qPrintable(line + u'\n' + sh.readAllStandardError() + u'\n' + QString::fromStdString(text)));
            QFile words(log);
            QVERIFY(words.open(QIODevice::ReadOnly));
            for (const QByteArray& word : words.readAll().split('\0'))
                named = named || word.toStdString().find(folder) != std::string::npos;
        }
        QVERIFY2(!QFileInfo::exists(sandbox.filePath("PWNED")) && !QFileInfo::exists(QString::fromStdString(folder) + "/PWNED"),
                 text.c_str());
        // A command the sentence gives on the folder names it whole. A port setting that is none is
        // refused as such, before the application's port is weighed against it.
        if (sentence.endsWith("backend.conf's port")) {
            QVERIFY2(text.find("which is no port setting") != std::string::npos, text.c_str());
            return;
        }
        QVERIFY2(!commands.empty() && named, text.c_str());
    }
};

QTEST_GUILESS_MAIN(tst_InstanceSentences)
#include "tst_InstanceSentences.moc"
