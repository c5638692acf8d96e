// SPDX-License-Identifier: MIT
#include "monitorsession.h"

#include "privatedisplaymain.h"

// The folder is declared before the monitor, so it already exists when its path is handed to the
// monitor's constructor.
MonitorSession::MonitorSession()
    : monitor(folder.path(), testDisplay())
{
}

// The checks stop at the first failure, and error names only that one.
bool MonitorSession::start(const QStringList &cameraOptions, int frames)
{
    const QStringList sending{"--fps", "20", "--frames", QString::number(frames)};
    // With frames 100, for example, the camera gets the test's options followed by "--fps 20
    // --frames 100".
    if (!camera.start(frames > 0 ? cameraOptions + sending : cameraOptions))
        error = camera.error();
    else if (!folder.isValid())
        error = folder.errorString();
    else if (!monitor.start() || !monitor.enterAddress(QStringLiteral("127.0.0.1"), camera.port()))
        error = monitor.error();
    return error.isEmpty();
}
