// SPDX-License-Identifier: MIT
#pragma once

#include "httpauthentication.h"

#include <QByteArray>
#include <QHostAddress>
#include <QSize>
#include <QString>

// What the simulated camera serves, as given on its command line.
struct CameraOptions
{
    // What follows the reply header: pictures, nothing, or endless bytes.
    enum class Payload { Frames, Silent, Endless, Noise };
    // What a request without an HTTP version gets, as strict HTTP servers answer it.
    enum class Versionless { Served, Rejected, Unsupported, HungUp, Reset };
    // How the camera turns clients away while it is down.
    enum class Downtime { Refuse, Close };

    QHostAddress listenAddress{QHostAddress::LocalHost};
    quint16 port = 8080;

    QSize size{320, 240};
    double fps = 20.0;          // 0: as fast as the client reads
    int quality = 80;
    QString folder;             // empty: generated test picture

    quint64 frameLimit = 0;     // per connection, then silence (0: no limit)
    double durationSeconds = 0; // 0: no limit

    bool http = true;           // false: bare JPEGs, no HTTP at all
    Payload payload = Payload::Frames;
    bool exif = false;
    bool burst = false;
    bool cut = false;
    bool garbage = false;
    bool chunked = false;       // to HTTP/1.1 clients
    Versionless versionless = Versionless::Served;
    int errorStatus = 0;        // every request answered with it, then closed (0: none)

    QByteArray streamPath = "/?action=stream";
    HttpAuthentication::Scheme authentication = HttpAuthentication::Scheme::None;
    QString user;
    QString password;
    QByteArray redirectTarget;  // a path, or an absolute URL (empty: no redirect)
    bool redirectBack = false;  // the target redirects back to the stream path
    int redirectStatus = 302;

    quint64 dropAfter = 0;      // frames per connection before it is closed (0: never)
    double downSeconds = 0;     // down after each drop, or from the start without drops
    Downtime downtime = Downtime::Refuse;
    bool continueNumbers = false; // one frame count for all connections

    int burstSize = 10;
    quint64 cutAfter = 5;
    double floodMegabytesPerSecond = 4.0;

    bool verbose = false;       // one line per client event on stderr

    // An ONVIF device in place of the stream (mode onvif).
    bool onvif = false;
    QString onvifName = QStringLiteral("camsim");
    QString onvifModel = QStringLiteral("CamSim-ONVIF");
    QString onvifStreamUri = QStringLiteral("rtsp://127.0.0.1:8554/sub");  // of the sub profile
    QString onvifMainUri = QStringLiteral("rtsp://127.0.0.1:8554/main");
    double clockOffsetSeconds = 0;  // the camera's clock ahead of the real one
    bool brokenXAddrs = false;      // service addresses given as http://0.0.0.0/...
    QString discoveryInterface = QStringLiteral("lo"); // "none": no answers to probes
};
