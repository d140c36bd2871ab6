/*
 * Runs the backend's scripts as child processes, as the test's user or, under root, as another
 * one, and prepares what they work on. launch() starts a script and finish() collects its exit
 * code and output; Place adds a temporary folder and the user who owns it, and passes both on
 * through its options. Further helpers write a commit's sources out of git and compile them, fake
 * a finished build, and read or end the processes a script leaves behind. Most failures come back
 * as false or an empty value, which the caller has to check.
 */
#include "BackendScript.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>

#include <QThread>
#include <QtTest>

#include <csignal>
#include <memory>
#include <vector>

#include <grp.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace BackendScript {

// Returns as soon as the process is started; the caller owns it and passes it to finish() for the
// result.
std::unique_ptr<QProcess> launch(const QStringList& args, const Options& options)
{
    auto p = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("TELMORA_BUILD_DIR", TELMORA_BINARY_DIR);
    if (!options.locale.isEmpty()) {
        env.insert("LANG", options.locale);
        env.insert("LC_ALL", options.locale);
    }
    // Inserted last, so a test's own variables win over the inherited ones, the locale and the
    // build folder set above.
    for (auto it = options.vars.begin(); it != options.vars.end(); ++it)
        env.insert(it.key(), it.value());
    p->setProcessEnvironment(env);
    if (!options.workingDir.isEmpty())
        p->setWorkingDirectory(options.workingDir);
    // Runs in the child before the script starts: the script leads a new process group, so a
    // signal to that group reaches its children but not the test.
    if (options.ownProcessGroup)
        p->setChildProcessModifier([] { ::setpgid(0, 0); });
    const QString script = options.root + "/scripts/" + options.program;
    // Only root can change user, so without it asUser is ignored and the script runs as the test's
    // own user.
    if (options.asUser.isEmpty() || ::geteuid() != 0) {
        p->start(script, args);
    } else {
        // runuser sets HOME (and USER, LOGNAME) to the user's own; env gives back the test's.
        QStringList command{"-u", options.asUser, "--", "env"};
        for (auto it = options.vars.begin(); it != options.vars.end(); ++it)
            command << it.key() + u'=' + it.value();
        p->start("runuser", command + QStringList{script} + args);
    }
    p->write(options.input);
    // Takes effect once the input is written; a script that reads its input to the end would
    // otherwise wait forever.
    p->closeWriteChannel();
    return p;
}

Run finish(QProcess& p)
{
    p.waitForFinished(180000);
    // A script ended by a signal has no exit code, so it reports -1, which lies outside the 0 to
    // 255 of a normal exit.
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromUtf8(p.readAllStandardOutput()),
            QString::fromUtf8(p.readAllStandardError())};
}

Run run(const QStringList& args, const Options& options) { return finish(*launch(args, options)); }

namespace {
// A system user without a home, made when missing (as root); empty when it cannot be made.
QString systemUser(const QString& name)
{
    if (::getpwnam(name.toLocal8Bit().constData()))
        return name;
    QProcess::execute("useradd", {"--system", "--no-create-home", "--home-dir", "/nonexistent", "--shell",
                                  "/usr/sbin/nologin", name});
    return ::getpwnam(name.toLocal8Bit().constData()) ? name : QString(); // another test may have made it meanwhile
}
} // namespace

QString testOwner()
{
    if (::geteuid() != 0) {
        const passwd* self = ::getpwuid(::geteuid());
        return self ? QString::fromLocal8Bit(self->pw_name) : QString();
    }
    return systemUser(QStringLiteral("telmora-test-owner"));
}

// Empty without root, which callers take as the sign to skip.
QString otherUser() { return ::geteuid() == 0 ? systemUser(QStringLiteral("telmora-test-other")) : QString(); }

QString serviceUser() { return ::geteuid() == 0 ? systemUser(QStringLiteral("telmora-db")) : QString(); }

bool giveTo(const QString& path, const QString& user)
{
    // Without root nothing is changed and the answer is true. The colon with no group after it
    // makes chown set the user's login group as well.
    return ::geteuid() != 0 || QProcess::execute("chown", {"-R", "--", user + u':', path}) == 0;
}

void whoRows(const QStringList& who)
{
    QTest::addColumn<QString>("who");
    for (const QString& w : who)
        QTest::newRow(qPrintable(w)) << w;
}

// Any who that begins with "root" is skipped without root, but only the exact "root" gets its
// folder opened below. After a skip the path stays unset.
Place::Place(const QString& who, const QString& whyRootOnly) : m_who(who)
{
    if (who.startsWith("root") && ::geteuid() != 0) {
        m_skip = whyRootOnly;
        return;
    }
    m_ok = m_dir.isValid();
    path = m_dir.path();
    if (who == "root") {
        // A temporary folder is open to its owner alone. The execute bits let other users reach
        // known paths inside it without being able to list it.
        m_ok = m_ok && QFile::setPermissions(path, QFile::permissions(path) | QFile::ExeGroup | QFile::ExeOther);
    } else if (who == "owner") {
        user = testOwner();
        const QString home = path + "/home";
        // The home is made before the folder is given away, so that the recursive change of owner
        // covers it too.
        m_ok = m_ok && !user.isEmpty() && QDir().mkpath(home) && giveTo(path, user);
        options.vars.insert("HOME", home);
        if (::geteuid() == 0)
            options.asUser = user;
        // Kept for become() and runs(), which then need no look into the account database.
        if (const passwd* pw = ::getpwnam(user.toLocal8Bit().constData())) {
            m_uid = pw->pw_uid;
            m_gid = pw->pw_gid;
        }
    }
}

Run Place::script(const QStringList& args, const QByteArray& input) const
{
    // Works on a copy, so the input of one call does not carry over to the next.
    Options o = options;
    o.input = input;
    return run(args, o);
}

bool Place::give(const QString& p) const { return user.isEmpty() || giveTo(p, user); }

// Meant for a child process: it changes the identity of the whole process for good, and ends it on
// failure.
void Place::become() const
{
    if (options.asUser.isEmpty())
        return;
    // The groups go first, since after setuid() the process no longer has the right to change
    // them. If a step fails the process exits rather than carry on as root. Changing the uid
    // clears the dumpable flag, and with it the user's ownership of the /proc entries, so the flag
    // is set again.
    if (::setgroups(0, nullptr) != 0 || ::setgid(m_gid) != 0 || ::setuid(m_uid) != 0)
        ::_exit(127);
    ::prctl(PR_SET_DUMPABLE, 1);
}

bool Place::runs(qint64 pid) const
{
    const uid_t uid = options.asUser.isEmpty() ? ::getuid() : m_uid;
    const QByteArray status = readBytes("/proc/" + QString::number(pid) + "/status");
    // The newline ties the match to the start of a line, and the 6 skips the matched characters.
    // From "Uid:", a tab, "1001", a tab and "1001" the first field, 1001, is the real uid. A
    // process that is gone reads as empty and gives false.
    const qsizetype at = status.indexOf("\nUid:\t");
    return alive(pid) && at >= 0 && status.mid(at + 6).split('\t').value(0).toUInt() == uid;
}

bool heldAt(const QString& commit, const QString& path)
{
    QProcess git;
    // A missing path is an ordinary answer here, so git's complaint about it is dropped.
    git.setStandardErrorFile(QProcess::nullDevice());
    git.start("git", {"-C", TELMORA_SOURCE_DIR, "cat-file", "-e", commit + u':' + path});
    return git.waitForFinished(30000) && git.exitStatus() == QProcess::NormalExit && git.exitCode() == 0;
}

namespace {
// The folders of the commit (those of them it has) written out at dir, their times the commit's.
bool extractAt(const QString& commit, const QStringList& paths, const QString& dir)
{
    // git archive fails as a whole when one named path is missing, so only the paths the commit
    // has are passed on.
    QStringList had;
    for (const QString& path : paths)
        if (heldAt(commit, path))
            had << path;
    if (had.isEmpty() || !QDir().mkpath(dir))
        return false;
    const QString tar = dir + "/" + commit + ".tar";
    QProcess git;
    git.setStandardOutputFile(tar);
    git.start("git", QStringList{"-C", TELMORA_SOURCE_DIR, "archive", commit} + had);
    const bool ok = git.waitForFinished(60000) && git.exitStatus() == QProcess::NormalExit && git.exitCode() == 0
        && QProcess::execute("tar", {"-xf", tar, "-C", dir}) == 0;
    QFile::remove(tar);
    return ok;
}

// A setting of this build's cache, which an earlier build is built with as this one was.
QString cacheSetting(const QString& name)
{
    // Cache lines read NAME:TYPE=value. The colon keeps a longer name with the same beginning from
    // matching, and cutting at the first equals sign leaves later ones in the value:
    // TELMORA_URL_SCHEME:STRING=telmora-native gives telmora-native.
    for (const QByteArray& line : readBytes(TELMORA_BINARY_DIR "/CMakeCache.txt").split('\n'))
        if (line.startsWith(name.toUtf8() + ':'))
            return QString::fromUtf8(line.mid(line.indexOf('=') + 1));
    return {};
}

// The libraries' flags as pkg-config gives them; empty when it cannot.
QStringList packageFlags(const QStringList& packages)
{
    QProcess pkg;
    pkg.start("pkg-config", QStringList{"--cflags", "--libs"} + packages);
    if (!pkg.waitForFinished(30000) || pkg.exitCode() != 0)
        return {};
    return QString::fromUtf8(pkg.readAllStandardOutput()).simplified().split(u' ', Qt::SkipEmptyParts);
}

// The program at `program`, built from every .cpp file of these folders of the checkout at dir,
// each file on its own, three at a time, its object under objects: so that the compiler cache
// serves a build made before, in any test and under any folder.
bool compileAt(const QString& dir, const QStringList& folders, const QStringList& flags, const QString& objects,
               const QString& program, const QStringList& libraries)
{
    const QString compiler = QFileInfo::exists("/usr/bin/ccache") ? "/usr/bin/ccache" : "c++";
    // With ccache as the program, the real compiler becomes its first argument.
    const QStringList prefix = compiler == "c++" ? QStringList() : QStringList{"c++"};
    QStringList pending, made;
    for (const QString& folder : folders)
        for (const QString& file : QDir(dir + u'/' + folder).entryList({"*.cpp"}, QDir::Files))
            pending << folder + u'/' + file;
    if (pending.isEmpty() || !QDir().mkpath(objects) || !QDir().mkpath(QFileInfo(program).path()))
        return false;
    std::vector<std::unique_ptr<QProcess>> running;
    bool ok = true;
    while (ok && (!pending.isEmpty() || !running.empty())) {
        while (running.size() < 3 && !pending.isEmpty()) {
            const QString file = pending.takeFirst();
            // The folder is part of the object's name, so files of the same name in two folders do
            // not overwrite each other: backend/common/Tls.cpp becomes backend_common_Tls.cpp.o.
            const QString object = objects + u'/' + QString(file).replace(u'/', u'_') + ".o";
            auto p = std::make_unique<QProcess>();
            p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
            // Paths relative to the checkout, which the cache then finds again under another one.
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert("CCACHE_BASEDIR", dir);
            env.insert("CCACHE_NOHASHDIR", "true");
            p->setProcessEnvironment(env);
            p->setWorkingDirectory(dir);
            p->start(compiler, prefix + QStringList{"-std=c++20", "-O1"} + flags + QStringList{"-c", file, "-o", object});
            made << object;
            running.push_back(std::move(p));
        }
        // Waits for the oldest compiler, not the first to finish; a new one starts only after
        // that, which keeps at most three running.
        std::unique_ptr<QProcess> first = std::move(running.front());
        running.erase(running.begin());
        ok = first->waitForFinished(600000) && first->exitStatus() == QProcess::NormalExit && first->exitCode() == 0;
    }
    // Only after a failure is anything left here. The others are waited for, because destroying a
    // QProcess kills a program that still runs.
    for (auto& p : running)
        p->waitForFinished(600000);
    if (!ok)
        return false;
    // An earlier program must not remain at this path and pass for the new one if linking fails.
    QFile::remove(program);
    QProcess linker;
    linker.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The libraries follow the objects, as the linker resolves symbols from left to right.
    linker.start("c++", QStringList{"-o", program} + made + libraries);
    return linker.waitForFinished(120000) && linker.exitStatus() == QProcess::NormalExit && linker.exitCode() == 0;
}

// What the commit's backend/common (where it had one) is built with: as CMake builds it here.
QStringList commonFlags()
{
    return {"-Ibackend", "-DTELMORA_REQUEST_TIMEOUT_SECONDS=" + cacheSetting("TELMORA_REQUEST_TIMEOUT_SECONDS")};
}
} // namespace

bool checkoutAt(const QString& commit, const QString& root)
{
    return extractAt(commit, {"scripts/backend", "backend/platform", "backend/migrations"}, root);
}

bool buildLifecycleAt(const QString& commit, const QString& root)
{
    const QStringList flags = packageFlags({"libpq"});
    // Both extractions write into the same root, so the sources to compile land beside the scripts
    // and migrations.
    if (!checkoutAt(commit, root) || !extractAt(commit, {"backend/instance", "backend/common"}, root) || flags.isEmpty())
        return false;
    // Its objects outside backend/, whose files that build's scripts/backend holds its programs to.
    return compileAt(root, {"backend/instance", "backend/common"},
                     QStringList{"-Ibackend/instance"} + commonFlags()
                         + QStringList{"-DTELMORA_BUILT_PUBLISHABLE_KEY=\"" + cacheSetting("TELMORA_SUPABASE_PUBLISHABLE_KEY") + u'"',
                                       "-DTELMORA_BUILT_URL_SCHEME=\"" + cacheSetting("TELMORA_URL_SCHEME") + u'"'}
                         + flags,
                     root + "/build/objects/instance", root + "/build/backend/instance/telmora-instance",
                     flags + QStringList{"-lcrypto", "-pthread"});
}

bool buildGatewayAt(const QString& commit, const QString& path)
{
    // The sources and objects go beside the program, in a folder per commit: for /t/gw and commit
    // abc that is /t/gateway-abc.
    const QString root = QFileInfo(path).path() + "/gateway-" + commit;
    const QStringList flags = packageFlags({"libpq", "cpp-httplib", "libjwt"});
    if (flags.isEmpty() || !extractAt(commit, {"backend/gateway", "backend/common"}, root))
        return false;
    return compileAt(root, {"backend/gateway", "backend/common"}, QStringList{"-Ibackend/gateway"} + commonFlags() + flags,
                     root + "/objects", path, flags + QStringList{"-lssl", "-lcrypto", "-pthread"});
}

QString gatewayBinary() { return QStringLiteral(TELMORA_BINARY_DIR "/backend/gateway/telmora-backend"); }

QStringList startOptions(const QString& data, const QString& key, const QString& port)
{
    return {"--data", data, "--port", port, "--ephemeral", "--gateway", gatewayBinary(), "--key", key};
}

QByteArray readBytes(const QString& path)
{
    // A file that cannot be opened reads the same as an empty one; alive() and confValue() build
    // on that.
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QString readFile(const QString& path) { return QString::fromUtf8(readBytes(path)).trimmed(); }

bool writeFile(const QString& path, const QByteArray& bytes, bool executable)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        return false;
    // Closing flushes the buffered bytes before the mode is changed. The execute bit is added for
    // the owner only.
    f.close();
    return !executable || f.setPermissions(f.permissions() | QFile::ExeOwner);
}

QByteArray confValue(const QString& data, const QByteArray& key)
{
    const QList<QByteArray> lines = readBytes(data + "/backend.conf").split('\n');
    // Searched from the end, so the last of several lines for a key wins: port=1 followed by
    // port=2 gives 2. A missing key and an empty value both give an empty result.
    for (qsizetype i = lines.size() - 1; i >= 0; --i)
        if (lines[i].startsWith(key + "="))
            return lines[i].mid(key.size() + 1);
    return {};
}

bool alive(qint64 pid)
{
    const QByteArray status = readBytes("/proc/" + QString::number(pid) + "/status");
    // A zombie has ended but keeps its status file until its parent collects it, so it counts as
    // not alive.
    return !status.isEmpty() && !status.contains("State:\tZ");
}

void end(qint64 pid)
{
    // Zero and negative numbers would make kill() signal a whole process group, hence the check.
    if (pid > 0 && alive(pid))
        ::kill(pid_t(pid), SIGTERM);
    // Waits up to 200 times 50 ms, ten seconds in all, then returns whether or not the process has
    // ended.
    for (int i = 0; i < 200 && alive(pid); ++i)
        QThread::msleep(50);
}

bool writeEarlierGateway(const QString& path, const QByteArray& tail)
{
    // Bytes after the end of an executable's image are not loaded, so the copy runs like the
    // present gateway while its contents differ.
    const QByteArray binary = readBytes(gatewayBinary());
    QFile::remove(path);
    return !binary.isEmpty() && writeFile(path, binary + tail, true);
}

// Nothing is compiled: the cmake and application given are written as executables, and the
// backend's programs are links to those of the real build.
bool writeStandInBuild(const QString& dir, const QString& key, const QByteArray& cmake, const QByteArray& application,
                       const QString& url)
{
    const QString build = dir + "/build";
    QByteArray cache = "TELMORA_URL_SCHEME:STRING=telmora-native\nTELMORA_SUPABASE_PUBLISHABLE_KEY:STRING=" + key.toUtf8() + "\n";
    if (!url.isEmpty())
        cache += "TELMORA_SUPABASE_URL:STRING=" + url.toUtf8() + "\n";
    // QFile::link() fails when the name already exists, so dir has to be fresh for each call.
    return writeFile(dir + "/bin/cmake", cmake, true) && writeFile(build + "/CMakeCache.txt", cache)
        && writeFile(build + "/Telmora/telmora", application, true) && QDir().mkpath(build + "/backend/gateway")
        && QFile::link(gatewayBinary(), build + "/backend/gateway/telmora-backend")
        && QDir().mkpath(build + "/backend/instance")
        && QFile::link(TELMORA_BINARY_DIR "/backend/instance/telmora-instance", build + "/backend/instance/telmora-instance");
}

bool copyCheckout(const QString& dir)
{
    const QString checkout = dir + "/checkout";
    // cp -a keeps modes, times and symbolic links, so the copied scripts stay executable.
    return QDir().mkpath(checkout + "/scripts")
        && QProcess::execute("cp", {"-a", "--", TELMORA_SOURCE_DIR "/scripts/backend", checkout + "/scripts/"}) == 0
        && QProcess::execute("cp", {"-a", "--", TELMORA_SOURCE_DIR "/backend", checkout + u'/'}) == 0;
}

QMap<QString, QString> runVariables(const QString& dir)
{
    // The folder's bin comes first in PATH, so the cmake from writeStandInBuild() is found before
    // the system's. The data and config folders keep a run away from the user's own.
    return {{"TELMORA_BUILD_DIR", dir + "/build"},
            {"XDG_DATA_HOME", dir + "/home"},
            {"XDG_CONFIG_HOME", dir + "/config"},
            {"PATH", dir + "/bin:" + qEnvironmentVariable("PATH")}};
}

} // namespace BackendScript
