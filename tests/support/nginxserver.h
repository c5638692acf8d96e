// SPDX-License-Identifier: MIT
#pragma once

#include <QList>
#include <QMap>
#include <QString>
#include <QTemporaryDir>

#include "accesslog.h"
#include "serverprocess.h"
#include "testcertificates.h"

// nginx on a free loopback port with a prefix, configuration, pid file and
// logs of its own, in front of an HTTP server on 127.0.0.1: its location
// /camera/ is the upstream's /, behind Basic authentication, proxied
// without buffering. With a certificate it speaks TLS only.
class NginxServer
{
public:
    static constexpr char Location[] = "/camera/";
    static constexpr char Realm[] = "Camera";

    // passwords: user name to password.
    bool start(quint16 upstreamPort, const QMap<QString, QString> &passwords,
               const CertificateFiles &certificate = {});
    quint16 port() const { return listeningPort; }
    QString error() const { return lastError; }

    // The requests logged so far, oldest first.
    QList<LoggedRequest> requests() const;

private:
    bool writePasswordFile(const QString &path, const QMap<QString, QString> &passwords);
    QString configuration(quint16 upstreamPort, const CertificateFiles &certificate) const;

    QTemporaryDir prefix;
    ServerProcess process;
    quint16 listeningPort = 0;
    QString lastError;
};
