#pragma once
// A client of a local backend's gateway as every client on this machine connects to it: over
// HTTPS, trusting only the certificate the backend's data folder holds, the host checked
// against it.
#include <httplib.h>

#include <QByteArray>
#include <QString>

#include <memory>

namespace GatewayClient {

// The certificate of the data folder's gateway (DATA/tls/certificate.pem).
QString certificateOf(const QString& data);
// A client of the URL ("https://127.0.0.1:PORT") that trusts the certificate at that path alone,
// as it is now; or the one given (PEM).
std::unique_ptr<httplib::Client> to(const QString& url, const QString& certificate);
std::unique_ptr<httplib::Client> trusting(const QString& url, const QByteArray& certificate);
// The certificate of the gateway listening on 127.0.0.1:port: its data folder's (the folder it
// works in); empty when no process of those this user may look into listens there.
QString certificateOnPort(int port);
// A client of that gateway, trusting that certificate alone. A gateway of an earlier build,
// whose folder holds none, spoke plain HTTP: it is spoken to so.
std::unique_ptr<httplib::Client> onPort(int port);
// The same for the gateway at the URL's port.
std::unique_ptr<httplib::Client> onUrl(const QString& url);

} // namespace GatewayClient
