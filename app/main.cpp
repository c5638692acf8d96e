// SPDX-License-Identifier: MIT
#include <QApplication>
#include <QDir>

#include <csignal>

#include "app/framememory.h"
#include "app/terminationsignals.h"
#include "recorder/recovery/backgroundrepair.h"
#include "stream/rtspstream.h"
#include "window/widget.h"

int main(int argc, char *argv[])
{
#ifdef SIGXFSZ
    // Under a file-size limit a recording's writes fail instead of ending the program.
    std::signal(SIGXFSZ, SIG_IGN);
#endif
    keepFreedFrameMemory();
    QApplication app(argc, argv);
    const TerminationSignals endOnSignal;
    // Recordings that an earlier run left unfinished here, while the window is up.
    const BackgroundRepair repair(QDir::current());
    int result = 0;
    {
        Widget window;
        window.setFixedSize(339, 339);
        window.show();
        result = app.exec();
    }
    // An RTSP session ends on its reader's thread: a moment for its goodbye,
    // so that no reader still runs while the process is taken down.
    RtspStream::waitForReaders(std::chrono::milliseconds(500));
    return result;
}
