#include "TelmoraCore/Auth/PKCE.h"

#include <QCryptographicHash>
#include <QRandomGenerator>

QString secureRandomHex(int count)
{
    QByteArray bytes(count, Qt::Uninitialized);
    for (int i = 0; i < count; ++i)
        bytes[i] = char(QRandomGenerator::system()->generate64() & 0xff);
    return QString::fromLatin1(bytes.toHex());
}

PKCE PKCE::generate()
{
    QString verifier = makeVerifier();
    QString challenge = challengeFor(verifier);
    return {std::move(verifier), std::move(challenge)};
}

QString PKCE::makeVerifier()
{
    return secureRandomHex(56);
}

QString PKCE::challengeFor(const QString& verifier)
{
    const QByteArray digest = QCryptographicHash::hash(verifier.toUtf8(), QCryptographicHash::Sha256);
    return QString::fromLatin1(
        digest.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

bool PKCE::isValidVerifier(const QString& text)
{
    // Every allowed character is one ASCII code unit, so counting code units counts the
    // user-perceived characters of any text that can pass.
    if (text.size() < 43 || text.size() > 128)
        return false;
    for (QChar c : text) {
        if (!isUnreserved(c.unicode()))
            return false;
    }
    return true;
}
