#include "TelmoraCore/Backend/BackendCertificate.h"

#include "common/DataFolder.h"
#include "common/Files.h"

#include <QByteArray>
#include <QFileInfo>

#include <sys/stat.h>

QString BackendCertificate::path() {
    const QString given = qEnvironmentVariable("TELMORA_BACKEND_CERTIFICATE");
    if (!given.isEmpty()) return given;
    const std::string folder = common::defaultDataFolder();
    return folder.empty() ? QString() : QFile::decodeName(common::certificateIn(folder).c_str());
}

std::optional<QSslCertificate> BackendCertificate::pinned() {
    const QString file = path();
    if (!file.startsWith(QLatin1Char('/'))) return std::nullopt;
    // The user's own or root's, as the backend's own files are read: neither folder nor file a
    // link, nor writable by anyone else, the file read from what was checked.
    const QByteArray folder = QFile::encodeName(QFileInfo(file).absolutePath());
    struct stat folderStatus {};
    if (::lstat(folder.constData(), &folderStatus) != 0 || !S_ISDIR(folderStatus.st_mode) ||
        !common::notOwn(folderStatus, true).empty())
        return std::nullopt;
    const common::OwnFile read = common::readOwnFile(QFile::encodeName(file).toStdString(), common::maxFolderFileBytes, true);
    if (!read.bytes) return std::nullopt;
    const QList<QSslCertificate> certificates =
        QSslCertificate::fromData(QByteArray::fromStdString(*read.bytes), QSsl::Pem);
    if (certificates.size() != 1 || certificates.first().isNull()) return std::nullopt;
    return certificates.first();
}
