#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

// VLC's HTTP streaming output on a free loopback port, serving a motion-JPEG
// clip in a loop as multipart JPEGs. VLC refuses to run as root, so under
// root it runs as the user nobody, who must be able to read the clip.
class VlcCamera
{
public:
    VlcCamera();
    ~VlcCamera();

    // Starts it and waits until it accepts connections.
    bool start(const QString &clip);
    quint16 port() const { return listeningPort; }
    QString error() const { return lastError; }

private:
    QProcess process;
    QTemporaryDir home;
    quint16 listeningPort = 0;
    QString lastError;
};
