/*
 * Starts a command inside a private D-Bus session with an unlocked keyring, and separately turns a
 * desktop entry's Exec line into a command list. folders() only names the paths; make() must have
 * created them before start(), which uses the home as working directory. start() takes its
 * variables from environment() and switches to the place's user in the child. What execCommand()
 * returns can be passed to start() as its command.
 */
#include "DesktopSession.h"

#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QStandardPaths>

#include <pwd.h>
#include <unistd.h>

namespace DesktopSession {

Folders folders(const QString& dir)
{
    return {dir + "/home", dir + "/home/.local/share", dir + "/runtime"};
}

// Stops at the first step that fails. Making the data folder also makes the home above it, so
// giving away the home covers both; ownership changes last, when everything inside exists.
bool make(const Folders& f, const BackendScript::Place& place)
{
    return QDir().mkpath(f.data) && QDir().mkpath(f.runtime)
        && QFile::setPermissions(f.runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)
        && place.give(f.home) && place.give(f.runtime);
}

QMap<QString, QString> environment(const Folders& f, const BackendScript::Place& place, const QMap<QString, QString>& added)
{
    QString user = place.user;
    // A root row has no user name in its place, so the name comes from the password database for
    // the effective user.
    if (user.isEmpty())
        if (const passwd* pw = ::getpwuid(::geteuid()))
            user = QString::fromLocal8Bit(pw->pw_name);
    QMap<QString, QString> env{{"HOME", f.home},
                               {"USER", user},
                               {"LOGNAME", user},
                               {"PATH", "/usr/local/bin:/usr/bin:/bin"},
                               {"XDG_RUNTIME_DIR", f.runtime},
                               {"QT_QPA_PLATFORM", "offscreen"}};
    // Copied only when set: an empty TZ, for example, means something other than none.
    for (const char* name : {"LANG", "LC_ALL", "LOCPATH", "TZ"})
        if (qEnvironmentVariableIsSet(name))
            env.insert(name, qEnvironmentVariable(name));
    // Inserted last, so the caller's values replace any default above.
    env.insert(added);
    return env;
}

// The child modifier holds the place by reference, so the place must still exist when the process
// starts.
std::unique_ptr<QProcess> start(const BackendScript::Place& place, const Folders& f, const QStringList& command,
                                const QString& log, const QMap<QString, QString>& added)
{
    auto p = std::make_unique<QProcess>();
    QProcessEnvironment env;
    const QMap<QString, QString> vars = environment(f, place, added);
    for (auto it = vars.begin(); it != vars.end(); ++it)
        env.insert(it.key(), it.value());
    p->setProcessEnvironment(env);
    p->setWorkingDirectory(f.home);
    p->setStandardInputFile(QProcess::nullDevice());
    p->setStandardOutputFile(log, QIODevice::Append);
    p->setStandardErrorFile(log, QIODevice::Append);
    // No controlling terminal, as nothing a desktop starts has one; then the place's user.
    p->setChildProcessModifier([&place] {
        ::setsid();
        place.become();
    });
    // The second sh becomes $0, so the command begins at $1 and "$@" passes each argument on
    // unsplit. printf gives the keyring its password without a newline, and exec puts the command
    // in the shell's place, so the session ends with it.
    p->start("/usr/bin/dbus-run-session",
             QStringList{"--", "sh", "-c",
                         "printf test | gnome-keyring-daemon --unlock --components=secrets >/dev/null; exec \"$@\"", "sh"}
                 + command);
    p->waitForStarted();
    return p;
}

namespace {

// The string value's escapes (\s \n \t \r \\).
QString unescapeValue(const QString& value)
{
    QString out;
    for (qsizetype i = 0; i < value.size(); ++i) {
        // A backslash at the very end stays as it is; one before a character not listed yields
        // that character, which also covers the doubled backslash.
        if (value[i] != u'\\' || i + 1 == value.size()) {
            out += value[i];
            continue;
        }
        const QChar next = value[++i];
        out += next == u's' ? QChar(u' ') : next == u'n' ? QChar(u'\n') : next == u't' ? QChar(u'\t') : next == u'r' ? QChar(u'\r') : next;
    }
    return out;
}

} // namespace

// Two layers are undone in turn: the file's "a\\$b" becomes "a\$b" by the string escapes, then the
// word a$b by the quoting rules.
QStringList execCommand(const QString& desktopFile, const QStringList& urls)
{
    QFile file(desktopFile);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QString exec;
    bool inEntry = false;
    for (const QString& line : QString::fromUtf8(file.readAll()).split(u'\n')) {
        // Each group header switches inEntry, so the Exec lines of action groups are passed over.
        // Within the main group the last Exec line wins.
        if (line.startsWith(u'['))
            inEntry = line.trimmed() == "[Desktop Entry]";
        else if (inEntry && line.startsWith("Exec="))
            exec = unescapeValue(line.mid(5));
    }
    if (exec.isEmpty())
        return {};
    // Words apart by blanks; a quoted word escapes ", `, $ and \ with a backslash; then the
    // field codes, a %u standing alone being dropped when there is no URL.
    QStringList words;
    QString word;
    bool quoted = false, inWord = false, fieldOnly = false;
    QList<bool> fieldOnlyWords;
    for (qsizetype i = 0; i < exec.size(); ++i) {
        const QChar c = exec[i];
        if (quoted) {
            if (c == u'"')
                quoted = false;
            else if (c == u'\\' && i + 1 < exec.size())
                word += exec[++i];
            else
                word += c;
        } else if (c == u' ') {
            if (inWord) {
                words << word;
                fieldOnlyWords << fieldOnly;
            }
            word.clear();
            inWord = false;
        } else if (c == u'"') {
            // The opening quote alone starts a word, so "" yields an empty argument instead of
            // vanishing.
            quoted = inWord = true;
            fieldOnly = false;
        } else {
            // Decided at a word's first character: %u counts as standing alone only when a blank
            // or the end follows. A quoted "%u" or one inside a longer word is expanded below
            // instead.
            if (!inWord)
                fieldOnly = exec.mid(i, 2) == "%u" && (i + 2 == exec.size() || exec[i + 2] == u' ');
            word += c;
            inWord = true;
        }
    }
    if (inWord) {
        words << word;
        fieldOnlyWords << fieldOnly;
    }
    QStringList command;
    for (qsizetype w = 0; w < words.size(); ++w) {
        if (fieldOnlyWords[w]) {
            if (!urls.isEmpty())
                command << urls.first();
            continue;
        }
        // Codes are expanded after the splitting, so a URL with blanks stays one argument. %%
        // gives %, and other codes disappear: --open=%u without a URL becomes --open=.
        QString expanded;
        const QString& text = words[w];
        for (qsizetype i = 0; i < text.size(); ++i) {
            if (text[i] == u'%' && i + 1 < text.size()) {
                const QChar code = text[++i];
                if (code == u'%')
                    expanded += u'%';
                else if (code == u'u' && !urls.isEmpty())
                    expanded += urls.first();
                continue;
            }
            expanded += text[i];
        }
        command << expanded;
    }
    return command;
}

} // namespace DesktopSession
