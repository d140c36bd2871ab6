#include "TelmoraCore/Backend/BackendCertificate.h"

#include <QByteArray>
#include <QDir>
#include <QFileInfo>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Larger than any certificate the backend makes; a file beyond it is not one.
constexpr qint64 maximumBytes = 64 * 1024;

QString variable(const char* name) {
    return QString::fromLocal8Bit(qgetenv(name));
}

// The data folder telmora-instance uses when given none (a relative value names nothing).
QString defaultDataFolder() {
    const QString xdg = variable("XDG_DATA_HOME");
    if (xdg.startsWith(QLatin1Char('/'))) return xdg + QStringLiteral("/telmora/backend");
    QString home = variable("HOME");
    if (!home.startsWith(QLatin1Char('/'))) {
        const passwd* account = ::getpwuid(::geteuid());
        home = account && account->pw_dir ? QString::fromLocal8Bit(account->pw_dir) : QString();
    }
    return home.isEmpty() ? QString() : home + QStringLiteral("/.local/share/telmora/backend");
}

// Owned by this user or root, and no one else may change it.
bool ownersAlone(const struct stat& status) {
    return (status.st_uid == ::geteuid() || status.st_uid == 0) && (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

} // namespace

QString BackendCertificate::path() {
    const QString given = variable("TELMORA_BACKEND_CERTIFICATE");
    if (!given.isEmpty()) return given;
    const QString folder = defaultDataFolder();
    return folder.isEmpty() ? QString() : folder + QStringLiteral("/tls/certificate.pem");
}

std::optional<QSslCertificate> BackendCertificate::pinned() {
    const QString file = path();
    if (!file.startsWith(QLatin1Char('/'))) return std::nullopt;
    const QByteArray folder = QFile::encodeName(QFileInfo(file).absolutePath());
    struct stat folderStatus {};
    if (::lstat(folder.constData(), &folderStatus) != 0 || !S_ISDIR(folderStatus.st_mode) || !ownersAlone(folderStatus))
        return std::nullopt;
    // Opened without following a link, then judged as opened: a name swapped meanwhile is not read.
    const int fd = ::open(QFile::encodeName(file).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    struct stat status {};
    QByteArray pem;
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && ownersAlone(status) && status.st_size <= maximumBytes) {
        pem.resize(qsizetype(status.st_size));
        qsizetype at = 0;
        while (at < pem.size()) {
            const ssize_t n = ::read(fd, pem.data() + at, size_t(pem.size() - at));
            if (n <= 0) break;
            at += n;
        }
        pem.truncate(at);
    }
    ::close(fd);
    const QList<QSslCertificate> certificates = QSslCertificate::fromData(pem, QSsl::Pem);
    if (certificates.size() != 1 || certificates.first().isNull()) return std::nullopt;
    return certificates.first();
}
