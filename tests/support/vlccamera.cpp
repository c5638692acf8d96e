// SPDX-License-Identifier: MIT
#include "vlccamera.h"

#include <QFile>
#include <QProcessEnvironment>
#include <QStandardPaths>

#include <pwd.h>
#include <unistd.h>

#include "closedport.h"

VlcCamera::VlcCamera()
    : CameraProcess(QStringLiteral("VLC"))
{
}

bool VlcCamera::start(const QString &clip)
{
    // The same port goes into VLC's stream-output chain and to run(), which then waits on it
    // before reporting success.
    const quint16 port = closedPort();
    return run(clip, QStringLiteral("#std{access=http,mux=mpjpeg,dst=127.0.0.1:%1/}").arg(port), port);
}

bool VlcCamera::startRtsp(const QString &clip)
{
    const quint16 port = closedPort();
    return run(clip, QStringLiteral("#rtp{sdp=rtsp://127.0.0.1:%1/stream}").arg(port), port);
}

bool VlcCamera::run(const QString &clip, const QString &streamOutput, quint16 port)
{
    // Each refusal below returns through fail() with its reason, before any process is launched.
    const QString vlc = QStandardPaths::findExecutable(QStringLiteral("cvlc"));
    if (vlc.isEmpty())
        return fail(QStringLiteral("cannot run: cvlc is not installed (scripts/install-deps.sh installs it)"));
    if (!home.isValid())
        return fail(QStringLiteral("cannot run: no home folder: ") + home.errorString());
    const QStringList vlcArguments{QStringLiteral("--quiet"), QStringLiteral("--no-audio"),
                                   QStringLiteral("--loop"), clip, QStringLiteral("--sout"), streamOutput};

    // The temporary folder becomes VLC's HOME and XDG_RUNTIME_DIR is removed, so what VLC keeps
    // per user lands in that folder and not in the test user's.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    process.setProcessEnvironment(environment);
    // Not root: VLC runs directly as the current user.
    if (::geteuid() != 0)
        return launch(vlc, vlcArguments) && waitForPort(port);
    // Under root the temporary home is handed to nobody, and VLC runs as nobody and nogroup
    // through setpriv with supplementary groups cleared; a missing nobody entry or a failed chown
    // stops the start.
    const passwd *nobody = ::getpwnam("nobody");
    if (!nobody
        || ::chown(QFile::encodeName(home.path()).constData(), nobody->pw_uid, nobody->pw_gid) != 0)
        return fail(QStringLiteral("cannot hand a home folder to the user nobody"));
    return launch(QStringLiteral("setpriv"),
                  QStringList{QStringLiteral("--reuid=nobody"), QStringLiteral("--regid=nogroup"),
                              QStringLiteral("--clear-groups"), QStringLiteral("--"), vlc}
                      + vlcArguments)
        && waitForPort(port);
}
