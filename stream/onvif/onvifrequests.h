// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

// The messages sent to cameras: the WS-Discovery probe and SOAP 1.2
// envelopes, signed with a WS-Security UsernameToken when a user is given.
namespace OnvifRequests {

constexpr quint16 DiscoveryPort = 3702;
inline constexpr char DiscoveryGroup[] = "239.255.255.250";

QByteArray probe(const QString &messageId);

// Base64(SHA-1(nonce + created + password)).
QByteArray passwordDigest(const QByteArray &nonce, const QByteArray &created, const QString &password);

// A UsernameToken header for this user, created at the given time (the
// camera's clock) with a fresh nonce.
QByteArray securityHeader(const QString &user, const QString &password, const QDateTime &created);

// An envelope around the body's XML; the header may be empty.
QByteArray envelope(const QByteArray &header, const QByteArray &body);

QByteArray getSystemDateAndTime();
QByteArray getCapabilities();
QByteArray getServices();
QByteArray getProfiles();
QByteArray getStreamUri(const QString &profileToken);

} // namespace OnvifRequests
