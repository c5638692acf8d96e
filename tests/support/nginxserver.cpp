// SPDX-License-Identifier: MIT
#include "nginxserver.h"

#include <QFile>

#include <unistd.h>

#include "closedport.h"
#include "commandrunner.h"

// The steps run in order: password file, a free port, the configuration, access for the workers,
// then nginx itself; the first failure sets lastError and stops.
bool NginxServer::start(quint16 upstreamPort, const QMap<QString, QString> &passwords,
                        const CertificateFiles &certificate)
{
    if (!prefix.isValid()) {
        lastError = QStringLiteral("no temporary folder for nginx");
        return false;
    }
    if (!writePasswordFile(prefix.filePath(QStringLiteral("htpasswd")), passwords))
        return false;
    // A port nothing listens on, written into the listen directive and also given to
    // process.start.
    listeningPort = closedPort();
    // nginx reads this through -c; with -p and its trailing slash, nginx's relative paths start in
    // the same folder.
    const QString configurationPath = prefix.filePath(QStringLiteral("nginx.conf"));
    QFile file(configurationPath);
    if (!file.open(QIODevice::WriteOnly)
        || file.write(configuration(upstreamPort, certificate).toUtf8()) < 0) {
        lastError = QStringLiteral("cannot write ") + configurationPath;
        return false;
    }
    file.close();
    // Workers of a server started as root run as nobody (see configuration()), so they need access
    // to the folder.
    if (!ServerProcess::openToWorkers(prefix.path())) {
        lastError = QStringLiteral("cannot open %1 to nginx's workers").arg(prefix.path());
        return false;
    }
    // -e: not even the start-up errors go to the system's log.
    if (!process.start(QStringLiteral("nginx"),
                       {"-p", prefix.path() + u'/', "-e", prefix.filePath(QStringLiteral("error.log")), "-c",
                        configurationPath, "-g", "daemon off;"},
                       listeningPort)) {
        lastError = process.error();
        return false;
    }
    return true;
}

QList<LoggedRequest> NginxServer::requests() const
{
    // Written by nginx in AccessLog::NginxFormat, the format the configuration names "requests".
    return AccessLog::read(prefix.filePath(QStringLiteral("access.log")));
}

// apr1 hashes, as htpasswd writes them.
bool NginxServer::writePasswordFile(const QString &path, const QMap<QString, QString> &passwords)
{
    QByteArray lines;
    for (auto user = passwords.cbegin(); user != passwords.cend(); ++user) {
        // Each password is hashed by its own openssl run, which prints the hash on one line.
        const CommandResult hashed = runCommand(QStringLiteral("openssl"), {"passwd", "-apr1", user.value()});
        if (!hashed.succeeded()) {
            // The command line holds the password: say only what failed.
            lastError = QStringLiteral("openssl passwd -apr1 failed: ") + QString::fromLocal8Bit(hashed.errorOutput);
            return false;
        }
        // One user:hash line per user, in the QMap's key order; no users gives an empty file.
        lines += user.key().toUtf8() + ':' + hashed.output.trimmed() + '\n';
    }
    QFile file(path);
    // A short write fails the same way as a file that cannot be opened.
    if (!file.open(QIODevice::WriteOnly) || file.write(lines) != lines.size()) {
        lastError = QStringLiteral("cannot write ") + path;
        return false;
    }
    return true;
}

QString NginxServer::configuration(quint16 upstreamPort, const CertificateFiles &certificate) const
{
    const QString folder = prefix.path();
    // Workers of a server started as root run as nobody.
    const QString user = ::geteuid() == 0 ? QStringLiteral("user nobody nogroup;\n") : QString();
    QString listen = QStringLiteral("listen 127.0.0.1:%1").arg(listeningPort);
    QString tls;
    // An empty certificate keeps plain HTTP; otherwise the listen line gains ssl, and the two
    // certificate directives follow it.
    if (!certificate.isEmpty()) {
        listen += QStringLiteral(" ssl");
        tls = QStringLiteral("        ssl_certificate %1;\n        ssl_certificate_key %2;\n")
                  .arg(certificate.certificate, certificate.key);
    }
    // All temporary and log paths lie in the folder. The six-argument arg fills %1 to %6, and the
    // next arg fills %7. proxy_pass with a trailing slash replaces the location prefix with /, and
    // proxy_buffering off passes responses on as they come.
    return user + QStringLiteral(R"(worker_processes 1;
pid %1/nginx.pid;
error_log %1/error.log warn;
events { worker_connections 64; }
http {
    client_body_temp_path %1/body;
    proxy_temp_path %1/proxy;
    fastcgi_temp_path %1/fastcgi;
    uwsgi_temp_path %1/uwsgi;
    scgi_temp_path %1/scgi;
    log_format requests '%2';
    access_log %1/access.log requests;
    server {
        %3;
%4        location %5 {
            auth_basic "%6";
            auth_basic_user_file %1/htpasswd;
            proxy_pass http://127.0.0.1:%7/;
            proxy_buffering off;
        }
    }
}
)")
        .arg(folder, QLatin1String(AccessLog::NginxFormat), listen, tls, QLatin1String(Location),
             QLatin1String(Realm))
        .arg(upstreamPort);
}
