#include "support/TestCertificate.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include "common/Tls.h"

bool TestCertificate::make(const QString& folder) {
    // The backend's own way of making its pair, in a folder of the test's.
    return QDir().mkpath(QFileInfo(folder).absolutePath()) &&
           common::makeTls(QFile::encodeName(folder).toStdString()).none();
}

QString TestCertificate::certificatePath() {
    if (!qEnvironmentVariableIsEmpty("TELMORA_BACKEND_CERTIFICATE"))
        return qEnvironmentVariable("TELMORA_BACKEND_CERTIFICATE");
    // Lives as long as the test process.
    static QTemporaryDir folder;
    const QString tls = folder.path() + "/tls";
    if (!folder.isValid() || !make(tls)) return {};
    qputenv("TELMORA_BACKEND_CERTIFICATE", QFile::encodeName(tls + "/certificate.pem"));
    return tls + "/certificate.pem";
}

QString TestCertificate::keyPath() {
    const QString certificate = certificatePath();
    return certificate.isEmpty() ? QString() : QFileInfo(certificate).absolutePath() + "/key.pem";
}
