// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

// What a camera's WS-Discovery and SOAP replies say, read from untrusted
// bytes. Each function takes a whole reply and gives nothing (or an empty
// list) for one that is malformed, too large or too deep.
namespace OnvifReplies {

struct ProbeMatch
{
    QString endpoint; // the device's endpoint reference, e.g. urn:uuid:...
    QString name;     // from the scope onvif://www.onvif.org/name/...
    QString model;    // from the scope onvif://www.onvif.org/hardware/...
    QList<QUrl> deviceAddresses; // XAddrs
};

struct Fault
{
    QString code;   // the innermost subcode's local name, e.g. NotAuthorized
    QString reason; // its text, for people
};

struct Profile
{
    QString token;
    QString name;
    QString encoding;
    QSize resolution; // of its video encoder; invalid when it has none
};

QList<ProbeMatch> probeMatches(const QByteArray &reply);
std::optional<Fault> fault(const QByteArray &reply);
// Whether the reply is a well-formed SOAP envelope with a body.
bool isSoapEnvelope(const QByteArray &reply);
// The UTC time of GetSystemDateAndTime's reply.
std::optional<QDateTime> cameraTime(const QByteArray &reply);
// The media service's address from GetCapabilities' reply, or GetServices'.
QUrl mediaAddressFromCapabilities(const QByteArray &reply);
QUrl mediaAddressFromServices(const QByteArray &reply);
QList<Profile> profiles(const QByteArray &reply);
QUrl streamUri(const QByteArray &reply);

// The profile a small window shows best: the smallest one at least as large
// as wanted in both directions, else the largest. -1 when none has video.
int chooseProfile(const QList<Profile> &profiles, QSize wanted = QSize(320, 240));

} // namespace OnvifReplies
