#pragma once

#include <QUrl>

// Which links the application hands to the system to open: pages of our own web site (over
// https only) and e-mail addresses. Asked before every such link.
namespace ExternalLinkPolicy {

inline constexpr qsizetype maximumMailtoLength = 2048;

bool allows(const QUrl& url);

} // namespace ExternalLinkPolicy
