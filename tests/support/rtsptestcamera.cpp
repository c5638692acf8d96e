// SPDX-License-Identifier: MIT
#include "rtsptestcamera.h"

#include <QFileInfo>
#include <QRegularExpression>

RtspTestCamera::RtspTestCamera()
    : CameraProcess(QStringLiteral("rtspcam"))
{
}

bool RtspTestCamera::isAvailable()
{
    // Checks the program path given at build time by RTSPCAM_PROGRAM, which is not an executable
    // file when rtspcam was not built.
    return QFileInfo(QStringLiteral(RTSPCAM_PROGRAM)).isExecutable();
}

bool RtspTestCamera::start(const QStringList &arguments)
{
    if (!isAvailable())
        return fail(QStringLiteral("cannot run: rtspcam was not built (GStreamer's RTSP server is missing; "
                                   "scripts/install-deps.sh installs it)"));
    // Succeeds only when both launching and the line "rtspcam listening on port N" succeed. The
    // one capture group carries the port number.
    return launch(QStringLiteral(RTSPCAM_PROGRAM), arguments)
        && waitForPortLine(QRegularExpression(QStringLiteral("^rtspcam listening on port (\\d+)$")));
}

QString RtspTestCamera::url(const QString &path) const
{
    return QStringLiteral("rtsp://127.0.0.1:%1%2").arg(port()).arg(path);
}

int RtspTestCamera::connections()
{
    // Counts each "client connected" line in the output gathered so far, so the count only grows.
    return int(output().count("client connected\n"));
}

QList<QPair<int, qint64>> RtspTestCamera::framesSent()
{
    // MultilineOption lets ^ and $ match at each line. "frame 12 sent 5000" becomes the pair (12,
    // 5000), and the pairs keep the order of the output.
    static const QRegularExpression line(QStringLiteral("^frame (\\d+) sent (\\d+)$"),
                                         QRegularExpression::MultilineOption);
    QList<QPair<int, qint64>> frames;
    auto matches = line.globalMatch(QString::fromLatin1(output()));
    while (matches.hasNext()) {
        const QRegularExpressionMatch match = matches.next();
        frames.append({match.captured(1).toInt(), match.captured(2).toLongLong()});
    }
    return frames;
}
