#pragma once

#include <QString>

// Proof key for code exchange (RFC 7636, method S256) of one e-mail sign-in.
struct PKCE {
    QString verifier;
    QString challenge;

    bool operator==(const PKCE&) const = default;

    static PKCE generate();
    // 112 lower-case hexadecimal characters from 56 secure random bytes.
    static QString makeVerifier();
    // base64url (no padding) of the verifier's SHA-256: 43 characters.
    static QString challengeFor(const QString& verifier);
    // 43 to 128 characters, each one of the unreserved set A-Z a-z 0-9 - . _ ~
    static bool isValidVerifier(const QString& text);
    // The unreserved characters of RFC 3986 / RFC 7636.
    static constexpr bool isUnreserved(char16_t c)
    {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'
               || c == '.' || c == '_' || c == '~';
    }
};

// Lower-case hexadecimal of `count` bytes, each drawn on its own from the secure generator.
QString secureRandomHex(int count);
