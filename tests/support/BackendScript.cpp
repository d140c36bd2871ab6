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

std::unique_ptr<QProcess> launch(const QStringList& args, const Options& options)
{
    auto p = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("TELMORA_BUILD_DIR", TELMORA_BINARY_DIR);
    if (!options.locale.isEmpty()) {
        env.insert("LANG", options.locale);
        env.insert("LC_ALL", options.locale);
    }
    for (auto it = options.vars.begin(); it != options.vars.end(); ++it)
        env.insert(it.key(), it.value());
    p->setProcessEnvironment(env);
    if (!options.workingDir.isEmpty())
        p->setWorkingDirectory(options.workingDir);
    if (options.ownProcessGroup)
        p->setChildProcessModifier([] { ::setpgid(0, 0); });
    const QString script = options.root + "/scripts/" + options.program;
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
    p->closeWriteChannel();
    return p;
}

Run finish(QProcess& p)
{
    p.waitForFinished(180000);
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

QString otherUser() { return ::geteuid() == 0 ? systemUser(QStringLiteral("telmora-test-other")) : QString(); }

QString serviceUser() { return ::geteuid() == 0 ? systemUser(QStringLiteral("telmora-db")) : QString(); }

bool giveTo(const QString& path, const QString& user)
{
    return ::geteuid() != 0 || QProcess::execute("chown", {"-R", "--", user + u':', path}) == 0;
}

void whoRows(const QStringList& who)
{
    QTest::addColumn<QString>("who");
    for (const QString& w : who)
        QTest::newRow(qPrintable(w)) << w;
}

Place::Place(const QString& who, const QString& whyRootOnly) : m_who(who)
{
    if (who.startsWith("root") && ::geteuid() != 0) {
        m_skip = whyRootOnly;
        return;
    }
    m_ok = m_dir.isValid();
    path = m_dir.path();
    if (who == "root") {
        m_ok = m_ok && QFile::setPermissions(path, QFile::permissions(path) | QFile::ExeGroup | QFile::ExeOther);
    } else if (who == "owner") {
        user = testOwner();
        const QString home = path + "/home";
        m_ok = m_ok && !user.isEmpty() && QDir().mkpath(home) && giveTo(path, user);
        options.vars.insert("HOME", home);
        if (::geteuid() == 0)
            options.asUser = user;
        if (const passwd* pw = ::getpwnam(user.toLocal8Bit().constData())) {
            m_uid = pw->pw_uid;
            m_gid = pw->pw_gid;
        }
    }
}

Run Place::script(const QStringList& args, const QByteArray& input) const
{
    Options o = options;
    o.input = input;
    return run(args, o);
}

bool Place::give(const QString& p) const { return user.isEmpty() || giveTo(p, user); }

void Place::become() const
{
    if (options.asUser.isEmpty())
        return;
    if (::setgroups(0, nullptr) != 0 || ::setgid(m_gid) != 0 || ::setuid(m_uid) != 0)
        ::_exit(127);
    ::prctl(PR_SET_DUMPABLE, 1);
}

bool Place::runs(qint64 pid) const
{
    const uid_t uid = options.asUser.isEmpty() ? ::getuid() : m_uid;
    const QByteArray status = readBytes("/proc/" + QString::number(pid) + "/status");
    const qsizetype at = status.indexOf("\nUid:\t");
    return alive(pid) && at >= 0 && status.mid(at + 6).split('\t').value(0).toUInt() == uid;
}

bool checkoutAt(const QString& commit, const QString& root)
{
    if (!QDir().mkpath(root))
        return false;
    QProcess git;
    git.setStandardOutputFile(root + "/checkout.tar");
    git.start("git", {"-C", TELMORA_SOURCE_DIR, "archive", commit, "scripts/backend", "backend/platform",
                      "backend/migrations"});
    if (!git.waitForFinished(60000) || git.exitStatus() != QProcess::NormalExit || git.exitCode() != 0)
        return false;
    return QProcess::execute("tar", {"-xf", root + "/checkout.tar", "-C", root}) == 0;
}

bool buildLifecycleAt(const QString& commit, const QString& root)
{
    if (!checkoutAt(commit, root))
        return false;
    QProcess git;
    git.setStandardOutputFile(root + "/instance.tar");
    git.start("git", {"-C", TELMORA_SOURCE_DIR, "archive", commit, "backend/instance"});
    if (!git.waitForFinished(60000) || git.exitStatus() != QProcess::NormalExit || git.exitCode() != 0
        || QProcess::execute("tar", {"-xf", root + "/instance.tar", "-C", root}) != 0)
        return false;
    QProcess pkg;
    pkg.start("pkg-config", {"--cflags", "--libs", "libpq"});
    if (!pkg.waitForFinished(30000) || pkg.exitCode() != 0)
        return false;
    const QString sources = root + "/backend/instance";
    const QString bin = root + "/build/backend/instance";
    QStringList args{"-std=c++20", "-O1", "-I" + sources, "-o", bin + "/telmora-instance"};
    for (const QString& file : QDir(sources).entryList({"*.cpp"}, QDir::Files))
        args << sources + u'/' + file;
    args << QString::fromUtf8(pkg.readAllStandardOutput()).simplified().split(u' ', Qt::SkipEmptyParts) << "-lcrypto";
    if (!QDir().mkpath(bin))
        return false;
    QProcess compiler;
    compiler.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    compiler.start("c++", args);
    return compiler.waitForFinished(600000) && compiler.exitStatus() == QProcess::NormalExit && compiler.exitCode() == 0;
}

bool buildGatewayAt(const QString& commit, const QString& path)
{
    const QString root = QFileInfo(path).path() + "/gateway-" + commit;
    QProcess git;
    git.setStandardOutputFile(root + ".tar");
    git.start("git", {"-C", TELMORA_SOURCE_DIR, "archive", commit, "backend/gateway"});
    if (!QDir().mkpath(root) || !git.waitForFinished(60000) || git.exitStatus() != QProcess::NormalExit || git.exitCode() != 0
        || QProcess::execute("tar", {"-xf", root + ".tar", "-C", root}) != 0)
        return false;
    QProcess pkg;
    pkg.start("pkg-config", {"--cflags", "--libs", "libpq", "cpp-httplib", "libjwt"});
    if (!pkg.waitForFinished(30000) || pkg.exitCode() != 0)
        return false;
    const QStringList flags = QString::fromUtf8(pkg.readAllStandardOutput()).simplified().split(u' ', Qt::SkipEmptyParts);
    const QString sources = root + "/backend/gateway";
    // Each file on its own, three at a time, so that the compiler cache serves a build made before.
    const QString compiler = QFileInfo::exists("/usr/bin/ccache") ? "/usr/bin/ccache" : "c++";
    const QStringList prefix = compiler == "c++" ? QStringList() : QStringList{"c++"};
    QStringList objects, pending = QDir(sources).entryList({"*.cpp"}, QDir::Files);
    std::vector<std::unique_ptr<QProcess>> running;
    bool ok = true;
    while (ok && (!pending.isEmpty() || !running.empty())) {
        while (running.size() < 3 && !pending.isEmpty()) {
            const QString file = pending.takeFirst(), object = sources + u'/' + file + ".o";
            auto p = std::make_unique<QProcess>();
            p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
            // Paths relative to the checkout, which the cache then finds again under another one.
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert("CCACHE_BASEDIR", root);
            env.insert("CCACHE_NOHASHDIR", "true");
            p->setProcessEnvironment(env);
            p->setWorkingDirectory(root);
            p->start(compiler, prefix + QStringList{"-std=c++20", "-O1", "-Ibackend/gateway", "-c", "backend/gateway/" + file,
                                                    "-o", object} + flags);
            objects << object;
            running.push_back(std::move(p));
        }
        std::unique_ptr<QProcess> first = std::move(running.front());
        running.erase(running.begin());
        ok = first->waitForFinished(600000) && first->exitStatus() == QProcess::NormalExit && first->exitCode() == 0;
    }
    for (auto& p : running)
        p->waitForFinished(600000);
    if (!ok)
        return false;
    QFile::remove(path);
    QProcess linker;
    linker.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    linker.start("c++", QStringList{"-o", path} + objects + flags + QStringList{"-lssl", "-lcrypto", "-pthread"});
    return linker.waitForFinished(120000) && linker.exitStatus() == QProcess::NormalExit && linker.exitCode() == 0;
}

QString gatewayBinary() { return QStringLiteral(TELMORA_BINARY_DIR "/backend/gateway/telmora-backend"); }

QStringList startOptions(const QString& data, const QString& key, const QString& port)
{
    return {"--data", data, "--port", port, "--ephemeral", "--gateway", gatewayBinary(), "--key", key};
}

QByteArray readBytes(const QString& path)
{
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
    f.close();
    return !executable || f.setPermissions(f.permissions() | QFile::ExeOwner);
}

QByteArray confValue(const QString& data, const QByteArray& key)
{
    const QList<QByteArray> lines = readBytes(data + "/backend.conf").split('\n');
    for (qsizetype i = lines.size() - 1; i >= 0; --i)
        if (lines[i].startsWith(key + "="))
            return lines[i].mid(key.size() + 1);
    return {};
}

bool alive(qint64 pid)
{
    const QByteArray status = readBytes("/proc/" + QString::number(pid) + "/status");
    return !status.isEmpty() && !status.contains("State:\tZ");
}

void end(qint64 pid)
{
    if (pid > 0 && alive(pid))
        ::kill(pid_t(pid), SIGTERM);
    for (int i = 0; i < 200 && alive(pid); ++i)
        QThread::msleep(50);
}

bool writeEarlierGateway(const QString& path, const QByteArray& tail)
{
    const QByteArray binary = readBytes(gatewayBinary());
    QFile::remove(path);
    return !binary.isEmpty() && writeFile(path, binary + tail, true);
}

bool writeStandInBuild(const QString& dir, const QString& key, const QByteArray& cmake, const QByteArray& application,
                       const QString& url)
{
    const QString build = dir + "/build";
    QByteArray cache = "TELMORA_URL_SCHEME:STRING=telmora-native\nTELMORA_SUPABASE_PUBLISHABLE_KEY:STRING=" + key.toUtf8() + "\n";
    if (!url.isEmpty())
        cache += "TELMORA_SUPABASE_URL:STRING=" + url.toUtf8() + "\n";
    return writeFile(dir + "/bin/cmake", cmake, true) && writeFile(build + "/CMakeCache.txt", cache)
        && writeFile(build + "/Telmora/telmora", application, true) && QDir().mkpath(build + "/backend/gateway")
        && QFile::link(gatewayBinary(), build + "/backend/gateway/telmora-backend")
        && QDir().mkpath(build + "/backend/instance")
        && QFile::link(TELMORA_BINARY_DIR "/backend/instance/telmora-instance", build + "/backend/instance/telmora-instance");
}

bool copyCheckout(const QString& dir)
{
    const QString checkout = dir + "/checkout";
    return QDir().mkpath(checkout + "/scripts")
        && QProcess::execute("cp", {"-a", "--", TELMORA_SOURCE_DIR "/scripts/backend", checkout + "/scripts/"}) == 0
        && QProcess::execute("cp", {"-a", "--", TELMORA_SOURCE_DIR "/backend", checkout + u'/'}) == 0;
}

QMap<QString, QString> runVariables(const QString& dir)
{
    return {{"TELMORA_BUILD_DIR", dir + "/build"},
            {"XDG_DATA_HOME", dir + "/home"},
            {"XDG_CONFIG_HOME", dir + "/config"},
            {"PATH", dir + "/bin:" + qEnvironmentVariable("PATH")}};
}

} // namespace BackendScript
