// SPDX-License-Identifier: MIT
#include "apacheserver.h"

#include <QCryptographicHash>
#include <QFile>

#include <unistd.h>

#include "closedport.h"

namespace {
const QString Modules = QStringLiteral("/usr/lib/apache2/modules");
// Each name becomes a LoadModule line from the Modules folder; for example, proxy_http loads
// /usr/lib/apache2/modules/mod_proxy_http.so.
const QStringList ModulesLoaded{"mpm_event", "authn_core", "authn_file", "authz_core", "authz_user",
                                "auth_digest", "proxy", "proxy_http"};

// A line of an htdigest file: user:realm:MD5(user:realm:password).
QByteArray digestLine(const QString &user, const QString &password)
{
    // The realm is part of both the line and the hashed text, so it must equal the AuthName in
    // configuration, which uses the same Realm constant; user bob gives "bob:Camera:" followed by
    // the hex MD5 of "bob:Camera:" and the password.
    const QByteArray userAndRealm = user.toUtf8() + ':' + ApacheServer::Realm;
    const QByteArray hash = QCryptographicHash::hash(userAndRealm + ':' + password.toUtf8(),
                                                     QCryptographicHash::Md5);
    return userAndRealm + ':' + hash.toHex() + '\n';
}
}

bool ApacheServer::start(quint16 upstreamPort, const QMap<QString, QString> &passwords)
{
    if (!root.isValid()) {
        lastError = QStringLiteral("no temporary folder for Apache httpd");
        return false;
    }
    QByteArray htdigest;
    // QMap iterates in key order, so the file lists users sorted by name.
    for (auto user = passwords.cbegin(); user != passwords.cend(); ++user)
        htdigest += digestLine(user.key(), user.value());
    // The port must be chosen before configuration is built, because its Listen line uses
    // listeningPort.
    listeningPort = closedPort();
    const QString configurationPath = root.filePath(QStringLiteral("httpd.conf"));
    if (!writeFile(QStringLiteral("htdigest"), htdigest)
        || !writeFile(QStringLiteral("httpd.conf"), configuration(upstreamPort).toUtf8()))
        return false;
    // Under root the workers run as nobody and still need to reach the folder's files.
    if (!ServerProcess::openToWorkers(root.path())) {
        lastError = QStringLiteral("cannot open %1 to httpd's workers").arg(root.path());
        return false;
    }
    // -DFOREGROUND keeps httpd itself as the child process instead of letting it detach.
    if (!process.start(QStringLiteral("apache2"), {"-f", configurationPath, "-DFOREGROUND"}, listeningPort)) {
        lastError = process.error();
        return false;
    }
    return true;
}

QList<LoggedRequest> ApacheServer::requests() const
{
    return AccessLog::read(root.filePath(QStringLiteral("access.log")));
}

bool ApacheServer::writeFile(const QString &name, const QByteArray &contents)
{
    QFile file(root.filePath(name));
    // A short write counts as a failure, the same as a failed open.
    if (!file.open(QIODevice::WriteOnly) || file.write(contents) != contents.size()) {
        lastError = QStringLiteral("cannot write ") + file.fileName();
        return false;
    }
    return true;
}

QString ApacheServer::configuration(quint16 upstreamPort) const
{
    const QString folder = root.path();
    // With ServerLimit 1 a single child process, with up to 16 threads, serves every request; %1
    // is the temporary folder, used for every path.
    QString text = QStringLiteral(R"(ServerRoot %1
ServerName 127.0.0.1
Listen 127.0.0.1:%2
PidFile %1/httpd.pid
DefaultRuntimeDir %1
ErrorLog %1/error.log
LogLevel warn
StartServers 1
ServerLimit 1
ThreadsPerChild 16
MaxRequestWorkers 16
MinSpareThreads 1
MaxSpareThreads 16
)")
                       .arg(folder)
                       .arg(listeningPort);
    // Workers of a server started as root run as nobody.
    if (::geteuid() == 0)
        text += QStringLiteral("User nobody\nGroup nogroup\n");
    for (const QString &module : ModulesLoaded)
        text += QStringLiteral("LoadModule %1_module %2/mod_%1.so\n").arg(module, Modules);
    // The nickname "requests" links LogFormat to CustomLog, whose access.log is what requests()
    // parses. ProxyPass with a trailing slash maps /camera/x to the upstream's /x, and
    // flushpackets=on forwards each chunk at once, so a stream of frames is not held back.
    text += QStringLiteral(R"(LogFormat "%1" requests
CustomLog %2/access.log requests
<Location "%3">
    AuthType Digest
    AuthName "%4"
    AuthDigestProvider file
    AuthUserFile %2/htdigest
    Require valid-user
    ProxyPass "http://127.0.0.1:%5/" flushpackets=on
</Location>
)")
                .arg(QLatin1String(AccessLog::ApacheFormat), folder, QLatin1String(Location),
                     QLatin1String(Realm))
                .arg(upstreamPort);
    return text;
}
