// SPDX-License-Identifier: MIT
#include "onvifrequest.h"

#include <QCryptographicHash>
#include <QStringList>
#include <QXmlStreamReader>

namespace {
// The largest allowed distance, either way, between a digest's Created time and the camera's
// clock.
constexpr int MaxClockSkewSeconds = 60;
}

// path is a stack of the local names of the open elements. The operation is the first element at
// depth three under Body; for example, Envelope/Body/GetProfiles gives "GetProfiles".
OnvifRequest OnvifRequest::read(const QByteArray &body)
{
    OnvifRequest request;
    QXmlStreamReader reader(body);
    QStringList path;
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::StartElement) {
            path.append(reader.name().toString());
            if (path.size() == 3 && path.at(1) == u"Body" && request.operation.isEmpty())
                request.operation = path.last();
            // A UsernameToken at any depth marks the request as signed.
            if (path.last() == u"UsernameToken")
                request.signedRequest = true;
            // A Password whose Type attribute does not end in #PasswordDigest counts as plain
            // text. A request with no Password element keeps the default, digest.
            if (path.last() == u"Password") {
                request.passwordIsDigest =
                    reader.attributes().value(QStringLiteral("Type")).endsWith(u"#PasswordDigest");
            }
            // Elements nested more than 32 deep abandon the parse with an empty request.
            if (path.size() > 32)
                return OnvifRequest();
        } else if (token == QXmlStreamReader::EndElement) {
            path.removeLast();
        } else if (token == QXmlStreamReader::Characters && !path.isEmpty()) {
            const QString &name = path.last();
            const QString text = reader.text().toString().trimmed();
            if (name == u"Username")
                request.user += text;
            else if (name == u"Password")
                request.password += text.toUtf8();
            else if (name == u"Nonce")
                request.nonce += text.toLatin1();
            else if (name == u"Created")
                request.created += text.toLatin1();
            else if (name == u"ProfileToken" || name == u"ConfigurationToken")
                request.profileToken += text;
        }
    }
    // Any XML error yields an empty request, which respond treats as malformed.
    if (reader.hasError())
        return OnvifRequest();
    // The nonce is decoded only once all of its pieces are joined, since base64 pieces decoded one
    // by one need not line up.
    request.nonce = QByteArray::fromBase64(request.nonce);
    return request;
}

QString checkUsernameToken(const OnvifRequest &request, const QString &user, const QString &password,
                           const QDateTime &cameraNow)
{
    if (!request.signedRequest)
        return QStringLiteral("no UsernameToken");
    if (request.user != user)
        return QStringLiteral("unknown user \"%1\"").arg(request.user);
    // A plain-text password is compared byte for byte with the configured one.
    if (!request.passwordIsDigest)
        return request.password == password.toUtf8() ? QString() : QStringLiteral("wrong password");
    const QDateTime created = QDateTime::fromString(QString::fromLatin1(request.created), Qt::ISODateWithMs);
    if (!created.isValid())
        return QStringLiteral("no created time");
    // secsTo is positive when Created lies in the past. For example, a Created 90 s behind the
    // camera's clock gives 90 > 60 and is refused.
    if (qAbs(created.secsTo(cameraNow)) > MaxClockSkewSeconds) {
        return QStringLiteral("created %1, %2 s from the camera's clock")
            .arg(QString::fromLatin1(request.created))
            .arg(created.secsTo(cameraNow));
    }
    // This is the UsernameToken digest: Base64(SHA-1(decoded nonce + Created + password)). Created
    // is used as the raw bytes sent, not in a reformatted form.
    const QByteArray expected = QCryptographicHash::hash(request.nonce + request.created + password.toUtf8(),
                                                         QCryptographicHash::Sha1).toBase64();
    return expected == request.password ? QString() : QStringLiteral("wrong password digest");
}
