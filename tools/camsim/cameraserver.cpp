// SPDX-License-Identifier: MIT
#include "cameraserver.h"

#include "clientsession.h"
#include "peerconnection.h"

#include <algorithm>
#include <climits>
#include <cmath>

// Keeps references to the options and the frame source, so both must outlive the server. The
// authentication is built once here and shared by every session through authentication().
CameraServer::CameraServer(const CameraOptions &options, FrameSource &frames, QObject *parent)
    : QTcpServer(parent),
      options(options),
      frames(frames),
      auth(options.authentication, options.user, options.password)
{
    // Both timers end in comeUp: downTimer once the downtime is over, and relistenTimer 100 ms
    // after a failed attempt to listen again. The precise timer type keeps short downtimes close
    // to the requested length.
    downTimer.setSingleShot(true);
    downTimer.setTimerType(Qt::PreciseTimer);
    relistenTimer.setSingleShot(true);
    relistenTimer.setInterval(100);
    connect(&downTimer, &QTimer::timeout, this, &CameraServer::comeUp);
    connect(&relistenTimer, &QTimer::timeout, this, &CameraServer::comeUp);
}

bool CameraServer::listen()
{
    if (!QTcpServer::listen(options.listenAddress, options.port))
        return false;
    // The bound address and port are kept because goDown may close the server and comeUp must
    // listen on the same ones again. With port 0 the saved value is the port actually chosen, so
    // clients find the camera there after a downtime.
    boundAddress = serverAddress();
    boundPort = serverPort();
    // Without drops to follow, the downtime comes first.
    if (options.downSeconds > 0 && options.dropAfter == 0)
        goDown();
    return true;
}

QString CameraServer::endpoint() const
{
    const QString host = boundAddress.protocol() == QAbstractSocket::IPv6Protocol
        ? QStringLiteral("[%1]").arg(boundAddress.toString())
        : boundAddress.toString();
    return QStringLiteral("%1:%2").arg(host).arg(boundPort);
}

void CameraServer::connectionDropped()
{
    // While already down, the call does nothing, so the downtime keeps its first deadline.
    if (options.downSeconds > 0 && !down)
        goDown();
}

void CameraServer::incomingConnection(qintptr descriptor)
{
    if (!down) {
        // The session makes itself a child of this server and deletes itself once its connection
        // closes, so no pointer is kept here; goDown finds it again through findChildren.
        new ClientSession(int(descriptor), options, frames, *this);
        return;
    }
    // In Close downtime the server keeps listening, so clients are accepted and closed at once
    // with nothing written. The connection deletes itself once it has closed.
    auto *turnedAway = new PeerConnection(int(descriptor), this);
    connect(turnedAway, &PeerConnection::closed, turnedAway, &QObject::deleteLater);
    if (options.verbose) {
        qInfo().noquote() << "camsim:" << turnedAway->peerName() << "connected";
        qInfo().noquote() << "camsim:" << turnedAway->peerName() << "gone at once, camera down";
    }
    turnedAway->closeAfterWriting();
}

// Like a camera that reboots: every client loses its connection, and new
// ones are refused until the downtime is over.
void CameraServer::goDown()
{
    down = true;
    // Rounded up to whole milliseconds and clamped to INT_MAX, because QTimer takes an int: 0.0015
    // s gives 2 ms.
    const double milliseconds = std::ceil(options.downSeconds * 1000.0);
    downTimer.start(int(std::min(milliseconds, double(INT_MAX))));
    const bool refusing = options.downtime == CameraOptions::Downtime::Refuse;
    if (refusing)
        close();
    log(QStringLiteral("down for %1 s, %2").arg(options.downSeconds)
            .arg(refusing ? QStringLiteral("refusing connections")
                          : QStringLiteral("closing connections at once")));
    // Only ClientSession children are found. Turned-away PeerConnections are children too, but
    // they are skipped.
    const QList<ClientSession *> sessions = findChildren<ClientSession *>(Qt::FindDirectChildrenOnly);
    for (ClientSession *session : sessions)
        session->dropConnection(QStringLiteral("camera down"));
}

void CameraServer::comeUp()
{
    // In Refuse downtime the server was closed, so it listens again on the saved address and port.
    // If that fails, it stays down and tries again every 100 ms. In Close downtime it never
    // stopped listening.
    if (!isListening() && !QTcpServer::listen(boundAddress, boundPort)) {
        log(QStringLiteral("cannot listen again on port %1: %2; trying again")
                .arg(boundPort).arg(errorString()));
        relistenTimer.start();
        return;
    }
    down = false;
    log(QStringLiteral("up again"));
}

void CameraServer::log(const QString &message) const
{
    if (options.verbose)
        qInfo().noquote() << "camsim:" << message;
}
