#pragma once
// The TLS identity a test's servers present and the application's transport pins, laid out as
// the local backend keeps its own: certificate.pem and key.pem in one folder.
#include <QString>

namespace TestCertificate {

// Makes a fresh pair in the folder as the backend makes its own (a certificate for 127.0.0.1,
// ::1 and localhost, signed by its key; the folder closed to others). False when it could not.
bool make(const QString& folder);

// The certificate the transport pins, $TELMORA_BACKEND_CERTIFICATE; when unset, a pair made for
// this test process (in a temporary folder) and the variable set to it.
QString certificatePath();
// The key beside that certificate.
QString keyPath();

} // namespace TestCertificate
