#pragma once

#include <QSslCertificate>
#include <QString>

#include <optional>

// The certificate the local backend made on its first start, which the application pins: only
// the owner's backend holds its key, so a program of another user on the backend's port cannot
// finish a handshake, and nothing of the owner's goes to it.
namespace BackendCertificate {

// Where it is read: $TELMORA_BACKEND_CERTIFICATE when set, else the default data folder's
// tls/certificate.pem ($XDG_DATA_HOME/telmora/backend, else ~/.local/share/telmora/backend).
QString path();

// The certificate at path(), where that file and its folder are this user's own (or root's),
// neither a link nor writable by anyone else; none otherwise, or when it cannot be read.
std::optional<QSslCertificate> pinned();

} // namespace BackendCertificate
