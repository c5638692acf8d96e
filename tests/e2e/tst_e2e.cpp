// SPDX-License-Identifier: MIT
#include <QApplication>
#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTime>

#include <algorithm>
#include <functional>

#include "closedport.h"
#include "framemarks.h"
#include "monitorsession.h"
#include "monitorwindow.h"
#include "picturewatch.h"
#include "privatedisplaymain.h"
#include "simulatedcamera.h"
#include "statusreader.h"
#include "videoprobe.h"

namespace {

// The address typed by hand in refusedConnection and anotherCamera.
const QString Loopback = QStringLiteral("127.0.0.1");
// Time allowed for the recording file to appear in the folder after 视频录制 is pressed.
constexpr int FileTimeoutMs = 10000;

// Equal neighbours pass as well as rises; any drop fails.
bool isNonDecreasing(const QList<int> &numbers)
{
    return std::is_sorted(numbers.cbegin(), numbers.cend());
}

// Inclusive at both ends, so range(1, 3) gives 1, 2, 3; first > last gives an empty list.
QList<int> range(int first, int last)
{
    QList<int> numbers;
    for (int number = first; number <= last; ++number)
        numbers.append(number);
    return numbers;
}

// Seconds since midnight of a recording named HH-MM-SS.avi, or -1.
int recordingTime(const QString &name)
{
    // Static, so the pattern is compiled once; it accepts only three two-digit fields followed by
    // .avi.
    static const QRegularExpression pattern(QStringLiteral("^(\\d\\d)-(\\d\\d)-(\\d\\d)\\.avi$"));
    const QRegularExpressionMatch match = pattern.match(name);
    if (!match.hasMatch())
        return -1;
    const QTime time(match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt());
    // QTime rejects fields such as 25 or 61, which gives -1; 01-02-03.avi gives 3723.
    return time.isValid() ? time.msecsSinceStartOfDay() / 1000 : -1;
}

// Whether `time` lies from `earliest` through `latest`, all seconds of one day,
// across midnight too.
bool isBetween(int time, int earliest, int latest)
{
    constexpr int Day = 24 * 60 * 60;
    // Both sides are distances forward from earliest, wrapped into one day: with earliest 86399,
    // latest 1 and time 0 it compares 1 <= 2, so it is true across midnight.
    return (time - earliest + Day) % Day <= (latest - earliest + Day) % Day;
}

int secondsOfDay()
{
    // Whole seconds, truncated, to compare with the seconds in recording names.
    return QTime::currentTime().msecsSinceStartOfDay() / 1000;
}

// Every text the status label is expected to show; the empty string is the label before any
// connection.
const QStringList StatusTexts{QString(), QStringLiteral("connecting..."), QStringLiteral("stoped"),
                              QStringLiteral("socket error!")};

} // namespace

// End-to-end tests of the monitor window against simulated cameras, driven through MonitorWindow
// and checked through screenshots, the window's output and recording files.
class tst_E2E : public QObject
{
    Q_OBJECT

private slots:
    void showsNewestFrame_data();
    void showsNewestFrame();
    void recording_data();
    void recording();
    void recordingAcrossReconnection();
    void statusTexts();
    void refusedConnection();
    void connectAgain_data();
    void connectAgain();
    void anotherCamera_data();
    void anotherCamera();

private:
    // Built with the test object, so every status text is rendered before the first test.
    StatusReader status{StatusTexts};
};

void tst_E2E::showsNewestFrame_data()
{
    QTest::addColumn<QStringList>("cameraOptions");
    QTest::addColumn<int>("frames");

    // The second column is handed to the session, and the picture must end on exactly that frame
    // number.
    QTest::newRow("plain http") << QStringList{"--mode", "http"} << 40;
    QTest::newRow("back-to-back JPEGs") << QStringList{"--mode", "bare"} << 40;
    QTest::newRow("EXIF thumbnails") << QStringList{"--mode", "http,exif"} << 40;
    QTest::newRow("bursts of 5") << QStringList{"--mode", "burst", "--burst", "5"} << 40;
}

// The picture follows the stream, and once the camera stops sending it shows
// the last frame sent, stamped with the time.
void tst_E2E::showsNewestFrame()
{
    QFETCH(QStringList, cameraOptions);
    QFETCH(int, frames);

    Watched watched;
    MonitorSession session;
    QVERIFY2(session.start(cameraOptions, frames), qPrintable(session.error));
    MonitorWindow &monitor = session.monitor;
    // Before 连接 is pressed, the picture holds no camera frame.
    QCOMPARE(readFrameNumber(monitor.picture()), -1);
    QVERIFY2(monitor.click("connect"), qPrintable(monitor.error()));

    // Stops at the first screenshot that shows frame `frames` or later; the check after it
    // requires exactly that frame.
    const bool reachedLast = watchPicture(monitor, [&](int number) { return number >= frames; }, &watched);
    QVERIFY2(reachedLast, qPrintable(QStringLiteral("shown: %1").arg(listed(watched.numbers))));
    QCOMPARE(watched.last(), frames);
    QVERIFY2(isNonDecreasing(watched.numbers), qPrintable(listed(watched.numbers)));
    // At least three distinct frames, so the picture followed the stream and did not jump straight
    // to its end.
    QVERIFY2(watched.numbers.size() >= 3, qPrintable(listed(watched.numbers)));
    // Once frames began, no screenshot may show a non-frame picture.
    QCOMPARE(watched.unreadable, 0);
    QCOMPARE(watched.unstamped, 0);

    QVERIFY2(monitor.click("stop"), qPrintable(monitor.error()));
    QTRY_COMPARE(status.read(monitor.statusArea()), QStringLiteral("stoped"));
    // After 断开 the last frame sent stays on screen.
    QCOMPARE(readFrameNumber(monitor.picture()), frames);

    QVERIFY2(monitor.close(), qPrintable(monitor.error()));
    // Without 视频录制, no recording file appears.
    QVERIFY(recordingsIn(session.folder.path()).isEmpty());
}

void tst_E2E::recording_data()
{
    QTest::addColumn<QStringList>("cameraOptions");
    QTest::addColumn<int>("frames");
    QTest::addColumn<int>("startAt");  // frame shown when 视频录制 is pressed; 0: before connecting
    QTest::addColumn<int>("stopAt");   // frame shown when 停止录制 is pressed; 0: after the last frame

    QTest::newRow("whole stream") << QStringList{"--mode", "http"} << 40 << 0 << 0;
    // With 100 frames, recording starts once frame 12 is shown and stops once frame 48 is shown.
    QTest::newRow("middle of a burst stream")
        << QStringList{"--mode", "burst", "--burst", "4"} << 100 << 12 << 48;
}

// The recording holds every frame shown while it was on, in order, stamped.
void tst_E2E::recording()
{
    QFETCH(QStringList, cameraOptions);
    QFETCH(int, frames);
    QFETCH(int, startAt);
    QFETCH(int, stopAt);

    Watched watched;
    MonitorSession session;
    QVERIFY2(session.start(cameraOptions, frames), qPrintable(session.error));
    MonitorWindow &monitor = session.monitor;
    const QTemporaryDir &folder = session.folder;

    // Filled in by startRecording: the frame on screen at the press, and the second-of-day span in
    // which the file appeared.
    int shownAtStart = 0;
    int startedEarliest = 0;
    int startedLatest = 0;
    const auto startRecording = [&] {
        // qMax maps -1, nothing shown yet, to 0.
        shownAtStart = qMax(0, watched.last());
        startedEarliest = secondsOfDay();
        QVERIFY2(monitor.click("record"), qPrintable(monitor.error()));
        // A failing QTRY or QVERIFY returns only from this lambda, which is why each call is
        // followed by a currentTestFailed check.
        QTRY_COMPARE_WITH_TIMEOUT(recordingsIn(folder.path()).size(), 1, FileTimeoutMs);
        startedLatest = secondsOfDay();
    };

    if (startAt == 0) {
        startRecording();
        if (QTest::currentTestFailed())
            return;
    }
    QVERIFY2(monitor.click("connect"), qPrintable(monitor.error()));
    if (startAt > 0) {
        // Recording starts only once frame startAt is on screen.
        QVERIFY2(watchPicture(monitor, [&](int number) { return number >= startAt; }, &watched),
                 qPrintable(listed(watched.numbers)));
        startRecording();
        if (QTest::currentTestFailed())
            return;
    }
    int shownAtStop = 0;
    if (stopAt > 0) {
        QVERIFY2(watchPicture(monitor, [&](int number) { return number >= stopAt; }, &watched),
                 qPrintable(listed(watched.numbers)));
        // The frame on screen at the press; the recording must reach at least this frame.
        shownAtStop = watched.last();
        QVERIFY2(monitor.click("stoprecord"), qPrintable(monitor.error()));
    }
    // Waiting for the final frame lets the stream finish, so frames sent after an early stop are
    // on screen but must not be in the file.
    QVERIFY2(watchPicture(monitor, [&](int number) { return number >= frames; }, &watched),
             qPrintable(listed(watched.numbers)));
    QCOMPARE(watched.last(), frames);
    QCOMPARE(watched.unstamped, 0);
    // For the whole-stream row, recording stops only after the last frame has been shown.
    if (stopAt == 0)
        QVERIFY2(monitor.click("stoprecord"), qPrintable(monitor.error()));
    // The close comes after the stop in the window's event queue.
    QVERIFY2(monitor.close(), qPrintable(monitor.error()));

    const QStringList recordings = recordingsIn(folder.path());
    QCOMPARE(recordings.size(), 1);
    // The time in the file name must lie between the seconds read before the press and after the
    // file appeared.
    const int named = recordingTime(recordings.first());
    QVERIFY2(named >= 0, qPrintable(recordings.first()));
    QVERIFY2(isBetween(named, startedEarliest, startedLatest), qPrintable(recordings.first()));

    const QString path = folder.filePath(recordings.first());
    const VideoProbe video = probeVideo(path);
    QVERIFY2(video.readable, qPrintable(video.report));
    QCOMPARE(video.codec, QStringLiteral("mjpeg"));
    QCOMPARE(video.size, QSize(320, 240));
    QCOMPARE(video.frameRate, QStringLiteral("20/1"));

    QString error;
    const QList<QImage> recorded = decodeFrames(path, &error);
    QVERIFY2(!recorded.isEmpty(), qPrintable(error));
    // The header's frame count must equal the number of frames ffmpeg decodes.
    QCOMPARE(video.frames, recorded.size());
    QList<int> numbers;
    int unstamped = 0;
    for (const QImage &frame : recorded) {
        QCOMPARE(frame.size(), QSize(320, 240));
        numbers.append(readFrameNumber(frame));
        if (countStampPixels(frame) < StampPixelsMinimum)
            ++unstamped;
    }
    QCOMPARE(unstamped, 0);
    const int first = numbers.first();
    const int last = numbers.last();
    // Consecutive numbers from first to last: no frame dropped or repeated.
    QCOMPARE(numbers, range(first, last));
    // Started before connecting, the recording begins at frame 1; started mid-stream, it begins
    // after the frame shown at the press.
    if (startAt == 0)
        QCOMPARE(first, 1);
    else
        QVERIFY2(first > shownAtStart, qPrintable(QStringLiteral("%1 recorded first, %2 shown before")
                                                      .arg(first).arg(shownAtStart)));
    // An early stop keeps at least the frame shown at the press and leaves out the final frame.
    if (stopAt == 0)
        QCOMPARE(last, frames);
    else
        QVERIFY2(last >= shownAtStop && last < frames,
                 qPrintable(QStringLiteral("%1 recorded last, %2 shown at the stop")
                                .arg(last).arg(shownAtStop)));
}

// One recording goes on across 断开 and a new 连接; the new stream starts
// afresh and nothing of the old one is shown again.
void tst_E2E::recordingAcrossReconnection()
{
    constexpr int Frames = 20;
    Watched first;
    Watched second;
    MonitorSession session;
    QVERIFY2(session.start({}, Frames), qPrintable(session.error));
    MonitorWindow &monitor = session.monitor;
    const QTemporaryDir &folder = session.folder;

    // Recording starts before the first 连接 and runs through both connections.
    QVERIFY2(monitor.click("record"), qPrintable(monitor.error()));
    QTRY_COMPARE_WITH_TIMEOUT(recordingsIn(folder.path()).size(), 1, FileTimeoutMs);
    QVERIFY2(monitor.click("connect"), qPrintable(monitor.error()));
    QVERIFY2(watchPicture(monitor, [&](int number) { return number >= Frames; }, &first),
             qPrintable(listed(first.numbers)));
    QCOMPARE(first.unstamped, 0);
    QVERIFY2(monitor.click("stop"), qPrintable(monitor.error()));
    QTRY_COMPARE(status.read(monitor.statusArea()), QStringLiteral("stoped"));

    QVERIFY2(monitor.click("connect"), qPrintable(monitor.error()));
    // The picture may still show the old frame 20, so this waits until a new frame below 20
    // appears.
    QVERIFY2(watchPicture(monitor, [&](int number) { return number >= 0 && number < Frames; }, &second),
             qPrintable(listed(second.numbers)));
    QVERIFY2(watchPicture(monitor, [&](int number) { return number >= Frames; }, &second),
             qPrintable(listed(second.numbers)));
    // mid(1) drops that possible leftover 20 before the order is checked.
    QVERIFY2(isNonDecreasing(second.numbers.mid(1)), qPrintable(listed(second.numbers)));
    QCOMPARE(second.unstamped, 0);

    QVERIFY2(monitor.click("stoprecord"), qPrintable(monitor.error()));
    QVERIFY2(monitor.close(), qPrintable(monitor.error()));

    const QStringList recordings = recordingsIn(folder.path());
    QCOMPARE(recordings.size(), 1);
    QString error;
    const QList<QImage> recorded = decodeFrames(folder.filePath(recordings.first()), &error);
    QVERIFY2(!recorded.isEmpty(), qPrintable(error));
    QList<int> numbers;
    for (const QImage &frame : recorded)
        numbers.append(readFrameNumber(frame));
    // Both streams in one file: frames 1 to 20, then 1 to 20 again, 40 in all.
    QCOMPARE(numbers, range(1, Frames) + range(1, Frames));
}

// The status line through a connection that never brings a picture, the
// camera going away, and 断开; 帮助 changes nothing of it.
void tst_E2E::statusTexts()
{
    MonitorSession session;
    QVERIFY2(session.start({"--mode", "silent"}), qPrintable(session.error));
    MonitorWindow &monitor = session.monitor;
    // The label is empty before any connection.
    QCOMPARE(status.read(monitor.statusArea()), QString());

    QVERIFY2(monitor.click("connect"), qPrintable(monitor.error()));
    QTRY_COMPARE(status.read(monitor.statusArea()), QStringLiteral("connecting..."));
    const QImage emptyPicture = monitor.picture();
    QCOMPARE(readFrameNumber(emptyPicture), -1);
    // With no frame shown, there are no time-stamp pixels either.
    QCOMPARE(countStampPixels(emptyPicture), 0);

    QVERIFY2(monitor.click("help"), qPrintable(monitor.error()));
    // 帮助 writes help... to the window's output; the status must not change.
    QTRY_VERIFY2(monitor.output().contains(QLatin1String("help...")), qPrintable(monitor.output()));
    QCOMPARE(status.read(monitor.statusArea()), QStringLiteral("connecting..."));

    // Stopping the camera process must turn the status into the socket error.
    QVERIFY2(session.camera.stop(), qPrintable(session.camera.error()));
    QTRY_COMPARE(status.read(monitor.statusArea()), QStringLiteral("socket error!"));

    QVERIFY2(monitor.click("stop"), qPrintable(monitor.error()));
    QTRY_COMPARE(status.read(monitor.statusArea()), QStringLiteral("stoped"));

    QVERIFY2(monitor.close(), qPrintable(monitor.error()));
}

void tst_E2E::refusedConnection()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    MonitorWindow monitor(folder.path(), testDisplay());
    QVERIFY2(monitor.start(), qPrintable(monitor.error()));
    // A port with nothing listening; a result of 0 fails the check below.
    const quint16 port = closedPort();
    QVERIFY(port != 0);
    QVERIFY2(monitor.enterAddress(Loopback, port), qPrintable(monitor.error()));

    QVERIFY2(monitor.click("connect"), qPrintable(monitor.error()));
    // A refused connection ends in the socket error text, with no picture.
    QTRY_COMPARE(status.read(monitor.statusArea()), QStringLiteral("socket error!"));
    QCOMPARE(readFrameNumber(monitor.picture()), -1);

    QVERIFY2(monitor.close(), qPrintable(monitor.error()));
}

void tst_E2E::connectAgain_data()
{
    QTest::addColumn<QStringList>("cameraOptions");
    QTest::addColumn<bool>("picture");

    QTest::newRow("double-click with a picture showing") << QStringList() << true;
    // In the silent row no picture ever comes, so after the extra presses the test only waits one
    // second.
    QTest::newRow("twice while a silent camera connects") << QStringList{"--mode", "silent"} << false;
}

// 连接 pressed again on the camera it connects to, or shows, changes nothing:
// one connection, the status stays, the picture goes on.
void tst_E2E::connectAgain()
{
    QFETCH(QStringList, cameraOptions);
    QFETCH(bool, picture);

    Watched watched;
    MonitorSession session;
    // The camera's " connected" lines are counted in its output, which it prints with --verbose.
    QVERIFY2(session.start(QStringList{"--verbose"} + cameraOptions), qPrintable(session.error));
    MonitorWindow &monitor = session.monitor;
    QVERIFY2(monitor.click("connect"), qPrintable(monitor.error()));
    if (picture)
        QVERIFY2(watchPicture(monitor, [](int number) { return number >= 5; }, &watched),
                 qPrintable(listed(watched.numbers)));
    // Exactly one connection before the extra presses.
    QTRY_COMPARE(countCamsimEvents(session.camera.output(), " connected"), 1);

    // Two presses in a row, the double-click of the first row.
    QVERIFY2(monitor.click("connect") && monitor.click("connect"), qPrintable(monitor.error()));
    if (picture) {
        const int from = watched.last();
        // Within 10 s the stream must get 30 frames past the one shown before the presses.
        QVERIFY2(watchPicture(monitor, [from](int number) { return number >= from + 30; }, &watched, 10000),
                 qPrintable(listed(watched.numbers)));
        QVERIFY2(isNonDecreasing(watched.numbers), qPrintable(listed(watched.numbers)));
    } else {
        QTest::qWait(1000);
    }
    QCOMPARE(status.read(monitor.statusArea()), QStringLiteral("connecting..."));
    // Still only one connection after the presses.
    QCOMPARE(countCamsimEvents(session.camera.output(), " connected"), 1);
    QVERIFY2(monitor.close(), qPrintable(monitor.error()));
}

void tst_E2E::anotherCamera_data()
{
    QTest::addColumn<QStringList>("firstOptions");
    QTest::addColumn<bool>("firstDown");

    QTest::newRow("while the first streams") << QStringList() << false;
    // The first camera drops its connection under these options, so the window is waiting to try
    // again when the address changes.
    QTest::newRow("while the first's reconnection waits")
        << QStringList{"--drop-after", "20", "--down-for", "60", "--down-by", "close"} << true;
}

// Another camera's address typed while the first streams or waits to be
// tried again: the first is left for good, the second is shown.
void tst_E2E::anotherCamera()
{
    QFETCH(QStringList, firstOptions);
    QFETCH(bool, firstDown);

    Watched watched;
    MonitorSession session;
    QVERIFY2(session.start(QStringList{"--verbose"} + firstOptions), qPrintable(session.error));
    MonitorWindow &monitor = session.monitor;
    QVERIFY2(monitor.click("connect"), qPrintable(monitor.error()));
    // By frame 10 the first camera is streaming, and in the second row it drops after frame 20.
    QVERIFY2(watchPicture(monitor, [](int number) { return number >= 10; }, &watched),
             qPrintable(listed(watched.numbers)));
    if (firstDown)
        QTRY_COMPARE_WITH_TIMEOUT(status.read(monitor.statusArea()), QStringLiteral("socket error!"), 5000);

    SimulatedCamera second;
    QVERIFY2(second.start({"--verbose"}), qPrintable(second.error()));
    QVERIFY2(monitor.enterAddress(Loopback, second.port()), qPrintable(monitor.error()));
    QVERIFY2(monitor.click("connect"), qPrintable(monitor.error()));
    QTRY_COMPARE(countCamsimEvents(second.output(), " connected"), 1);
    // Each connection to the first camera must have been matched by a " gone" event.
    QTRY_VERIFY(countCamsimEvents(session.camera.output(), " connected")
                <= countCamsimEvents(session.camera.output(), " gone"));
    // Taken once the first camera is left; any later retry would raise this count.
    const int firstConnections = countCamsimEvents(session.camera.output(), " connected");

    Watched fromSecond;
    QVERIFY2(watchPicture(monitor, [](int number) { return number >= 30; }, &fromSecond),
             qPrintable(listed(fromSecond.numbers)));
    // Past the first camera's next scheduled try.
    QTest::qWait(2500);
    // No new connection to the first camera during that wait.
    QCOMPARE(countCamsimEvents(session.camera.output(), " connected"), firstConnections);
    QCOMPARE(countCamsimEvents(second.output(), " connected"), 1);
    // With the second stream showing, the status stays connecting..., the same text shown while
    // frames arrive in the other tests.
    QCOMPARE(status.read(monitor.statusArea()), QStringLiteral("connecting..."));
    QVERIFY2(monitor.close(), qPrintable(monitor.error()));
}

// Expands to main(), which starts Xvfb and runs these tests on it inside a QApplication.
PRIVATE_DISPLAY_TEST_MAIN(tst_E2E)
#include "tst_e2e.moc"
