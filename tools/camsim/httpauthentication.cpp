// SPDX-License-Identifier: MIT
#include "httpauthentication.h"

#include <QCryptographicHash>
#include <QRandomGenerator>

namespace {

// Nonces kept for clients that come back; older ones are forgotten.
constexpr qsizetype nonceLimit = 1024;

// Lower-case hex, the form in which Digest hashes are compared.
QByteArray md5(const QByteArray &text)
{
    return QCryptographicHash::hash(text, QCryptographicHash::Md5).toHex();
}

// Returns twice as many hex characters as bytes, e.g. 16 bytes give 32.
QByteArray randomHex(int bytes)
{
    QByteArray raw(bytes, Qt::Uninitialized);
    for (char &byte : raw)
        byte = char(QRandomGenerator::global()->bounded(256));
    return raw.toHex();
}

// The word before the first space, and what follows it.
std::pair<QByteArray, QByteArray> splitScheme(const QByteArray &authorization)
{
    // E.g. "Digest  a=1" gives "Digest" and "a=1"; a header without a space is all scheme and no
    // credentials.
    const QByteArray trimmed = authorization.trimmed();
    const qsizetype space = trimmed.indexOf(' ');
    if (space < 0)
        return {trimmed, QByteArray()};
    return {trimmed.left(space), trimmed.mid(space + 1).trimmed()};
}

// The name=value and name="quoted value" pairs of a Digest header, names in
// lower case; false when they do not parse.
bool parseParameters(const QByteArray &text, QHash<QByteArray, QByteArray> *parameters)
{
    // Walks the text once with a cursor; empty items between commas are skipped, so "a=1,,b=2"
    // parses.
    qsizetype at = 0;
    const auto skipSpace = [&] {
        while (at < text.size() && (text.at(at) == ' ' || text.at(at) == '\t'))
            ++at;
    };
    while (true) {
        skipSpace();
        while (at < text.size() && text.at(at) == ',') {
            ++at;
            skipSpace();
        }
        if (at == text.size())
            return true;
        const qsizetype nameStart = at;
        while (at < text.size() && text.at(at) != '=' && text.at(at) != ',' && text.at(at) != ' ')
            ++at;
        const QByteArray name = text.mid(nameStart, at - nameStart).toLower();
        skipSpace();
        // A name must be followed by '=', perhaps after spaces or tabs; "a b=1" fails here.
        if (name.isEmpty() || at == text.size() || text.at(at) != '=')
            return false;
        ++at;
        skipSpace();
        QByteArray value;
        // Quoted values run to the next unescaped quote, a backslash keeping the character after
        // it, and an unclosed quote fails; unquoted values end at a comma or space.
        if (at < text.size() && text.at(at) == '"') {
            ++at;
            while (at < text.size() && text.at(at) != '"') {
                if (text.at(at) == '\\' && at + 1 < text.size())
                    ++at;
                value += text.at(at++);
            }
            if (at == text.size())
                return false;
            ++at;
        } else {
            const qsizetype valueStart = at;
            while (at < text.size() && text.at(at) != ',' && text.at(at) != ' ')
                ++at;
            value = text.mid(valueStart, at - valueStart);
        }
        // A repeated name, in any letter case, fails the whole header.
        if (parameters->contains(name))
            return false;
        parameters->insert(name, value);
    }
}

} // namespace

// The opaque value is drawn once per object and must come back unchanged in every Digest answer.
HttpAuthentication::HttpAuthentication(Scheme scheme, const QString &user, const QString &password)
    : scheme(scheme), user(user.toUtf8()), password(password.toUtf8()), opaque(randomHex(16))
{
}

HttpAuthentication::Result HttpAuthentication::check(const QByteArray &method,
                                                     const QByteArray &target,
                                                     const QByteArray &authorization)
{
    // An empty header gives Missing rather than Rejected; with Scheme::None any non-empty header
    // reaches the last line and is rejected.
    if (authorization.isEmpty())
        return {Verdict::Missing, QStringLiteral("no credentials")};
    // Scheme names match in any letter case; a scheme other than the configured one is rejected,
    // its name cut to 32 characters for the log.
    const auto [name, credentials] = splitScheme(authorization);
    if (scheme == Scheme::Basic && name.compare("Basic", Qt::CaseInsensitive) == 0)
        return checkBasic(credentials);
    if (scheme == Scheme::Digest && name.compare("Digest", Qt::CaseInsensitive) == 0)
        return checkDigest(method, target, credentials);
    return {Verdict::Rejected, QStringLiteral("unexpected scheme %1").arg(QLatin1String(name.left(32)))};
}

HttpAuthentication::Result HttpAuthentication::checkBasic(const QByteArray &credentials) const
{
    // Invalid base64 aborts decoding instead of yielding partial bytes.
    const auto decoded = QByteArray::fromBase64Encoding(credentials, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return {Verdict::Rejected, QStringLiteral("Basic credentials are not base64")};
    // Split at the first colon, so a password may contain colons but a user name cannot.
    const qsizetype colon = decoded.decoded.indexOf(':');
    if (colon < 0)
        return {Verdict::Rejected, QStringLiteral("Basic credentials without a colon")};
    if (decoded.decoded.left(colon) != user)
        return {Verdict::Rejected, QStringLiteral("unknown user")};
    if (decoded.decoded.mid(colon + 1) != password)
        return {Verdict::Rejected, QStringLiteral("wrong password")};
    return {Verdict::Accepted, QStringLiteral("Basic credentials accepted")};
}

HttpAuthentication::Result HttpAuthentication::checkDigest(const QByteArray &method,
                                                           const QByteArray &target,
                                                           const QByteArray &credentials)
{
    QHash<QByteArray, QByteArray> parameters;
    if (!parseParameters(credentials, &parameters))
        return {Verdict::Rejected, QStringLiteral("Digest parameters do not parse")};
    // All nine parameters of a qop=auth answer must be present; only algorithm may be left out,
    // and then it means MD5.
    for (const char *required : {"username", "realm", "nonce", "uri", "response", "qop", "nc",
                                 "cnonce", "opaque"}) {
        if (!parameters.contains(required))
            return {Verdict::Rejected, QStringLiteral("Digest without %1").arg(QLatin1String(required))};
    }
    const QByteArray algorithm = parameters.value("algorithm", "MD5");
    if (algorithm.compare("MD5", Qt::CaseInsensitive) != 0)
        return {Verdict::Rejected, QStringLiteral("Digest algorithm %1").arg(QLatin1String(algorithm.left(32)))};
    if (parameters.value("username") != user)
        return {Verdict::Rejected, QStringLiteral("unknown user")};
    if (parameters.value("realm") != realm)
        return {Verdict::Rejected, QStringLiteral("wrong realm")};
    if (parameters.value("opaque") != opaque)
        return {Verdict::Rejected, QStringLiteral("wrong opaque")};
    if (parameters.value("uri") != target)
        return {Verdict::Rejected, QStringLiteral("uri is not the request target")};
    if (parameters.value("qop") != "auth")
        return {Verdict::Rejected, QStringLiteral("qop is not auth")};
    // nc is read as hex, so "0000000a" is 10; it must have exactly 8 digits and be non-zero.
    const QByteArray nc = parameters.value("nc");
    bool ncOk = false;
    const quint32 nonceCount = nc.toUInt(&ncOk, 16);
    if (nc.size() != 8 || !ncOk || nonceCount == 0)
        return {Verdict::Rejected, QStringLiteral("nc is not 8 hex digits from 00000001")};
    const QByteArray cnonce = parameters.value("cnonce");
    if (cnonce.isEmpty())
        return {Verdict::Rejected, QStringLiteral("empty cnonce")};

    const QByteArray nonce = parameters.value("nonce");
    // Response per RFC 7616: md5(HA1:nonce:nc:cnonce:auth:HA2) with HA1 = md5(user:realm:password)
    // and HA2 = md5(method:uri); the client's hex is lowered to match md5().
    const QByteArray hashA1 = md5(user + ':' + realm + ':' + password);
    const QByteArray hashA2 = md5(method + ':' + target);
    const QByteArray expected = md5(hashA1 + ':' + nonce + ':' + nc + ':' + cnonce + ":auth:" + hashA2);
    if (parameters.value("response").toLower() != expected)
        return {Verdict::Rejected, QStringLiteral("wrong response hash")};
    // The hash is checked first, so only a client that knows the password learns a nonce is
    // unknown; such a nonce may have been dropped from the 1024 kept.
    if (!lastNonceCount.contains(nonce))
        return {Verdict::Stale, QStringLiteral("unknown nonce")};
    // Each nonce's count must rise: after nc 00000002 is accepted, 00000001 or 00000002 again is
    // rejected as a replay, while 00000005 passes.
    if (nonceCount <= lastNonceCount.value(nonce))
        return {Verdict::Rejected, QStringLiteral("nc %1 used before").arg(QLatin1String(nc))};
    lastNonceCount.insert(nonce, nonceCount);
    return {Verdict::Accepted, QStringLiteral("Digest response verified")};
}

// Basic challenges carry only the realm and keep no state.
QByteArray HttpAuthentication::challenge(bool stale)
{
    if (scheme == Scheme::Basic)
        return QByteArray("Basic realm=\"") + realm + "\"";
    // Each Digest challenge registers a fresh nonce at count 0; past 1024, the oldest is forgotten
    // and later answers that use it get Stale.
    const QByteArray nonce = randomHex(16);
    nonces.append(nonce);
    lastNonceCount.insert(nonce, 0);
    if (nonces.size() > nonceLimit)
        lastNonceCount.remove(nonces.takeFirst());
    QByteArray value = QByteArray("Digest realm=\"") + realm + "\", qop=\"auth\", algorithm=MD5, nonce=\""
        + nonce + "\", opaque=\"" + opaque + "\"";
    // stale=true tells the client its credentials were right and it may retry with the new nonce.
    if (stale)
        value += ", stale=true";
    return value;
}
