/*
 * Runs cvlc as a child process that serves a clip in a loop as multipart JPEGs over HTTP on a
 * loopback port, for end-to-end tests to connect to. start picks the port, gives VLC a temporary
 * HOME, and under root hands that folder to nobody and launches VLC through setpriv. It then polls
 * the port until it connects or VLC exits. Any failure leaves a message in lastError, including
 * VLC's merged output, and the destructor kills a VLC still running.
 */
#include "vlccamera.h"

#include <QFile>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTest>

#include <pwd.h>
#include <unistd.h>

#include "closedport.h"

namespace {
constexpr int StartTimeoutMs = 20000;
constexpr int StopTimeoutMs = 10000;

// A real TCP connect waits up to one second, then is aborted so no half-open connection stays on
// VLC's server.
bool acceptsConnections(quint16 port)
{
    QTcpSocket probe;
    probe.connectToHost(QHostAddress::LocalHost, port);
    const bool connected = probe.waitForConnected(1000);
    probe.abort();
    return connected;
}
}

VlcCamera::VlcCamera()
{
    // With stderr merged into stdout, the single readAll in start's failure message gets
    // everything VLC printed.
    process.setProcessChannelMode(QProcess::MergedChannels);
}

VlcCamera::~VlcCamera()
{
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(StopTimeoutMs);
    }
}

bool VlcCamera::start(const QString &clip)
{
    const QString vlc = QStandardPaths::findExecutable(QStringLiteral("cvlc"));
    if (vlc.isEmpty() || !home.isValid()) {
        lastError = QStringLiteral("cvlc is not installed (scripts/install-deps.sh installs it)");
        return false;
    }
    // The port is chosen before launch because the --sout destination names it, and the readiness
    // poll below uses the same value.
    listeningPort = closedPort();
    const QStringList vlcArguments{
        QStringLiteral("--quiet"), QStringLiteral("--no-audio"), QStringLiteral("--loop"), clip,
        QStringLiteral("--sout"),
        QStringLiteral("#std{access=http,mux=mpjpeg,dst=127.0.0.1:%1/}").arg(listeningPort)};

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // What VLC writes under its home folder goes into the temporary one, and the caller's runtime
    // folder is not passed on.
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    process.setProcessEnvironment(environment);
    // VLC refuses to run as root, so the home folder is given to nobody for the unprivileged VLC
    // to use, and setpriv switches the user and group ids and drops supplementary groups before
    // running cvlc.
    if (::geteuid() == 0) {
        const passwd *nobody = ::getpwnam("nobody");
        if (!nobody || ::chown(QFile::encodeName(home.path()).constData(), nobody->pw_uid,
                               nobody->pw_gid) != 0) {
            lastError = QStringLiteral("cannot hand a home folder to the user nobody");
            return false;
        }
        process.start(QStringLiteral("setpriv"),
                      QStringList{QStringLiteral("--reuid=nobody"), QStringLiteral("--regid=nogroup"),
                                  QStringLiteral("--clear-groups"), QStringLiteral("--"), vlc}
                          + vlcArguments);
    } else {
        process.start(vlc, vlcArguments);
    }
    if (!process.waitForStarted(StartTimeoutMs)) {
        lastError = QStringLiteral("VLC did not start: ") + process.errorString();
        return false;
    }
    // VLC gets end-of-file on stdin at once rather than a pipe left open.
    process.closeWriteChannel();
    // The wait also ends when VLC exits, for example on a clip it cannot open, so a failed start
    // does not wait the full StartTimeoutMs.
    const bool ready = QTest::qWaitFor([this] {
        return process.state() == QProcess::NotRunning || acceptsConnections(listeningPort);
    }, StartTimeoutMs);
    // ready can be true because VLC ended, so its state is checked again.
    if (!ready || process.state() == QProcess::NotRunning) {
        lastError = QStringLiteral("VLC did not listen on port %1; it said: %2")
                        .arg(listeningPort)
                        .arg(QString::fromLocal8Bit(process.readAll()));
        return false;
    }
    return true;
}
