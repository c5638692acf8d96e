// SPDX-License-Identifier: MIT
#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <functional>

#include "cannotrun.h"
#include "commandrunner.h"
#include "framemarks.h"
#include "monitorsession.h"
#include "monitorwindow.h"
#include "privatedisplaymain.h"
#include "simulatedcamera.h"
#include "statusreader.h"
#include "videoprobe.h"

namespace {

const QString Loopback = QStringLiteral("127.0.0.1");
const QString Connecting = QStringLiteral("connecting...");
const QString SocketError = QStringLiteral("socket error!");
const QString Stopped = QStringLiteral("stoped");
const QStringList StatusTexts{QString(), Connecting, Stopped, SocketError};
constexpr int SlotMs = 50;
constexpr int StreamTimeoutMs = 30000;
constexpr int FileTimeoutMs = 10000;
constexpr int SilenceLimitMs = 10000;

// The frame number and the status the window showed, from a moment on.
struct Sighting
{
    qint64 atMs;
    int number; // -1: no camera frame
    QString status;
};

// Watches the window through screenshots and keeps every change of the
// frame shown or of the status, with its time.
class Watcher
{
public:
    Watcher(MonitorWindow &monitor, const StatusReader &reader)
        : monitor(monitor)
        , reader(reader)
    {
        clock.start();
    }

    // Until `enough` holds or the time is up.
    bool until(const std::function<bool()> &enough, int timeoutMs = StreamTimeoutMs)
    {
        return QTest::qWaitFor([&] {
            look();
            return enough();
        }, timeoutMs);
    }
    bool untilShown(int number, int timeoutMs = StreamTimeoutMs)
    {
        return until([&] { return last() >= number; }, timeoutMs);
    }
    bool untilStatus(const QString &text, int timeoutMs = StreamTimeoutMs)
    {
        return until([&] { return status() == text; }, timeoutMs);
    }

    int last() const { return sightings.isEmpty() ? -1 : sightings.last().number; }
    QString status() const { return sightings.isEmpty() ? QString() : sightings.last().status; }
    qint64 elapsed() const { return clock.elapsed(); }

    // The frame numbers shown, in order, each once.
    QList<int> numbers() const
    {
        QList<int> shown;
        for (const Sighting &seen : sightings) {
            if (seen.number >= 0 && (shown.isEmpty() || shown.last() != seen.number))
                shown.append(seen.number);
        }
        return shown;
    }
    // When a frame at or above the number was first shown; -1 if never.
    qint64 firstShown(int number) const
    {
        for (const Sighting &seen : sightings) {
            if (seen.number >= number)
                return seen.atMs;
        }
        return -1;
    }
    // The status texts shown from one moment to another, each change once.
    QStringList statuses(qint64 fromMs, qint64 toMs) const
    {
        QStringList shown;
        for (const Sighting &seen : sightings) {
            if (seen.atMs >= fromMs && seen.atMs <= toMs && (shown.isEmpty() || shown.last() != seen.status))
                shown.append(seen.status);
        }
        return shown;
    }
    // Pictures that were no camera frame once one had been shown.
    int unreadable() const
    {
        bool framed = false;
        int count = 0;
        for (const Sighting &seen : sightings) {
            framed = framed || seen.number >= 0;
            if (framed && seen.number < 0)
                ++count;
        }
        return count;
    }

private:
    void look()
    {
        const int number = readFrameNumber(monitor.picture());
        const QString text = reader.read(monitor.statusArea());
        const qint64 now = clock.elapsed();
        if (sightings.isEmpty() || sightings.last().number != number || sightings.last().status != text)
            sightings.append({now, number, text});
    }

    MonitorWindow &monitor;
    const StatusReader &reader;
    QElapsedTimer clock;
    QList<Sighting> sightings;
};

// How many connections camsim --verbose has told of.
int connectionsTold(SimulatedCamera &camera)
{
    static const QRegularExpression connected(QStringLiteral("^camsim: 127\\.0\\.0\\.1:\\d+ connected$"),
                                              QRegularExpression::MultilineOption);
    return int(QString::fromLocal8Bit(camera.output()).count(connected));
}

// A recording read back: its frames' numbers, their slots on the timeline,
// the frames without a time stamp, and what ffprobe says of it.
struct Recorded
{
    QList<int> numbers;
    QList<qint64> slotNumbers;
    int unstamped = 0;
    VideoProbe video;
    QString error;

    bool read(const QString &path)
    {
        video = probeVideo(path);
        if (!video.readable) {
            error = video.report;
            return false;
        }
        const QList<QImage> frames = decodeFrames(path, &error);
        for (const QImage &frame : frames) {
            numbers.append(readFrameNumber(frame));
            if (countStampPixels(frame) < StampPixelsMinimum)
                ++unstamped;
        }
        slotNumbers = frameSlots(path);
        if (slotNumbers.size() != numbers.size())
            error += QStringLiteral(" %1 frames decoded, %2 slots")
                         .arg(numbers.size())
                         .arg(slotNumbers.size());
        return !frames.isEmpty() && slotNumbers.size() == numbers.size();
    }
};

QList<int> range(int first, int last)
{
    QList<int> numbers;
    for (int number = first; number <= last; ++number)
        numbers.append(number);
    return numbers;
}

bool isWithin(double value, double expected, double tolerance)
{
    return qAbs(value - expected) <= tolerance;
}

QString durationReport(double duration, qint64 recordedMs)
{
    return QStringLiteral("file %1 s long, recording on for %2 s").arg(duration).arg(recordedMs / 1000.0);
}

} // namespace

// The window left alone with a camera that drops out, falls silent or sends
// slowly, and a recording that runs past a full hour.
class tst_Unattended : public QObject
{
    Q_OBJECT

private slots:
    void dropWhileRecording();
    void stall();
    void disconnectEndsTries_data();
    void disconnectEndsTries();
    void slowCamera();
    void acrossFullHour();

private:
    StatusReader status{StatusTexts};
};

// The camera drops the connection and turns clients away for a while: the
// picture comes back by itself, and the one recording holds every frame from
// before and after, with the outage as a frozen picture of its length.
void tst_Unattended::dropWhileRecording()
{
    constexpr int DropAfter = 40;   // 2 s at 20 fps
    constexpr int DownSeconds = 2;  // back between the first try (1 s) and the second (3 s)
    constexpr int RecordAfter = 20; // frames recorded after the outage
    MonitorSession session;
    QVERIFY2(session.start({"--fps", "20", "--drop-after", QString::number(DropAfter), "--down-for",
                            QString::number(DownSeconds), "--continue-numbers", "--verbose"}),
             qPrintable(session.error));
    MonitorWindow &monitor = session.monitor;
    Watcher watcher(monitor, status);

    const qint64 recordClicked = watcher.elapsed();
    QVERIFY2(monitor.click("record"), qPrintable(monitor.error()));
    QTRY_COMPARE_WITH_TIMEOUT(recordingsIn(session.folder.path()).size(), 1, FileTimeoutMs);
    QVERIFY2(monitor.click("connect"), qPrintable(monitor.error()));
    QVERIFY2(watcher.untilShown(DropAfter + RecordAfter), qPrintable(listed(watcher.numbers())));
    QVERIFY2(monitor.click("stoprecord"), qPrintable(monitor.error()));
    const qint64 recordedMs = watcher.elapsed() - recordClicked;
    QVERIFY2(monitor.click("stop"), qPrintable(monitor.error()));
    QVERIFY2(watcher.untilStatus(Stopped), qPrintable(watcher.status()));
    QVERIFY2(monitor.close(), qPrintable(monitor.error()));

    // The window showed the last frame throughout the outage, then went on.
    const QList<int> shown = watcher.numbers();
    QVERIFY2(std::is_sorted(shown.cbegin(), shown.cend()) && shown.contains(DropAfter),
             qPrintable(listed(shown)));
    QCOMPARE(watcher.unreadable(), 0);
    const qint64 lostAt = watcher.firstShown(DropAfter);
    const qint64 backAt = watcher.firstShown(DropAfter + 1);
    const QStringList meanwhile = watcher.statuses(lostAt, backAt);
    QVERIFY2(meanwhile.contains(SocketError) && meanwhile.last() == Connecting
                 && meanwhile.indexOf(SocketError) < meanwhile.lastIndexOf(Connecting),
             qPrintable(meanwhile.join(QStringLiteral(", "))));
    QVERIFY2(connectionsTold(session.camera) >= 2, session.camera.output().constData());

    const QStringList recordings = recordingsIn(session.folder.path());
    QCOMPARE(recordings.size(), 1);
    Recorded file;
    QVERIFY2(file.read(session.folder.filePath(recordings.first())), qPrintable(file.error));
    QCOMPARE(file.video.frameRate, QStringLiteral("20/1"));
    QCOMPARE(file.numbers, range(1, file.numbers.last()));
    QVERIFY2(file.numbers.last() >= DropAfter + RecordAfter, qPrintable(listed(file.numbers)));
    QCOMPARE(file.unstamped, 0);
    QVERIFY2(isWithin(file.video.duration * 1000, recordedMs, recordedMs / 10.0),
             qPrintable(durationReport(file.video.duration, recordedMs)));
    // Between the last frame before the drop and the first after it, as many
    // empty slots as the window showed the last one.
    const qint64 gap = file.slotNumbers.at(DropAfter) - file.slotNumbers.at(DropAfter - 1);
    const qint64 outageSlots = (backAt - lostAt) / SlotMs;
    QVERIFY2(isWithin(gap, outageSlots, 4),
             qPrintable(QStringLiteral("%1 slots in the file, %2 ms in the window")
                            .arg(gap)
                            .arg(backAt - lostAt)));
}

// A camera that falls silent on an open connection is left after 10 s, and
// the next connection brings the picture back.
void tst_Unattended::stall()
{
    constexpr int StallAfter = 20;
    MonitorSession session;
    QVERIFY2(session.start({"--fps", "20", "--stall-after", QString::number(StallAfter), "--continue-numbers",
                            "--verbose"}),
             qPrintable(session.error));
    MonitorWindow &monitor = session.monitor;
    Watcher watcher(monitor, status);

    QVERIFY2(monitor.click("connect"), qPrintable(monitor.error()));
    QVERIFY2(watcher.untilShown(StallAfter), qPrintable(listed(watcher.numbers())));
    QCOMPARE(connectionsTold(session.camera), 1);
    QVERIFY2(watcher.untilShown(StallAfter + 5, SilenceLimitMs + StreamTimeoutMs),
             qPrintable(listed(watcher.numbers())));
    QCOMPARE(connectionsTold(session.camera), 2);
    const qint64 stalledAt = watcher.firstShown(StallAfter);
    const qint64 backAt = watcher.firstShown(StallAfter + 1);
    QVERIFY2(backAt - stalledAt >= SilenceLimitMs, qPrintable(QString::number(backAt - stalledAt)));
    QVERIFY2(watcher.statuses(stalledAt, backAt).contains(SocketError),
             qPrintable(watcher.statuses(stalledAt, backAt).join(QStringLiteral(", "))));
    QVERIFY2(monitor.output().contains(QLatin1String("No byte from 127.0.0.1 for 10 s")),
             qPrintable(monitor.output()));

    QVERIFY2(monitor.click("stop"), qPrintable(monitor.error()));
    QVERIFY2(watcher.untilStatus(Stopped), qPrintable(watcher.status()));
    QVERIFY2(monitor.close(), qPrintable(monitor.error()));
}

void tst_Unattended::disconnectEndsTries_data()
{
    QTest::addColumn<int>("tries"); // tries that reach the camera before 断开
    QTest::addColumn<int>("waitMs"); // the wait that 断开 cuts short

    QTest::newRow("during the first wait") << 0 << 1000;
    QTest::newRow("during the second wait") << 1 << 2000;
}

// The camera goes down and turns every client away; 断开 during a wait ends
// the tries, and none comes after it.
void tst_Unattended::disconnectEndsTries()
{
    QFETCH(int, tries);
    QFETCH(int, waitMs);
    constexpr int DropAfter = 20;
    MonitorSession session;
    // Down by closing, so that every try shows in the camera's output.
    QVERIFY2(session.start({"--fps", "20", "--drop-after", QString::number(DropAfter), "--down-for", "120",
                            "--down-by", "close", "--verbose"}),
             qPrintable(session.error));
    MonitorWindow &monitor = session.monitor;
    Watcher watcher(monitor, status);

    QVERIFY2(monitor.click("connect"), qPrintable(monitor.error()));
    QVERIFY2(watcher.untilShown(DropAfter), qPrintable(listed(watcher.numbers())));
    if (tries == 0)
        QVERIFY2(watcher.untilStatus(SocketError), qPrintable(watcher.status()));
    else
        QTRY_VERIFY2(connectionsTold(session.camera) > tries, session.camera.output().constData());
    QVERIFY2(monitor.click("stop"), qPrintable(monitor.error()));
    QVERIFY2(watcher.untilStatus(Stopped), qPrintable(watcher.status()));
    const int connections = connectionsTold(session.camera);
    if (tries == 0)
        QCOMPARE(connections, 1);

    // Longer than the wait that was cut short, and nothing comes.
    QTest::qWait(waitMs + 2000);
    QCOMPARE(connectionsTold(session.camera), connections);
    QCOMPARE(status.read(monitor.statusArea()), Stopped);
    QVERIFY2(monitor.close(), qPrintable(monitor.error()));
}

// A camera that sends 5 frames a second gives a file as long as the
// recording was on, each frame in the slot of its time.
void tst_Unattended::slowCamera()
{
    constexpr int Frames = 20; // 4 s
    MonitorSession session;
    QVERIFY2(session.start({"--fps", "5"}), qPrintable(session.error));
    MonitorWindow &monitor = session.monitor;
    Watcher watcher(monitor, status);

    const qint64 recordClicked = watcher.elapsed();
    QVERIFY2(monitor.click("record"), qPrintable(monitor.error()));
    QTRY_COMPARE_WITH_TIMEOUT(recordingsIn(session.folder.path()).size(), 1, FileTimeoutMs);
    QVERIFY2(monitor.click("connect"), qPrintable(monitor.error()));
    QVERIFY2(watcher.untilShown(Frames), qPrintable(listed(watcher.numbers())));
    QVERIFY2(monitor.click("stoprecord"), qPrintable(monitor.error()));
    const qint64 recordedMs = watcher.elapsed() - recordClicked;
    QVERIFY2(monitor.close(), qPrintable(monitor.error()));

    const QStringList recordings = recordingsIn(session.folder.path());
    QCOMPARE(recordings.size(), 1);
    Recorded file;
    QVERIFY2(file.read(session.folder.filePath(recordings.first())), qPrintable(file.error));
    QCOMPARE(file.video.frameRate, QStringLiteral("20/1"));
    QCOMPARE(file.numbers, range(1, file.numbers.last()));
    QVERIFY2(file.numbers.last() >= Frames, qPrintable(listed(file.numbers)));
    QCOMPARE(file.unstamped, 0);
    QVERIFY2(isWithin(file.video.duration * 1000, recordedMs, recordedMs / 10.0),
             qPrintable(durationReport(file.video.duration, recordedMs)));
    // 200 ms apart, give or take a slot for the frames' way to the window.
    for (int i = 1; i < file.slotNumbers.size(); ++i) {
        const qint64 step = file.slotNumbers.at(i) - file.slotNumbers.at(i - 1);
        QVERIFY2(step >= 3 && step <= 5, qPrintable(QStringLiteral("frame %1 is %2 slots after the one before")
                                                       .arg(file.numbers.at(i)).arg(step)));
    }
}

// The program runs on a clock set to a few seconds before a full hour: the
// recording is cut there into two files, and no frame is lost or doubled.
void tst_Unattended::acrossFullHour()
{
    REQUIRE_PROGRAM("faketime");
    const QDateTime fakeStart(QDate(2026, 3, 1), QTime(10, 59, 48));
    const QDateTime fullHour(QDate(2026, 3, 1), QTime(11, 0));
    constexpr int AfterTheHourMs = 4000;

    // The library that the faketime command preloads, without the command,
    // which would run the program as a child of its own.
    const CommandResult preload = runCommand(QStringLiteral("faketime"),
                                             {"-f", "+0", "printenv", "LD_PRELOAD"});
    QVERIFY2(preload.succeeded(), qPrintable(preload.describe()));
    QProcessEnvironment fakeClock;
    fakeClock.insert(QStringLiteral("LD_PRELOAD"), QString::fromLocal8Bit(preload.output.trimmed()));
    fakeClock.insert(QStringLiteral("FAKETIME"), fakeStart.toString(QStringLiteral("'@'yyyy-MM-dd HH:mm:ss")));
    // Qt's timers keep to the real clock.
    fakeClock.insert(QStringLiteral("FAKETIME_DONT_FAKE_MONOTONIC"), QStringLiteral("1"));
    // A sanitized build must not insist on coming first.
    fakeClock.insert(QStringLiteral("ASAN_OPTIONS"), qEnvironmentVariable("ASAN_OPTIONS")
                                                         + QStringLiteral(":verify_asan_link_order=0"));

    SimulatedCamera camera;
    QVERIFY2(camera.start({"--fps", "10"}), qPrintable(camera.error()));
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    MonitorWindow monitor(folder.path(), testDisplay());
    monitor.addEnvironment(fakeClock);
    QElapsedTimer sinceStart;
    sinceStart.start();
    const auto fakeNow = [&] { return fakeStart.addMSecs(sinceStart.elapsed()); };
    QVERIFY2(monitor.start(), qPrintable(monitor.error()));
    QVERIFY2(monitor.enterAddress(Loopback, camera.port()), qPrintable(monitor.error()));
    Watcher watcher(monitor, status);

    QVERIFY2(monitor.click("record"), qPrintable(monitor.error()));
    QTRY_COMPARE_WITH_TIMEOUT(recordingsIn(folder.path()).size(), 1, FileTimeoutMs);
    QVERIFY2(fakeNow().secsTo(fullHour) >= 2,
             qPrintable(QStringLiteral("the recording started too late, at %1").arg(fakeNow().toString())));
    QVERIFY2(monitor.click("connect"), qPrintable(monitor.error()));
    QVERIFY2(watcher.until([&] { return fakeNow().msecsTo(fullHour) <= -AfterTheHourMs; },
                           fakeStart.msecsTo(fullHour) + AfterTheHourMs),
             qPrintable(listed(watcher.numbers())));
    QVERIFY2(monitor.click("stoprecord"), qPrintable(monitor.error()));
    QVERIFY2(monitor.close(), qPrintable(monitor.error()));
    const QList<int> shown = watcher.numbers();
    QVERIFY2(std::is_sorted(shown.cbegin(), shown.cend()), qPrintable(listed(shown)));

    const QStringList recordings = recordingsIn(folder.path());
    QCOMPARE(recordings.size(), 2);
    static const QRegularExpression beforeTheHour(QStringLiteral("^10-59-[45]\\d\\.avi$"));
    QVERIFY2(beforeTheHour.match(recordings.first()).hasMatch(), qPrintable(recordings.join(u' ')));
    QCOMPARE(recordings.last(), QStringLiteral("11-00-00.avi"));

    Recorded first;
    QVERIFY2(first.read(folder.filePath(recordings.first())), qPrintable(first.error));
    Recorded second;
    QVERIFY2(second.read(folder.filePath(recordings.last())), qPrintable(second.error));
    QCOMPARE(first.unstamped + second.unstamped, 0);
    const QList<int> numbers = first.numbers + second.numbers;
    QVERIFY2(numbers.first() >= 1 && numbers == range(numbers.first(), numbers.last()),
             qPrintable(listed(first.numbers) + QStringLiteral(" | ") + listed(second.numbers)));
    QVERIFY2(first.numbers.size() >= 10 && second.numbers.size() >= 10,
             qPrintable(listed(first.numbers) + QStringLiteral(" | ") + listed(second.numbers)));
    // The first file runs up to the hour from the second it is named after.
    const QTime named = QTime::fromString(recordings.first().chopped(4), QStringLiteral("HH-mm-ss"));
    const double untilTheHour = named.secsTo(QTime(11, 0));
    QVERIFY2(first.video.duration > untilTheHour - 1.1 && first.video.duration <= untilTheHour + 0.1,
             qPrintable(QStringLiteral("%1 s long, named %2").arg(first.video.duration).arg(recordings.first())));
}

PRIVATE_DISPLAY_TEST_MAIN(tst_Unattended)
#include "tst_unattended.moc"
