// SPDX-License-Identifier: MIT
#include "simulatedcamera.h"

#include <QProcessEnvironment>
#include <QRegularExpression>

SimulatedCamera::SimulatedCamera()
    : CameraProcess(QStringLiteral("camsim"))
{
    // The offscreen platform lets camsim run with no display at all.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    process.setProcessEnvironment(environment);
}

bool SimulatedCamera::start(const QStringList &options, quint16 port, const QString &address)
{
    const QRegularExpression listening(
        QStringLiteral("^camsim listening on %1:(\\d+)$").arg(QRegularExpression::escape(address)));
    // --listen and --port come before the caller's options, so any options the caller adds follow
    // them.
    return launch(QStringLiteral(CAMSIM_PROGRAM),
                  QStringList{QStringLiteral("--listen"), address, QStringLiteral("--port"),
                              QString::number(port)}
                      + options)
        && waitForPortLine(listening);
}

int countCamsimEvents(const QByteArray &output, const QByteArray &event)
{
    int count = 0;
    // Counts a line only if it starts with "camsim: " and holds the event anywhere after that.
    // "camsim: client connected" counts for " connected".
    for (const QByteArray &line : output.split('\n'))
        count += line.startsWith("camsim: ") && line.contains(event) ? 1 : 0;
    return count;
}
