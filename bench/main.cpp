// SPDX-License-Identifier: MIT
#include <QApplication>
#include <QCommandLineParser>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <opencv2/core/version.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <thread>

#include "app/framememory.h"
#include "benchoptions.h"
#include "extractioncost.h"
#include "ffmpegrun.h"
#include "fixtures.h"
#include "privatedisplay.h"
#include "recordingstall.h"
#include "resulttable.h"
#include "rtsprun.h"
#include "rtsptestcamera.h"
#include "stagecost.h"
#include "viewerrun.h"
#include "windowrun.h"

namespace {
// Numbered frames per size; more than are ever in flight between camera and viewer.
constexpr int MarkedFrames = 512;
// The camera's rate for the latency runs and for every real-window and RTSP run.
constexpr double PacedFramesPerSecond = 20.0;
// Below what the viewer keeps up with, so that no backlog builds up in the
// socket and the buffers stay the size of a frame.
constexpr double SoakFramesPerSecond = 200.0;
// The most that resident memory may rise after the first tenth of a soak run, 1 MiB, for the
// memory target to be met.
constexpr qint64 FlatMemoryKiB = 1024;
// A frame through the HTTP client against a frame of the bare request.
constexpr double HttpCostLimit = 1.15;
// How far the URL run's p99 latency may exceed the bare request's for the target to be met.
constexpr double HttpLatencyMarginMs = 2.0;

// frames, stages and the size fields of WindowRow and RtspRow all index this list in this order;
// index 0, 320x240, is the size most runs use.
const QList<QSize> Sizes {QSize(320, 240), QSize(640, 480), QSize(1280, 720)};

QString sizeName(const QSize &size)
{
    return QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
}

QString mebibytes(qint64 kibibytes)
{
    // A negative value prints as "-". For example, 1536 KiB prints as "1.5".
    return kibibytes < 0 ? QStringLiteral("-") : QString::number(double(kibibytes) / 1024.0, 'f', 1);
}

// Returns false after printing why when a value is bad; main then exits with 2.
// QCommandLineParser::process() itself ends the program on --help or an unknown option.
bool parseOptions(const QApplication &application, BenchOptions *options)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Measures the viewer's cost per frame, its frame rate, latency and memory against ffmpeg on the same "
        "stream, and the frame extraction's cost per MiB."));
    parser.addHelpOption();
    const QCommandLineOption frames(QStringLiteral("frames"),
                                    QStringLiteral("Frames per end-to-end run at full speed (default 2000)."),
                                    QStringLiteral("N"));
    const QCommandLineOption soak(QStringLiteral("soak"),
                                  QStringLiteral("Watch memory over 10000 frames, recording off and on."));
    const QCommandLineOption smoke(QStringLiteral("smoke"), QStringLiteral("A run of a few seconds, small counts."));
    const QCommandLineOption window(QStringLiteral("window"),
                                    QStringLiteral("Only the stage costs and the runs in a real window."));
    const QCommandLineOption windowSeconds(QStringLiteral("window-seconds"),
                                           QStringLiteral("Seconds measured per run in a real window (default 10)."),
                                           QStringLiteral("S"));
    const QCommandLineOption disk(QStringLiteral("disk"),
                                  QStringLiteral("Only the stage costs and how long recording holds up the event loop."));
    const QCommandLineOption http(QStringLiteral("http"),
                                  QStringLiteral("Only the bare request against the stream URL through the HTTP "
                                                 "client, 320x240: real window, and full speed."));
    const QCommandLineOption rtsp(QStringLiteral("rtsp"),
                                  QStringLiteral("Only the RTSP camera's H.264 in a real window: the frame shown "
                                                 "against the frame sent, and CPU per frame, beside ffplay's."));
    parser.addOptions({frames, soak, smoke, window, windowSeconds, disk, http, rtsp});
    parser.process(application);

    // --smoke sets the small counts first, so an explicit --frames or --window-seconds given with
    // it still wins.
    if (parser.isSet(smoke)) {
        options->smoke = true;
        options->frames = 40;
        options->pacedFrames = 10;
        options->soakFrames = 40;
        options->repetitions = 3;
        options->batchMilliseconds = 1.0;
        options->windowWarmUpSeconds = 0.5;
        options->windowSeconds = 0.5;
    }
    if (parser.isSet(frames)) {
        bool ok = false;
        const int count = parser.value(frames).toInt(&ok);
        // At least 2, because runFfmpeg needs a frame beyond the first to tell a rate.
        if (!ok || count < 2 || count > 10000000) {
            std::fprintf(stderr, "monitor_bench: --frames needs a whole number from 2 up\n");
            return false;
        }
        options->frames = count;
    }
    // Set in every case, so without --soak the memory run has as many frames as the full-speed
    // run, smoke's 40 included.
    options->soakFrames = parser.isSet(soak) ? 10000 : options->frames;
    options->windowOnly = parser.isSet(window);
    options->diskOnly = parser.isSet(disk);
    options->httpOnly = parser.isSet(http);
    options->rtspOnly = parser.isSet(rtsp);
    if (parser.isSet(windowSeconds)) {
        bool ok = false;
        const double seconds = parser.value(windowSeconds).toDouble(&ok);
        if (!ok || seconds <= 0 || seconds > 3600) {
            std::fprintf(stderr, "monitor_bench: --window-seconds needs a number of seconds\n");
            return false;
        }
        options->windowSeconds = seconds;
    }
    return true;
}

QString machineLine()
{
    QString ffmpeg = QStringLiteral("ffmpeg not found");
    if (ffmpegAvailable()) {
        QProcess version;
        version.start(QStringLiteral("ffmpeg"), {QStringLiteral("-hide_banner"), QStringLiteral("-version")});
        version.waitForFinished(10000);
        // The first three words of ffmpeg's first output line.
        ffmpeg = QString::fromLocal8Bit(version.readAllStandardOutput()).section(u'\n', 0, 0).section(u' ', 0, 2);
    }
    QFile load(QStringLiteral("/proc/loadavg"));
    load.open(QIODevice::ReadOnly);
    return QStringLiteral("Qt %1, OpenCV %2, %3, %4 cores, load average %5")
        .arg(QString::fromLatin1(qVersion()), QStringLiteral(CV_VERSION), ffmpeg)
        .arg(std::thread::hardware_concurrency())
        .arg(QString::fromLatin1(load.readAll()).section(u' ', 0, 2));
}

// One size's full-speed results: the viewer with recording off and on, and ffmpeg on the same
// frames.
struct EndToEnd
{
    QSize size;
    ViewerRunResult off;
    ViewerRunResult on;
    FfmpegResult ffmpeg;
};

// Cells in the order of RunHeadings. ratio is the "x ffmpeg" column, which only the recording-on
// row fills.
QStringList viewerCells(const QString &name, const ViewerRunResult &run, double ratio)
{
    return {name,
            formatNumber(run.framesPerSecond, 0),
            formatNumber(run.cpuMillisecondsPerFrame, 3),
            formatNumber(ratio, 2),
            formatNumber(run.latencyMedian, 2),
            formatNumber(run.latencyP99, 2),
            mebibytes(run.peakResidentKiB),
            mebibytes(run.residentStartKiB),
            mebibytes(run.residentEndKiB)};
}

const QStringList RunHeadings {QStringLiteral("run"), QStringLiteral("fps"), QStringLiteral("CPU ms/frame"),
                               QStringLiteral("x ffmpeg"), QStringLiteral("latency ms median"),
                               QStringLiteral("p99"), QStringLiteral("VmHWM MiB"), QStringLiteral("RSS start"),
                               QStringLiteral("RSS end")};

void print(const ResultTable &table)
{
    std::fputs(qPrintable(table.toText()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

struct WindowRow
{
    size_t size = 0;     // index into Sizes
    bool recording = false;
    bool throughUrl = false;
    QString name;
    WindowRunResult monitor;
    WindowRunResult ffplay;
    double floor = NotMeasured;        // turbojpeg to BGR at full size, CPU ms
    double overFloor = NotMeasured;    // monitor / floor
    double underFfplay = NotMeasured;  // ffplay / monitor
};

QString figure(double value, int decimals)
{
    // A NaN prints as "-" rather than as a number.
    return std::isnan(value) ? QStringLiteral("-") : formatNumber(value, decimals);
}

// The first row for that size, recording and request, or nullptr when that run was not made, as
// with 640x480 under --smoke.
const WindowRow *findRow(const std::vector<WindowRow> &rows, size_t size, bool recording, bool throughUrl)
{
    for (const WindowRow &row : rows) {
        if (row.size == size && row.recording == recording && row.throughUrl == throughUrl)
            return &row;
    }
    return nullptr;
}

// The monitor's CPU per frame through the HTTP client over that of the bare request, 320x240.
double httpOverBare(const std::vector<WindowRow> &rows)
{
    const WindowRow *bare = findRow(rows, 0, false, false);
    const WindowRow *http = findRow(rows, 0, false, true);
    if (!bare || !http)
        return NotMeasured;
    // For example, 0.55 ms through the URL against 0.50 ms bare gives 1.10.
    return http->monitor.cpuMillisecondsPerFrame / bare->monitor.cpuMillisecondsPerFrame;
}

// The X server of the real-window runs; false, with the reason printed, when
// they cannot be made.
bool startDisplay(PrivateDisplay &display, const char *runs)
{
    // Missing tools and an X server that will not start both print a skip line and return false,
    // so the caller produces no rows.
    const QString missing = missingWindowTools();
    if (!missing.isEmpty()) {
        std::printf("%s skipped: %s not found (scripts/install-deps.sh installs them)\n\n", runs,
                    qPrintable(missing));
        return false;
    }
    if (!display.start()) {
        std::printf("%s skipped: no X server could be started (%s)\n\n", runs, qPrintable(display.error()));
        return false;
    }
    return true;
}

// A run in a real window with the camera at 20 fps, as long as the options say.
WindowRunSetup pacedWindowSetup(const BenchOptions &options, const QString &workFolder)
{
    WindowRunSetup setup;
    setup.framesPerSecond = PacedFramesPerSecond;
    setup.warmUpSeconds = options.windowWarmUpSeconds;
    setup.seconds = options.windowSeconds;
    setup.workFolder = workFolder;
    return setup;
}

QString pacedRunsTitle(const QString &what, const BenchOptions &options)
{
    return QStringLiteral("%1, camera at %2 fps, %3 s per run")
        .arg(what)
        .arg(PacedFramesPerSecond)
        .arg(options.windowSeconds);
}

// Each size through the monitor and through ffplay, one after the other,
// in windows on a private X server, with the camera at 20 fps. The smallest
// size also through the stream URL, and with recording on.
std::vector<WindowRow> measureInWindows(const std::vector<std::vector<QByteArray>> &frames,
                                        const std::vector<StageCosts> &stages, const BenchOptions &options,
                                        const QString &workFolder)
{
    std::vector<WindowRow> rows;
    PrivateDisplay display;
    if (!startDisplay(display, "Real window runs"))
        return rows;

    WindowRunSetup setup = pacedWindowSetup(options, workFolder);
    ResultTable table(pacedRunsTitle(QStringLiteral("Real window (xcb on Xvfb)"), options),
                      {QStringLiteral("run"), QStringLiteral("monitor CPU ms/frame"),
                       QStringLiteral("ffplay CPU ms/frame"), QStringLiteral("turbojpeg floor ms"),
                       QStringLiteral("monitor / floor"), QStringLiteral("ffplay / monitor"),
                       QStringLiteral("HTTP client thread ms/frame"),
                      QStringLiteral("monitor faults/frame"), QStringLiteral("monitor PSS MiB"),
                       QStringLiteral("ffplay PSS MiB")});
    std::vector<WindowRow> runs;
    // Only queues the row; the runs are made in the loop further down, in this order.
    const auto addRun = [&runs](size_t size, bool recording, bool throughUrl) {
        WindowRow row;
        row.size = size;
        row.recording = recording;
        row.throughUrl = throughUrl;
        runs.push_back(row);
    };
    addRun(0, false, false);
    addRun(0, false, true);
    // Under --smoke or --http, only the two 320x240 rows, bare and URL, are made.
    if (!options.smoke && !options.httpOnly) {
        for (size_t size = 1; size < frames.size(); ++size)
            addRun(size, false, false);
        addRun(0, true, false);
    }
    // The bare request and the stream URL in turns, bare-URL-URL-bare, so
    // that load from elsewhere that rises or falls meanwhile weighs on both alike.
    WindowRunResult bareRuns[2];
    WindowRunResult urlRuns[2];
    const int rounds = options.smoke ? 1 : 2;
    setup.frames = frames[0];
    for (int round = 0; round < rounds; ++round) {
        // Round 0 runs bare then URL; round 1 runs URL then bare.
        for (const bool throughUrl : {round == 0 ? false : true, round == 0 ? true : false}) {
            setup.throughUrl = throughUrl;
            (throughUrl ? urlRuns : bareRuns)[round] = runMonitorInWindow(display, setup);
        }
    }
    // With one round the single run stands; with two, combinedRuns merges them.
    const auto bothRounds = [rounds](const WindowRunResult (&results)[2]) {
        return rounds == 1 ? results[0] : combinedRuns(results[0], results[1]);
    };
    // Each queued row is copied, filled in and pushed into rows, which is what the caller gets
    // back.
    for (WindowRow row : runs) {
        const size_t index = row.size;
        setup.frames = frames[index];
        setup.recording = row.recording;
        setup.throughUrl = row.throughUrl;
        row.name = sizeName(Sizes[int(index)])
                   + (row.throughUrl ? QStringLiteral(", HTTP client (URL)")
                      : row.recording ? QStringLiteral(", recording on")
                                      : QStringLiteral(", recording off"));
        // The 320x240 rows without recording take the alternating runs made above instead of a new
        // run.
        if (index == 0 && !row.recording)
            row.monitor = bothRounds(row.throughUrl ? urlRuns : bareRuns);
        else
            row.monitor = runMonitorInWindow(display, setup);
        // ffplay's side is the same for either request.
        if (!row.recording && !row.throughUrl)
            row.ffplay = runFfplayInWindow(display, setup);
        // The floor is the stage cost of the same size, so ratios compare like with like.
        row.floor = stages[index].turboFullSize.cpu;
        row.overFloor = row.monitor.cpuMillisecondsPerFrame / row.floor;
        row.underFfplay = row.ffplay.cpuMillisecondsPerFrame / row.monitor.cpuMillisecondsPerFrame;
        table.addRow({row.name, figure(row.monitor.cpuMillisecondsPerFrame, 3),
                      figure(row.ffplay.cpuMillisecondsPerFrame, 3), figure(row.floor, 3),
                      figure(row.overFloor, 2), figure(row.underFfplay, 2),
                      row.throughUrl ? figure(row.monitor.httpClientMillisecondsPerFrame, 3) : QStringLiteral("-"),
                      figure(row.monitor.pageFaultsPerFrame, 1), mebibytes(row.monitor.pssKiB),
                      mebibytes(row.ffplay.pssKiB)});
        for (const QString &problem : {row.monitor.problem, row.ffplay.problem}) {
            if (!problem.isEmpty())
                table.addNote(row.name + QStringLiteral(": ") + problem);
        }
        rows.push_back(row);
    }
    table.addNote(QStringLiteral("CPU: every thread of the program, per frame the camera sent, after a %1 s warm-up. "
                                 "ffplay: ffplay -an -f mpjpeg URL, SDL on X11.")
                      .arg(options.windowWarmUpSeconds));
    table.addNote(QStringLiteral("Floor: libjpeg-turbo decoding the same frame to BGR at full size, in this process."));
    table.addNote(QStringLiteral("HTTP client (URL): http://127.0.0.1:PORT/?action=stream in the address field "
                                 "instead of 127.0.0.1 and the port; monitor CPU per frame %1x that of the bare "
                                 "request. %2")
                      .arg(figure(httpOverBare(rows), 2),
                           rounds == 1 ? QStringLiteral("One run each.")
                                       : QStringLiteral("Both over two runs, in turns: bare, URL, URL, bare.")));
    print(table);
    return rows;
}

// How long recording holds up the event loop at 20 fps, on a quiet and on a busy disk.
void printRecordingStall(const QByteArray &jpeg, const QString &workFolder, const BenchOptions &options)
{
    // Each of the two disk runs lasts 2 s under --smoke, 20 s otherwise.
    const double seconds = options.smoke ? 2.0 : 20.0;
    ResultTable table(QStringLiteral("Recording to the disk at 20 fps, 320x240, %1 s per run: event loop held by "
                                     "record(), ms")
                          .arg(seconds),
                      {QStringLiteral("disk"), QStringLiteral("frames"), QStringLiteral("median"),
                       QStringLiteral("p99"), QStringLiteral("worst"), QStringLiteral("hourly cut"),
                       QStringLiteral("fdatasync of 1 s median"), QStringLiteral("worst")});
    QString fileSystem;
    // Quiet disk first, then busy. Both write into the same folder, so the last run's file system
    // stands for both.
    for (const bool busy : {false, true}) {
        const RecordingStall stall = measureRecordingStall(jpeg, workFolder, seconds, busy);
        const QString name = busy ? QStringLiteral("busy: another writer, 1 MiB blocks")
                                  : QStringLiteral("quiet");
        table.addRow({name, QString::number(stall.frames), formatNumber(stall.medianMs, 2),
                      formatNumber(stall.p99Ms, 2), formatNumber(stall.worstMs, 2), formatNumber(stall.cutMs, 2),
                      formatNumber(stall.syncMedianMs, 2), formatNumber(stall.syncWorstMs, 2)});
        if (!stall.problem.isEmpty())
            table.addNote(name + QStringLiteral(": ") + stall.problem);
        fileSystem = stall.fileSystem;
    }
    table.addNote(QStringLiteral("The recorder syncs the open part every second from its own thread; the last "
                                 "two columns are what such a sync would hold up the event loop for, were it "
                                 "made there. Folder: %1.").arg(fileSystem));
    print(table);
}

// Under CI, which installs Xvfb, xdotool and ffplay, runs that could not be
// made are a failure; elsewhere the message of the skip stands.
bool windowRunsMissing(const std::vector<WindowRow> &window)
{
    // Only when CI is exactly "true"; any other value or none keeps skips from failing.
    if (qEnvironmentVariable("CI") != QLatin1String("true"))
        return false;
    // Also missing when there are no rows, no 320x240 URL row, or any monitor or ffplay run that
    // reported a problem.
    bool missing = window.empty() || !findRow(window, 0, false, true);
    for (const WindowRow &row : window)
        missing = missing || !row.monitor.problem.isEmpty() || !row.ffplay.problem.isEmpty();
    if (missing)
        std::fprintf(stderr, "monitor_bench: under CI every real-window run must run\n");
    return missing;
}

QString verdict(bool met)
{
    return met ? QStringLiteral("met") : QStringLiteral("NOT met");
}

void printWindowTargets(const std::vector<WindowRow> &window)
{
    // Reads one field, chosen by a pointer to member, from the bare recording-off row of that
    // size. It gives NotMeasured when that row was not run.
    const auto windowFigure = [&window](size_t size, double WindowRow::*figure) {
        const WindowRow *row = findRow(window, size, false, false);
        return row ? row->*figure : NotMeasured;
    };
    const double httpRatio = httpOverBare(window);
    std::printf("Targets in a real window (20 fps) and at full speed:\n");
    std::printf("  320x240: <= 3x the turbojpeg floor: %sx; >= 4x cheaper than ffplay: %sx\n",
                qPrintable(figure(windowFigure(0, &WindowRow::overFloor), 2)),
                qPrintable(figure(windowFigure(0, &WindowRow::underFfplay), 2)));
    // The 640x480 line appears only when that size was run in a window.
    if (findRow(window, 1, false, false))
        std::printf("  640x480: >= 8x cheaper than ffplay: %sx\n",
                    qPrintable(figure(windowFigure(1, &WindowRow::underFfplay), 2)));
    // A NaN ratio compares false, so an unmeasured run reads "NOT met".
    std::printf("  320x240, HTTP client (URL) <= %.2fx the bare request's CPU per frame: %sx  %s\n", HttpCostLimit,
                qPrintable(figure(httpRatio, 2)), qPrintable(verdict(httpRatio <= HttpCostLimit)));
}

// The stream URL against the bare request at full speed, recording off.
void printHttpLatencyTarget(const ViewerRunResult &bare, const ViewerRunResult &http)
{
    // The difference in milliseconds of the two p99s. For example, 6.1 against 4.5 is 1.6, within
    // 2 ms.
    const double margin = http.latencyP99 - bare.latencyP99;
    std::printf("  camera at full speed, recording off, HTTP client (URL) p99 latency within %.0f ms of the bare "
                "request: %s ms against %s ms (median %s against %s)  %s\n",
                HttpLatencyMarginMs, qPrintable(formatNumber(http.latencyP99, 2)),
                qPrintable(formatNumber(bare.latencyP99, 2)), qPrintable(formatNumber(http.latencyMedian, 2)),
                qPrintable(formatNumber(bare.latencyMedian, 2)), qPrintable(verdict(margin <= HttpLatencyMarginMs)));
}

const QString UrlViewerRun = QStringLiteral(" viewer, HTTP client (URL), recording off");

ViewerRunResult runAtFullSpeed(const std::vector<QByteArray> &frames, bool recording, bool throughUrl,
                               const BenchOptions &options, const QString &workFolder)
{
    ViewerRunSetup setup;
    setup.frames = frames;
    setup.count = options.frames;
    setup.recording = recording;
    setup.throughUrl = throughUrl;
    setup.workFolder = workFolder;
    // 30 s plus 50 ms per frame. For example, 2000 frames allow 130 000 ms.
    setup.timeoutMilliseconds = 30000 + options.frames * 50;
    return runViewer(setup);
}

struct BareAndUrl
{
    ViewerRunResult bare;
    ViewerRunResult url;
};

// The bare request and the stream URL at full speed, recording off, in turns:
// bare, URL, URL, bare (one each with --smoke). The first bare run may have
// been made already.
BareAndUrl runBareAndUrlAtFullSpeed(const std::vector<QByteArray> &frames, const ViewerRunResult *firstBare,
                                    const BenchOptions &options, const QString &workFolder)
{
    const auto run = [&](bool throughUrl) { return runAtFullSpeed(frames, false, throughUrl, options, workFolder); };
    BareAndUrl results;
    // main passes the 320x240 recording-off run already made for its table as the first bare run;
    // --http passes nullptr, so one is made here.
    results.bare = firstBare ? *firstBare : run(false);
    results.url = run(true);
    // URL, URL and then bare, so together with the first bare run the order is bare, URL, URL,
    // bare.
    if (!options.smoke) {
        results.url = combinedRuns(results.url, run(true));
        results.bare = combinedRuns(results.bare, run(false));
    }
    return results;
}

QString turnsNote(const BenchOptions &options)
{
    return options.smoke ? QStringLiteral("one run each")
                         : QStringLiteral("two runs each, in turns: bare, URL, URL, bare");
}

// --http: the bare request against the stream URL through the HTTP client,
// 320x240, in a real window at 20 fps and offscreen at full speed.
int measureHttpClient(const std::vector<std::vector<QByteArray>> &frames, const std::vector<StageCosts> &stages,
                      const BenchOptions &options, const QString &workFolder)
{
    const std::vector<WindowRow> window = measureInWindows(frames, stages, options, workFolder);
    ResultTable table(QStringLiteral("End to end, camera on 127.0.0.1 as fast as it can, %1 frames").arg(options.frames),
                      RunHeadings);
    const QString name = sizeName(Sizes[0]);
    const BareAndUrl runs = runBareAndUrlAtFullSpeed(frames[0], nullptr, options, workFolder);
    table.addRow(viewerCells(name + QStringLiteral(" viewer, recording off"), runs.bare, NotMeasured));
    table.addRow(viewerCells(name + UrlViewerRun, runs.url, NotMeasured));
    for (const QString &problem : {runs.bare.problem, runs.url.problem}) {
        if (!problem.isEmpty())
            table.addNote(problem);
    }
    table.addNote(QStringLiteral("Latency: from the camera's write of a frame's last byte to setPixmap of that "
                                 "frame; %1.").arg(turnsNote(options)));
    print(table);
    printWindowTargets(window);
    printHttpLatencyTarget(runs.bare, runs.url);
    // Exits 1 when, under CI, a window run could not be made, or when either full-speed run did
    // not show every frame.
    return windowRunsMissing(window) || !runs.bare.complete || !runs.url.complete ? 1 : 0;
}

struct RtspRow
{
    size_t size = 0;  // index into Sizes
    RtspRunResult monitor;
    RtspRunResult ffplay;
    double mjpegMonitor = NotMeasured;  // the monitor's CPU ms per frame from a multipart JPEG camera
};

// The ffplay command shown in the RTSP tables and notes.
const QString FfplayRtsp = QStringLiteral("ffplay -fflags nobuffer -flags low_delay -rtsp_transport tcp");
// How far the frame shown may lag behind the frame the camera sent, p99.
constexpr double RtspFramesBehindLimit = 2.0;

// The RTSP test camera's H.264 at 20 fps, through the monitor and through
// ffplay in windows on a private X server: the frame shown against the frame
// sent, from screenshots, at 320x240; CPU per frame at 320x240 and 1280x720
// beside the monitor's on a multipart JPEG camera of the same size, taken
// from the real-window rows or measured here. True when, under CI, a run
// could not be made.
bool measureRtspInWindows(const std::vector<std::vector<QByteArray>> &frames, const std::vector<WindowRow> &mjpeg,
                          const BenchOptions &options, const QString &workFolder)
{
    const bool underCi = qEnvironmentVariable("CI") == QLatin1String("true");
    if (!RtspTestCamera::isAvailable()) {
        std::printf("RTSP runs skipped: rtspcam was not built (GStreamer's RTSP server is missing; "
                    "scripts/install-deps.sh installs it)\n\n");
        // A missing test camera is a failure only under CI; elsewhere the skip line stands.
        return underCi;
    }
    PrivateDisplay display;
    if (!startDisplay(display, "RTSP runs"))
        return underCi;
    RtspRunSetup setup;
    setup.paced = pacedWindowSetup(options, workFolder);
    QStringList problems;
    const auto noteProblems = [&problems](const QString &name, const RtspRunResult &run) {
        if (!run.window.problem.isEmpty())
            problems << name + QStringLiteral(": ") + run.window.problem;
    };

    // The latency runs first, with screenshots all through.
    setup.watchLatency = true;
    RtspRow latency;
    latency.monitor = runMonitorOnRtsp(display, setup);
    // The monitor and ffplay run one after the other on the same display, with the same setup.
    latency.ffplay = runFfplayOnRtsp(display, setup);
    noteProblems(QStringLiteral("monitor"), latency.monitor);
    noteProblems(QStringLiteral("ffplay"), latency.ffplay);
    {
        ResultTable table(QStringLiteral("RTSP, H.264 320x240 at %1 fps on 127.0.0.1: frame shown against frame "
                                         "sent, screenshots of the real window for %2 s")
                              .arg(PacedFramesPerSecond)
                              .arg(options.windowSeconds),
                          {QStringLiteral("program"), QStringLiteral("frames behind median"), QStringLiteral("p99"),
                           QStringLiteral("ms behind median"), QStringLiteral("p99"), QStringLiteral("frames shown"),
                           QStringLiteral("screenshots read"), QStringLiteral("ms between screenshots")});
        const auto addRow = [&table](const QString &name, const ShownLatency &shown) {
            table.addRow({name, figure(shown.framesBehindMedian, 1), figure(shown.framesBehindP99, 0),
                          figure(shown.millisecondsMedian, 0), figure(shown.millisecondsP99, 0),
                          QString::number(shown.framesSeen),
                          QStringLiteral("%1 of %2").arg(shown.readable).arg(shown.screenshots),
                          figure(shown.screenshotIntervalMs, 1)});
        };
        addRow(QStringLiteral("monitor"), latency.monitor.latency);
        addRow(FfplayRtsp, latency.ffplay.latency);
        table.addNote(QStringLiteral("Frames behind: at each screenshot, the newest frame the camera had sent "
                                     "(rtspcam --log-frames, before encoding) less the frame number read from "
                                     "the picture. ms behind: from the camera's send of a frame to the first "
                                     "screenshot that shows it."));
        print(table);
    }

    // CPU per frame without screenshots; with --smoke the latency runs' figures, 320x240 only.
    setup.watchLatency = false;
    std::vector<RtspRow> rows;
    // 320x240 and 1280x720, the first and last of Sizes.
    for (const size_t size : {size_t(0), size_t(2)}) {
        if (options.smoke && size != 0)
            continue;
        RtspRow row;
        row.size = size;
        setup.size = Sizes[int(size)];
        // Under --smoke, the latency runs' figures stand in for separate CPU runs.
        row.monitor = options.smoke ? latency.monitor : runMonitorOnRtsp(display, setup);
        row.ffplay = options.smoke ? latency.ffplay : runFfplayOnRtsp(display, setup);
        // The multipart JPEG figure comes from the real-window rows when that size was run there.
        // Under --rtsp those rows are empty, so a paced run is made here.
        if (const WindowRow *mjpegRow = findRow(mjpeg, size, false, false)) {
            row.mjpegMonitor = mjpegRow->monitor.cpuMillisecondsPerFrame;
        } else {
            WindowRunSetup mjpegSetup = pacedWindowSetup(options, workFolder);
            mjpegSetup.frames = frames[size];
            const WindowRunResult run = runMonitorInWindow(display, mjpegSetup);
            row.mjpegMonitor = run.cpuMillisecondsPerFrame;
            if (!run.problem.isEmpty())
                problems << sizeName(setup.size) + QStringLiteral(" monitor, MJPEG camera: ") + run.problem;
        }
        // Under --smoke, these runs are the latency runs, whose problems are already noted.
        if (!options.smoke) {
            noteProblems(sizeName(setup.size) + QStringLiteral(" monitor"), row.monitor);
            noteProblems(sizeName(setup.size) + QStringLiteral(" ffplay"), row.ffplay);
        }
        rows.push_back(row);
    }
    {
        ResultTable table(pacedRunsTitle(QStringLiteral("RTSP, H.264 in a real window (xcb on Xvfb)"), options),
                          {QStringLiteral("run"), QStringLiteral("monitor CPU ms/frame"),
                           QStringLiteral("ffplay CPU ms/frame"), QStringLiteral("ffplay / monitor"),
                           QStringLiteral("monitor, MJPEG camera ms/frame"), QStringLiteral("monitor PSS MiB"),
                           QStringLiteral("ffplay PSS MiB")});
        for (const RtspRow &row : rows) {
            const double monitorCpu = row.monitor.window.cpuMillisecondsPerFrame;
            const double ffplayCpu = row.ffplay.window.cpuMillisecondsPerFrame;
            // Rows beyond 320x240 are labelled with ffplay's -x 320 -y 240, its window size.
            table.addRow({sizeName(Sizes[int(row.size)]) + (row.size == 0 ? QString()
                                                                            : QStringLiteral(", ffplay -x 320 -y 240")),
                          figure(monitorCpu, 3), figure(ffplayCpu, 3), figure(ffplayCpu / monitorCpu, 2),
                          figure(row.mjpegMonitor, 3), mebibytes(row.monitor.window.pssKiB),
                          mebibytes(row.ffplay.window.pssKiB)});
        }
        table.addNote(QStringLiteral("CPU: every thread of the program, per frame the camera sent, after a %1 s "
                                     "warm-up%2. ffplay: %3 URL. MJPEG camera: the real-window run on the "
                                     "multipart JPEG camera of the same size.")
                          .arg(options.windowWarmUpSeconds)
                          .arg(options.smoke ? QStringLiteral(", from the runs with screenshots") : QString(),
                               FfplayRtsp));
        for (const QString &problem : problems)
            table.addNote(problem);
        print(table);
    }

    // Targets compare p99 frames behind. The monitor must be within the limit and no further
    // behind than ffplay.
    const double behind = latency.monitor.latency.framesBehindP99;
    const double ffplayBehind = latency.ffplay.latency.framesBehindP99;
    std::printf("Targets on the RTSP camera (H.264, 20 fps, real window):\n");
    std::printf("  320x240 frame shown p99 <= %.0f frames behind the camera's: %s (%s ms)  %s; "
                "no more than ffplay's %s (%s ms)  %s\n",
                RtspFramesBehindLimit, qPrintable(figure(behind, 0)),
                qPrintable(figure(latency.monitor.latency.millisecondsP99, 0)),
                qPrintable(verdict(behind <= RtspFramesBehindLimit)), qPrintable(figure(ffplayBehind, 0)),
                qPrintable(figure(latency.ffplay.latency.millisecondsP99, 0)),
                qPrintable(verdict(behind <= ffplayBehind)));
    for (const RtspRow &row : rows) {
        const double monitorCpu = row.monitor.window.cpuMillisecondsPerFrame;
        const double ffplayCpu = row.ffplay.window.cpuMillisecondsPerFrame;
        std::printf("  %s CPU per frame below ffplay's: %s ms against %s ms  %s\n",
                    qPrintable(sizeName(Sizes[int(row.size)])), qPrintable(figure(monitorCpu, 3)),
                    qPrintable(figure(ffplayCpu, 3)), qPrintable(verdict(monitorCpu < ffplayCpu)));
    }
    std::printf("\n");
    std::fflush(stdout);
    if (underCi && !problems.isEmpty())
        std::fprintf(stderr, "monitor_bench: under CI every RTSP run must run\n");
    // Problems from any run fail only under CI.
    return underCi && !problems.isEmpty();
}

// How far resident memory rose above its level after the first tenth of the frames.
qint64 memoryGrowthKiB(const ViewerRunResult &run)
{
    // The first sample is taken after the first tenth of the frames. Growth is the highest later
    // sample less that one. For example, 40 000, 40 500 and 40 200 KiB give 500 KiB; fewer than
    // two samples give 0.
    const std::vector<qint64> &samples = run.residentSamplesKiB;
    if (samples.size() < 2)
        return 0;
    return *std::max_element(samples.begin() + 1, samples.end()) - samples.front();
}
}

int main(int argc, char *argv[])
{
    // Offscreen unless the caller chose a platform, so the in-process runs need no display. The
    // real-window runs start their own X server.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The windows' discovery probes, in this process and in the programs it
    // starts, stay on loopback.
    if (!qEnvironmentVariableIsSet("MONITOR_DISCOVERY_INTERFACES"))
        qputenv("MONITOR_DISCOVERY_INTERFACES", "lo");
    // The in-process viewer runs as the program does.
    keepFreedFrameMemory();
    // Free memory is kept before the QApplication is created, as the program does before its first
    // frame.
    QApplication application(argc, argv);
    BenchOptions options;
    // Exit status 2 for bad options, 1 for failed runs or no temporary folder.
    if (!parseOptions(application, &options))
        return 2;
    // Every run's files go here. QTemporaryDir removes the folder when main returns.
    QTemporaryDir workFolder;
    if (!workFolder.isValid()) {
        std::fprintf(stderr, "monitor_bench: no temporary folder\n");
        return 1;
    }
    std::printf("monitor_bench%s: %s\n\n", options.smoke ? " --smoke" : "", qPrintable(machineLine()));
    std::fflush(stdout);

    // At most MarkedFrames distinct frames, fewer when no run needs that many. Under --smoke, the
    // largest of 40, 10 and 40 is 40. A 10000-frame soak gets 512.
    const int distinctFrames = std::min(MarkedFrames, std::max({options.frames, options.pacedFrames, options.soakFrames}));
    std::vector<std::vector<QByteArray>> frames;
    for (const QSize &size : Sizes)
        frames.push_back(markedJpegFrames(size, distinctFrames));

    // rtsp-only passes no window rows, so the multipart JPEG figures are measured inside.
    if (options.rtspOnly)
        return measureRtspInWindows(frames, {}, options, workFolder.path()) ? 1 : 0;

    // 1. Cost per frame of each stage.
    std::vector<StageCosts> stages;
    if (options.httpOnly) {
        // Only the floor of the smallest size is needed.
        stages.push_back(measureStageCosts(frames[0].front(), workFolder.path(), options));
        return measureHttpClient(frames, stages, options, workFolder.path());
    }
    for (size_t i = 0; i < frames.size(); ++i)
        stages.push_back(measureStageCosts(frames[i].front(), workFolder.path(), options));
    {
        QStringList headings {QStringLiteral("stage, median ms per frame: wall (CPU)")};
        for (const QSize &size : Sizes)
            headings << sizeName(size);
        ResultTable table(QStringLiteral("Cost per frame (median of %1 timed batches)").arg(options.repetitions),
                          headings);
        // One row of the table, one cell per size, each made by cell from that size's StageCosts.
        const auto row = [&](const QString &name, const std::function<QString(const StageCosts &)> &cell) {
            QStringList cells {name};
            for (const StageCosts &costs : stages)
                cells << cell(costs);
            table.addRow(cells);
        };
        // Turns a CallCost field into a cell of the form "wall (CPU)", both in milliseconds.
        const auto milliseconds = [](CallCost StageCosts::*field) {
            return [field](const StageCosts &costs) {
                const CallCost &cost = costs.*field;
                return QStringLiteral("%1 (%2)").arg(formatNumber(cost.wall, 3), formatNumber(cost.cpu, 3));
            };
        };
        row(QStringLiteral("JPEG KB (quality 85)"),
            [](const StageCosts &costs) { return formatNumber(double(costs.jpegBytes) / 1000.0, 1); });
        row(QStringLiteral("decoded at"), [](const StageCosts &costs) { return sizeName(costs.shownSize); });
        row(QStringLiteral("turbojpeg to BGR, full size (floor)"), milliseconds(&StageCosts::turboFullSize));
        row(QStringLiteral("turbojpeg to BGR, decoded size (floor)"), milliseconds(&StageCosts::turboShownSize));
        row(QStringLiteral("decode (decodeFrame)"), milliseconds(&StageCosts::decode));
        row(QStringLiteral("copy into raster (QImageToIplImage)"), milliseconds(&StageCosts::copy));
        // For example, a copy of 0.30 ms against a 2.00 ms decode prints 15%.
        row(QStringLiteral("  copy / decode"), [](const StageCosts &costs) {
            return QStringLiteral("%1%").arg(formatNumber(100.0 * costs.copy.wall / costs.decode.wall, 0));
        });
        row(QStringLiteral("stamp (stampTime)"), milliseconds(&StageCosts::stamp));
        row(QStringLiteral("convert + pixmap + setPixmap"), milliseconds(&StageCosts::show));
        row(QStringLiteral("record (recordFrame)"), milliseconds(&StageCosts::record));
        row(QStringLiteral("pipeline, recording off (process)"), milliseconds(&StageCosts::pipeline));
        row(QStringLiteral("pipeline, recording on (process)"), milliseconds(&StageCosts::pipelineRecording));
        row(QStringLiteral("what if: turbojpeg into raster, stamp, show"), milliseconds(&StageCosts::turboPipeline));
        table.addNote(QStringLiteral("Frames too big for the display buffer are decoded scaled down in the DCT."));
        print(table);
    }

    if (options.diskOnly) {
        printRecordingStall(frames[0].front(), workFolder.path(), options);
        return 0;
    }
    if (options.windowOnly) {
        const std::vector<WindowRow> window = measureInWindows(frames, stages, options, workFolder.path());
        printWindowTargets(window);
        return windowRunsMissing(window) ? 1 : 0;
    }

    // 2. End to end, against ffmpeg on the same stream.
    bool failed = false;
    // A run that did not show every frame marks the whole benchmark failed; its figures are still
    // printed.
    const auto fastRun = [&](size_t index, bool recording) {
        const ViewerRunResult result = runAtFullSpeed(frames[index], recording, false, options, workFolder.path());
        failed = failed || !result.complete;
        return result;
    };
    std::vector<EndToEnd> endToEnd;
    BareAndUrl fullSpeedHttp;
    {
        ResultTable table(QStringLiteral("End to end, camera on 127.0.0.1 as fast as it can, %1 frames").arg(options.frames),
                          RunHeadings);
        const bool haveFfmpeg = ffmpegAvailable();
        for (size_t i = 0; i < frames.size(); ++i) {
            EndToEnd run;
            run.size = Sizes[int(i)];
            run.off = fastRun(i, false);
            run.on = fastRun(i, true);
            if (haveFfmpeg)
                run.ffmpeg = runFfmpeg(frames[i], options.frames, workFolder.path());
            else
                run.ffmpeg.problem = QStringLiteral("ffmpeg not found");
            const QString name = sizeName(run.size);
            table.addRow(viewerCells(name + QStringLiteral(" viewer, recording off"), run.off, NotMeasured));
            // The recording-on fps over ffmpeg's fps; NaN when ffmpeg was not run.
            table.addRow(viewerCells(name + QStringLiteral(" viewer, recording on"), run.on,
                                     run.on.framesPerSecond / run.ffmpeg.framesPerSecond));
            // ffmpeg's row fills only the name, fps and CPU columns.
            table.addRow({name + QStringLiteral(" ffmpeg -threads 1 -f null"),
                          formatNumber(run.ffmpeg.framesPerSecond, 0),
                          formatNumber(run.ffmpeg.cpuMillisecondsPerFrame, 3)});
            for (const QString &problem : {run.off.problem, run.on.problem, run.ffmpeg.problem}) {
                if (!problem.isEmpty())
                    table.addNote(name + QStringLiteral(": ") + problem);
            }
            // 320x240 alone also gets the URL runs, with this size's recording-off run as the
            // first bare run.
            if (i == 0) {
                fullSpeedHttp = runBareAndUrlAtFullSpeed(frames[i], &run.off, options, workFolder.path());
                failed = failed || !fullSpeedHttp.bare.complete || !fullSpeedHttp.url.complete;
                table.addRow(viewerCells(name + UrlViewerRun, fullSpeedHttp.url, NotMeasured));
                if (!fullSpeedHttp.url.problem.isEmpty())
                    table.addNote(name + UrlViewerRun + QStringLiteral(": ") + fullSpeedHttp.url.problem);
            }
            endToEnd.push_back(run);
        }
        table.addNote(QStringLiteral("HTTP client (URL): http://127.0.0.1:PORT/?action=stream in the address field, "
                                     "fetched by Qt's HTTP client instead of the bare request on the window's "
                                     "socket; %1, the bare request's %2 ms median, %3 ms p99 over its two.")
                          .arg(turnsNote(options), formatNumber(fullSpeedHttp.bare.latencyMedian, 2),
                               formatNumber(fullSpeedHttp.bare.latencyP99, 2)));
        table.addNote(QStringLiteral("fps and CPU count the frames received after the first shown; ffmpeg's are the "
                                     "difference of a 1-frame and a full run."));
        table.addNote(QStringLiteral("Recording off, only the newest image of each delivery is decoded and shown, so "
                                     "its fps is not a decode rate. CPU is the viewer's process time less the camera "
                                     "thread's."));
        table.addNote(QStringLiteral("Latency: from the camera's write of a frame's last byte to setPixmap of that "
                                     "frame, told by the number drawn into it."));
        print(table);
    }

    std::vector<std::pair<QString, ViewerRunResult>> paced;
    {
        ResultTable table(QStringLiteral("Latency, camera at %1 fps, %2 frames").arg(PacedFramesPerSecond).arg(options.pacedFrames),
                          RunHeadings);
        // 320x240 with recording off and on, then 640x480 off. paced[0], 320x240 off, is the run
        // the latency target checks.
        const std::vector<std::pair<size_t, bool>> runs {{0, false}, {0, true}, {1, false}};
        for (const auto &[index, recording] : runs) {
            ViewerRunSetup setup;
            setup.frames = frames[index];
            setup.count = options.pacedFrames;
            setup.framesPerSecond = PacedFramesPerSecond;
            setup.recording = recording;
            setup.workFolder = workFolder.path();
            // 30 s plus the run's length at 20 fps. For example, 400 frames allow 30 000 + 20 000
            // ms.
            setup.timeoutMilliseconds = 30000 + int(options.pacedFrames * 1000 / PacedFramesPerSecond);
            const ViewerRunResult result = runViewer(setup);
            failed = failed || !result.complete;
            const QString name = sizeName(Sizes[int(index)])
                                 + (recording ? QStringLiteral(", recording on") : QStringLiteral(", recording off"));
            table.addRow(viewerCells(name, result, NotMeasured));
            if (!result.problem.isEmpty())
                table.addNote(name + QStringLiteral(": ") + result.problem);
            paced.emplace_back(name, result);
        }
        table.addNote(QStringLiteral("Latency: from the camera's write of a frame's last byte to setPixmap of that frame."));
        print(table);
    }

    std::vector<std::pair<QString, ViewerRunResult>> soaks;
    {
        ResultTable table(QStringLiteral("Memory over %1 frames at %2 fps, 320x240").arg(options.soakFrames).arg(SoakFramesPerSecond),
                          {QStringLiteral("run"), QStringLiteral("RSS start MiB"),
                           QStringLiteral("RSS after each tenth of the frames, MiB"),
                           QStringLiteral("growth after 1st tenth KiB"), QStringLiteral("VmHWM MiB"),
                           QStringLiteral("latency p99 ms")});
        for (const bool recording : {false, true}) {
            ViewerRunSetup setup;
            setup.frames = frames[0];
            setup.count = options.soakFrames;
            setup.recording = recording;
            setup.workFolder = workFolder.path();
            setup.framesPerSecond = SoakFramesPerSecond;
            // Memory is sampled once per tenth of the frames, and at least every frame, so small
            // counts still sample. For example, 2000 frames sample every 200.
            setup.memorySampleInterval = std::max(1, options.soakFrames / 10);
            // 30 s plus the run's length at 200 fps. For example, 10000 frames allow 30 000 + 50
            // 000 ms.
            setup.timeoutMilliseconds = 30000 + int(options.soakFrames * 1000 / SoakFramesPerSecond);
            const ViewerRunResult result = runViewer(setup);
            failed = failed || !result.complete;
            const QString name = recording ? QStringLiteral("recording on") : QStringLiteral("recording off");
            QStringList series;
            for (const qint64 sample : result.residentSamplesKiB)
                series << mebibytes(sample);
            table.addRow({name, mebibytes(result.residentStartKiB), series.join(u' '),
                          QString::number(memoryGrowthKiB(result)), mebibytes(result.peakResidentKiB),
                          formatNumber(result.latencyP99, 2)});
            if (!result.problem.isEmpty())
                table.addNote(name + QStringLiteral(": ") + result.problem);
            soaks.emplace_back(name, result);
        }
        print(table);
    }

    // 3. What a user runs: the program and ffplay, each in a real X window.
    std::vector<WindowRow> window = measureInWindows(frames, stages, options, workFolder.path());
    failed = failed || windowRunsMissing(window);
    // The RTSP runs come first in the expression, so they run even after an earlier failure.
    failed = measureRtspInWindows(frames, window, options, workFolder.path()) || failed;

    // 4. Extraction cost per MiB.
    {
        // Fifteen repetitions, or two under --smoke, on the first 320x240 frame.
        const std::vector<ExtractionCost> costs = measureExtractionCost(frames[0].front(), options.smoke ? 2 : 15);
        ResultTable table(QStringLiteral("Frame extraction per MiB received, 64 KiB deliveries (median ms per MiB)"),
                          {QStringLiteral("buffer holds"), QStringLiteral("buffer MiB"), QStringLiteral("cut"),
                           QStringLiteral("images cut")});
        for (const ExtractionCost &cost : costs)
            table.addRow({cost.what, formatNumber(cost.bufferMiB, 1), formatNumber(cost.cutPerMiB, 3),
                          QString::number(cost.imagesCut)});
        print(table);
    }

    // 5. How long recording holds up the event loop, syncs included.
    printRecordingStall(frames[0].front(), workFolder.path(), options);

    // Targets and summary.
    printWindowTargets(window);
    // endToEnd[0] is 320x240.
    const double fullSpeedP99 = endToEnd[0].off.latencyP99;
    std::printf("  camera at full speed, recording off, p99 latency < 50 ms: %s ms  %s\n",
                qPrintable(formatNumber(fullSpeedP99, 2)), qPrintable(verdict(fullSpeedP99 < 50.0)));
    printHttpLatencyTarget(fullSpeedHttp.bare, fullSpeedHttp.url);

    double worstCopyShare = 0;
    // The largest share of copy in decode over all sizes is the one held to 15%.
    for (const StageCosts &costs : stages)
        worstCopyShare = std::max(worstCopyShare, costs.copy.wall / costs.decode.wall);
    // The target reads 320x240 with recording off. The worst of the three paced runs is printed
    // beside it.
    const double pacedP99 = paced[0].second.latencyP99;
    double worstPacedP99 = 0;
    for (const auto &run : paced)
        worstPacedP99 = std::max(worstPacedP99, run.second.latencyP99);
    qint64 worstGrowth = 0;
    for (const auto &run : soaks)
        worstGrowth = std::max(worstGrowth, memoryGrowthKiB(run.second));

    std::printf("Offscreen:\n");
    std::printf("  copy <= 15%% of decode, at every size: worst %s%%  %s\n",
                qPrintable(formatNumber(100 * worstCopyShare, 0)), qPrintable(verdict(worstCopyShare <= 0.15)));
    std::printf("  p99 latency at 20 fps < 5 ms (320x240, recording off): %s ms  %s (worst run %s ms)\n",
                qPrintable(formatNumber(pacedP99, 2)), qPrintable(verdict(pacedP99 < 5.0)),
                qPrintable(formatNumber(worstPacedP99, 2)));
    // The frame count after which growth is measured is a tenth of the soak, the first sample.
    std::printf("  memory flat (growth <= %lld KiB after frame %d of %d): %lld KiB  %s%s\n",
                static_cast<long long>(FlatMemoryKiB), options.soakFrames / 10, options.soakFrames,
                static_cast<long long>(worstGrowth), qPrintable(verdict(worstGrowth <= FlatMemoryKiB)),
                options.soakFrames < 10000 ? " (run --soak for 10000 frames)" : "");
    std::printf("\nsummary: real window CPU ms/frame at 20 fps: %s; full speed p99 latency %s ms; "
                "recording on at full speed %s fps (320x240)\n",
                qPrintable([&window] {
                    QStringList cells;
                    for (const WindowRow &row : window)
                        cells << QStringLiteral("%1 %2 (ffplay %3)")
                                     .arg(row.name, figure(row.monitor.cpuMillisecondsPerFrame, 3),
                                          figure(row.ffplay.cpuMillisecondsPerFrame, 3));
                    return cells.join(QStringLiteral("; "));
                }()),
                qPrintable(formatNumber(fullSpeedP99, 2)), qPrintable(formatNumber(endToEnd[0].on.framesPerSecond, 0)));
    if (failed)
        std::fprintf(stderr, "monitor_bench: an end-to-end run did not show every frame\n");
    // Exits 1 when any end-to-end run did not show every frame, or when a run that CI requires
    // could not be made.
    return failed ? 1 : 0;
}
