// SPDX-License-Identifier: MIT
#pragma once

#include <QList>
#include <QMap>
#include <QString>
#include <QTemporaryDir>

#include "accesslog.h"
#include "serverprocess.h"

// Apache httpd on a free loopback port with a configuration, pid file and
// logs of its own, in front of an HTTP server on 127.0.0.1: its location
// /camera/ is the upstream's /, behind Digest authentication (mod_auth_digest,
// an htdigest file), proxied by mod_proxy_http with every packet flushed.
class ApacheServer
{
public:
    static constexpr char Location[] = "/camera/";
    static constexpr char Realm[] = "Camera";

    // passwords: user name to password.
    bool start(quint16 upstreamPort, const QMap<QString, QString> &passwords);
    quint16 port() const { return listeningPort; }
    QString error() const { return lastError; }

    // The requests logged so far, oldest first.
    QList<LoggedRequest> requests() const;

private:
    bool writeFile(const QString &name, const QByteArray &contents);
    QString configuration(quint16 upstreamPort) const;

    QTemporaryDir root;
    ServerProcess process;
    quint16 listeningPort = 0;
    QString lastError;
};
