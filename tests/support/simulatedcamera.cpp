// SPDX-License-Identifier: MIT
#include "simulatedcamera.h"

#include <QProcessEnvironment>
#include <QRegularExpression>

SimulatedCamera::SimulatedCamera()
    : CameraProcess(QStringLiteral("camsim"))
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    process.setProcessEnvironment(environment);
}

bool SimulatedCamera::start(const QStringList &options, quint16 port)
{
    static const QRegularExpression listening(
        QStringLiteral("^camsim listening on 127\\.0\\.0\\.1:(\\d+)$"));
    return launch(QStringLiteral(CAMSIM_PROGRAM),
                  QStringList{QStringLiteral("--listen"), QStringLiteral("127.0.0.1"), QStringLiteral("--port"),
                              QString::number(port)}
                      + options)
        && waitForPortLine(listening);
}
