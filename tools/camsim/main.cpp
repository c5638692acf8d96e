// SPDX-License-Identifier: MIT
#include "cameraserver.h"
#include "commandline.h"
#include "exifframes.h"
#include "folderframes.h"
#include "onvifcamera.h"
#include "testpattern.h"
#include "app/terminationsignals.h"

#include <QGuiApplication>

#include <csignal>
#include <cstdio>
#include <memory>

namespace {

// Every message goes to stderr with the program name in front.
void printError(const QString &message)
{
    std::fprintf(stderr, "camsim: %s\n", qPrintable(message));
}

int runOnvifCamera(const CameraOptions &options)
{
    // Same setup as the MJPEG path in main: a vanished client must not end the process, and
    // endOnSignal lives as long as the event loop runs.
    std::signal(SIGPIPE, SIG_IGN);
    const TerminationSignals endOnSignal;
    OnvifCamera camera(options);
    if (!camera.listen()) {
        printError(QStringLiteral("cannot listen on %1 port %2: %3")
                       .arg(options.listenAddress.toString())
                       .arg(options.port)
                       .arg(camera.errorString()));
        return 1;
    }
    // A discovery failure is printed but not fatal; the camera keeps serving its endpoint.
    if (options.discoveryInterface != QLatin1String("none")) {
        const QString problem = camera.startDiscovery();
        if (!problem.isEmpty())
            printError(QStringLiteral("no answers to discovery probes: %1").arg(problem));
    }
    // Flushed at once so a process reading stdout sees the line before the event loop starts.
    std::printf("camsim listening on %s\n", qPrintable(camera.endpoint()));
    std::fflush(stdout);
    return QCoreApplication::exec();
}

} // namespace

int main(int argc, char *argv[])
{
    // Text in the test picture needs a GUI application, but no display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("camsim"));
    QCoreApplication::setApplicationVersion(QStringLiteral(MONITOR_VERSION));

    // Exit codes: 0 after help or version, 2 for a usage error, 1 when the camera cannot start.
    const CommandLine::Result parsed = CommandLine::parse(QCoreApplication::arguments());
    switch (parsed.outcome) {
    case CommandLine::Outcome::ShowHelp:
        std::fputs(qPrintable(parsed.text), stdout);
        return 0;
    case CommandLine::Outcome::ShowVersion:
        std::printf("camsim %s\n", qPrintable(QCoreApplication::applicationVersion()));
        return 0;
    case CommandLine::Outcome::Error:
        printError(parsed.text);
        std::fputs("Try 'camsim --help' for the options.\n", stderr);
        return 2;
    case CommandLine::Outcome::Run:
        break;
    }
    const CameraOptions &options = parsed.options;
    // The ONVIF camera returns from here, before any frame source is built.
    if (options.onvif)
        return runOnvifCamera(options);

    std::unique_ptr<FrameSource> pictures;
    // Without a folder, a test pattern at the requested size and quality; with one, skipped files
    // are only warnings and a folder with nothing loaded ends the run.
    if (options.folder.isEmpty()) {
        pictures = std::make_unique<TestPattern>(options.size, options.quality);
    } else {
        auto folder = std::make_unique<FolderFrames>(options.folder);
        for (const QString &skipped : folder->skipped())
            printError(QStringLiteral("skipped %1").arg(skipped));
        if (folder->isEmpty()) {
            printError(folder->error());
            return 1;
        }
        pictures = std::move(folder);
    }
    // ExifFrames keeps a reference to pictures; declared after it, it is destroyed first.
    std::unique_ptr<ExifFrames> withExif;
    if (options.exif)
        withExif = std::make_unique<ExifFrames>(*pictures);
    FrameSource &frames = withExif ? static_cast<FrameSource &>(*withExif) : *pictures;
    // Building frame 1 up front shows, before listening, whether pictures can be encoded at all.
    if (frames.frame(1).isEmpty()) {
        printError(QStringLiteral("cannot encode JPEG pictures (is Qt's JPEG image plugin installed?)"));
        return 1;
    }

    // A client that goes away costs its connection, not the camera.
    std::signal(SIGPIPE, SIG_IGN);
    const TerminationSignals endOnSignal;

    // The server gets frames by reference; both frame sources were declared earlier in main and so
    // outlive it.
    CameraServer server(options, frames);
    if (!server.listen()) {
        printError(QStringLiteral("cannot listen on %1 port %2: %3")
                       .arg(options.listenAddress.toString())
                       .arg(options.port)
                       .arg(server.errorString()));
        return 1;
    }
    std::printf("camsim listening on %s\n", qPrintable(server.endpoint()));
    std::fflush(stdout);
    return QCoreApplication::exec();
}
