// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

// What a client's SOAP request asks and how it signs it.
struct OnvifRequest
{
    QString operation;    // the local name of the body's first element
    QString profileToken; // of GetStreamUri, GetProfile and the like
    bool signedRequest = false;
    QString user;
    QByteArray password;  // the digest (or the text, by its type)
    bool passwordIsDigest = true;
    QByteArray nonce;     // decoded
    QByteArray created;

    // Nothing (an empty operation) when the XML is malformed.
    static OnvifRequest read(const QByteArray &body);
};

// Checks a UsernameToken against the camera's password and clock; an empty
// string when it holds, else why not (never the password).
QString checkUsernameToken(const OnvifRequest &request, const QString &user, const QString &password,
                           const QDateTime &cameraNow);
