// SPDX-License-Identifier: MIT
#include "privatedisplaymain.h"

#include <QApplication>
#include <QStandardPaths>

#include <cstdio>

#include "cannotrun.h"
#include "privatedisplay.h"

namespace {

// Set only while runOnPrivateDisplay runs the tests; testDisplay() asserts that it is set.
const PrivateDisplay *runningOn = nullptr;

int cannotRun(const QString &reason)
{
    // Under CI a missing tool or server fails with exit code 1; elsewhere 77 reports the test as
    // skipped.
    if (runningUnderCi()) {
        std::printf("FAILED: cannot run under CI: %s\n", qPrintable(reason));
        return 1;
    }
    std::printf("SKIPPED: %s\n", qPrintable(reason));
    return 77;
}

} // namespace

const PrivateDisplay &testDisplay()
{
    Q_ASSERT(runningOn);
    return *runningOn;
}

int runOnPrivateDisplay(int argc, char *argv[], const std::function<int(int, char **)> &runTests)
{
    // Checked before Xvfb starts, so a missing tool skips the run without starting a server.
    for (const char *tool : {"xdotool", "ffprobe", "ffmpeg"}) {
        if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
            return cannotRun(QStringLiteral("%1 is not installed (scripts/install-deps.sh installs it)").arg(tool));
    }
    PrivateDisplay display;
    if (!display.start())
        return cannotRun(QStringLiteral("no X server could be started: ") + display.error());
    display.enter();
    // Points at a local, so it is cleared once the tests return and before display is destroyed.
    runningOn = &display;
    QApplication application(argc, argv);
    application.setAttribute(Qt::AA_Use96Dpi, true);
    // application is declared after display and so is destroyed first, while the X server is still
    // running.
    const int result = runTests(argc, argv);
    runningOn = nullptr;
    return result;
}
