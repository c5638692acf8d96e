// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

// HTTP authentication as cameras ask for it: Basic, or Digest with MD5 and
// qop="auth" (RFC 7616), a fresh nonce for every challenge and an opaque
// value. Nonces stay valid across connections, with their nonce count.
class HttpAuthentication
{
public:
    enum class Scheme { None, Basic, Digest };
    enum class Verdict { Missing, Accepted, Rejected, Stale };

    struct Result
    {
        Verdict verdict;
        QString reason; // for the log; never holds the password
    };

    HttpAuthentication(Scheme scheme, const QString &user, const QString &password);

    bool isRequired() const { return scheme != Scheme::None; }
    // Checks the Authorization header (empty: none) of a request.
    Result check(const QByteArray &method, const QByteArray &target, const QByteArray &authorization);
    // The value of a WWW-Authenticate header; with Digest, a nonce of its own.
    QByteArray challenge(bool stale = false);

    static constexpr char realm[] = "camsim";

private:
    Result checkBasic(const QByteArray &credentials) const;
    Result checkDigest(const QByteArray &method, const QByteArray &target,
                       const QByteArray &credentials);

    Scheme scheme;
    QByteArray user;
    QByteArray password;
    QByteArray opaque;
    QHash<QByteArray, quint32> lastNonceCount; // by nonce
    QList<QByteArray> nonces;                  // oldest first
};
