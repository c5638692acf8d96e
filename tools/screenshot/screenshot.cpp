// SPDX-License-Identifier: MIT
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>
#include <QtCore/qtestsupport_core.h>

#include <cstdio>
#include <memory>

#include "commandrunner.h"
#include "framemarks.h"
#include "monitorwindow.h"
#include "privatedisplay.h"
#include "simulatedcamera.h"

// The real viewer on a private X server, connected to the simulated camera,
// captured once it shows a stamped picture.
// Usage: monitor_screenshot OUTPUT.png

namespace {

constexpr int PictureTimeoutMs = 20000;

int fail(const QString &what)
{
    std::fprintf(stderr, "screenshot: %s\n", qPrintable(what));
    return 1;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc != 2)
        return fail(QStringLiteral("usage: monitor_screenshot OUTPUT.png"));
    PrivateDisplay display;
    if (!display.start())
        return fail(display.error());
    display.enter();
    QApplication application(argc, argv);
    const QString output = QFileInfo(QString::fromLocal8Bit(argv[1])).absoluteFilePath();

    // The field's own 8080 when it is free, so that the port shows whole.
    auto camera = std::make_unique<SimulatedCamera>();
    if (!camera->start({}, 8080)) {
        camera = std::make_unique<SimulatedCamera>();
        if (!camera->start({}))
            return fail(camera->error());
    }
    QTemporaryDir folder;
    if (!folder.isValid())
        return fail(folder.errorString());
    MonitorWindow monitor(folder.path(), display);
    if (!monitor.start() || !monitor.enterAddress(QStringLiteral("127.0.0.1"), camera->port())
        || !monitor.click(QStringLiteral("connect")) || !monitor.leave())
        return fail(monitor.error());
    const bool stamped = QTest::qWaitFor([&] {
        return countStampPixels(monitor.picture()) >= StampPixelsMinimum;
    }, PictureTimeoutMs);
    if (!stamped)
        return fail(QStringLiteral("no stamped picture appeared; monitor said: ") + monitor.output());

    // 256 colours without dithering: a small file, and crisp captions.
    const QString shot = folder.filePath(QStringLiteral("window.png"));
    if (!monitor.screenshot().save(shot))
        return fail(QStringLiteral("cannot write ") + shot);
    QDir().mkpath(QFileInfo(output).absolutePath());
    const CommandResult palette = runCommand(
        QStringLiteral("ffmpeg"),
        {"-loglevel", "error", "-y", "-i", shot, "-vf",
         "split[shot][copy];[copy]palettegen=stats_mode=single[palette];[shot][palette]paletteuse=dither=none",
         "-frames:v", "1", "-update", "1", output});
    if (!palette.succeeded())
        return fail(palette.describe());
    std::printf("Wrote %s\n", qPrintable(output));
    return 0;
}
