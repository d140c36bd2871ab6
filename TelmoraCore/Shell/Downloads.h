#pragma once

#include "TelmoraCore/Backend/HTTPClient.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QUrl>

#include <functional>
#include <memory>

// Fetching files behind signed storage URLs. Every download goes through a hardened HTTP client
// (no redirects, no cookies, no cache, a size limit, a time-out), carries no credentials, and is
// refused unless the URL is on the configured backend's origin.
namespace Downloads {

inline constexpr qint64 maximumBytes = 33554432; // 32 MiB
inline constexpr double timeout = 60.0;

// The body behind the URL, through the one client of this thread's downloads; the status is
// checked like a PostgREST reply (2xx passes, 401 sessionExpired, 403 accessDenied, else server).
QCoro::Task<QByteArray> downloadData(QUrl url, QUrl backend);

// The invoice downloader of the composition root: only a 200 passes, anything else is network.
using Downloader = std::function<QCoro::Task<QByteArray>(QUrl)>;
Downloader invoiceDownloader(std::shared_ptr<HTTPClient> http, QUrl backend);

} // namespace Downloads
