#include "Telmora/Shell/BackendStart.h"

#include "TelmoraCore/Domain/L10n.h"

#include <QDir>
#include <QFile>

#include <array>
#include <string>
#include <utility>

#include <pwd.h>
#include <unistd.h>

namespace {

const char* const startVariable = "TELMORA_BACKEND_START";
const char* const saidVariable = "TELMORA_BACKEND_SAID";
const QLatin1StringView handOffWord("backend ");

// scripts/launch's word for each kind.
constexpr std::array<std::pair<BackendStart::Kind, const char*>, 7> kindWords{{
    {BackendStart::Kind::started, "started"},
    {BackendStart::Kind::portHeld, "port-held"},
    {BackendStart::Kind::folderRefused, "folder-refused"},
    {BackendStart::Kind::diskFull, "disk-full"},
    {BackendStart::Kind::databaseMissing, "database-missing"},
    {BackendStart::Kind::notBuilt, "not-built"},
    {BackendStart::Kind::failed, "failed"},
}};

QLatin1StringView wordOf(BackendStart::Kind kind) {
    for (const auto& [k, word] : kindWords)
        if (k == kind)
            return QLatin1StringView(word);
    return QLatin1StringView("failed");
}

// Who listens on a port of this machine now, as the kernel's tables and /proc tell this user.
struct PortHolder {
    uid_t uid = 0;
    QString user;
    std::optional<QString> program; // where this user may look into the process
};

QString userName(uid_t uid) {
    const long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::string buffer(size > 0 ? size_t(size) : 16384, '\0');
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_name[0])
        return QString::fromLocal8Bit(found->pw_name);
    return QString::number(uid);
}

// A process name is the program's own choice: only its printable characters are shown.
std::optional<QString> programHolding(unsigned long inode) {
    const std::string wanted = "socket:[" + std::to_string(inode) + "]";
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (pid.isEmpty() || !pid.at(0).isDigit())
            continue;
        const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
        for (const QString& fd : fds.entryList(QDir::System | QDir::NoDotAndDotDot)) {
            char target[64];
            const ssize_t n = ::readlink(QFile::encodeName(fds.filePath(fd)).constData(), target, sizeof target);
            if (n == ssize_t(wanted.size()) && wanted.compare(0, wanted.size(), target, size_t(n)) == 0) {
                QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
                if (!comm.open(QIODevice::ReadOnly))
                    return std::nullopt;
                QString name;
                for (const QChar c : QString::fromUtf8(comm.readAll()).trimmed())
                    if (c.isPrint())
                        name += c;
                return name.isEmpty() ? std::nullopt : std::optional<QString>(name);
            }
        }
    }
    return std::nullopt;
}

// Another user's listener is named before one of this user's.
std::optional<PortHolder> holderOf(int port) {
    std::optional<PortHolder> own;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        QFile file{QString::fromLatin1(table)};
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QList<QByteArray> lines = file.readAll().split('\n');
        for (const QByteArray& line : lines.mid(1)) {
            // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout inode
            const QList<QByteArray> w = line.simplified().split(' ');
            if (w.size() < 10 || w[3] != "0A")
                continue;
            bool ok = false;
            if (w[1].mid(w[1].lastIndexOf(':') + 1).toInt(&ok, 16) != port || !ok)
                continue;
            const uid_t uid = uid_t(w[7].toUInt(&ok));
            if (!ok)
                continue;
            PortHolder holder{uid, userName(uid), programHolding(w[9].toULong())};
            if (uid != ::getuid())
                return holder;
            if (!own)
                own = std::move(holder);
        }
    }
    return own;
}

QString portHeldText(int port) {
    const QString number = QString::number(port);
    const std::optional<PortHolder> holder = holderOf(port);
    if (!holder)
        return L10n::format(QStringLiteral("error.backendNotStarted.portHeld"), {number});
    if (holder->uid == ::getuid())
        return holder->program
                   ? L10n::format(QStringLiteral("error.backendNotStarted.portHeld.own"), {number, *holder->program})
                   : L10n::format(QStringLiteral("error.backendNotStarted.portHeld"), {number});
    if (holder->program)
        return L10n::format(QStringLiteral("error.backendNotStarted.portHeld.userProgram"),
                            {number, holder->user, *holder->program});
    return L10n::format(QStringLiteral("error.backendNotStarted.portHeld.user"), {number, holder->user});
}

} // namespace

std::optional<BackendStart> BackendStart::takeFromEnvironment() {
    if (!qEnvironmentVariableIsSet(startVariable))
        return std::nullopt;
    const QString kind = qEnvironmentVariable(startVariable), said = qEnvironmentVariable(saidVariable);
    qunsetenv(startVariable);
    qunsetenv(saidVariable);
    return from(kind, said);
}

std::optional<BackendStart> BackendStart::from(QStringView kind, QStringView said) {
    // One line of the backend's, bounded: it is shown as it came.
    constexpr qsizetype maximumSaidLength = 2000;
    for (const auto& [k, word] : kindWords) {
        if (kind != QLatin1StringView(word))
            continue;
        BackendStart start{k, said.toString().section(u'\n', 0, 0).trimmed().left(maximumSaidLength)};
        if (start.started())
            start.said.clear();
        return start;
    }
    return std::nullopt;
}

QByteArray BackendStart::handOffLine() const {
    QByteArray line = QByteArray(handOffWord.data(), handOffWord.size()) + wordOf(kind).toString().toUtf8();
    if (!said.isEmpty())
        line += ' ' + said.toUtf8();
    return line + '\n';
}

std::optional<BackendStart> BackendStart::fromHandOffLine(QStringView line) {
    if (!line.startsWith(handOffWord))
        return std::nullopt;
    const QStringView rest = line.mid(handOffWord.size());
    const qsizetype blank = rest.indexOf(u' ');
    return from(blank < 0 ? rest : rest.left(blank), blank < 0 ? QStringView() : rest.mid(blank + 1));
}

std::optional<Notice> BackendStart::notice(const QUrl& backend) const {
    QString text;
    switch (kind) {
    case Kind::started:
        return std::nullopt;
    case Kind::portHeld:
        text = portHeldText(backend.port(backend.scheme() == QLatin1String("https") ? 443 : 80));
        break;
    case Kind::folderRefused:
        text = L10n::string(QStringLiteral("error.backendNotStarted.folderRefused"));
        break;
    case Kind::diskFull:
        text = L10n::string(QStringLiteral("error.backendNotStarted.diskFull"));
        break;
    case Kind::databaseMissing:
        text = L10n::string(QStringLiteral("error.backendNotStarted.databaseMissing"));
        break;
    case Kind::notBuilt:
        text = L10n::string(QStringLiteral("error.backendNotStarted.notBuilt"));
        break;
    case Kind::failed:
        text = L10n::string(QStringLiteral("error.backendNotStarted"));
        break;
    }
    return Notice(Notice::Kind::error, text, said);
}
