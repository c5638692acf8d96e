// SPDX-License-Identifier: MIT
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <opencv2/core.hpp>
#include <opencv2/core/core_c.h>
#include <opencv2/imgproc.hpp>

#include <atomic>
#include <memory>
#include <thread>

extern "C" {
#include <libavutil/log.h>
}

#include "cannotrun.h"
#include "recorder/avioutput.h"
#include "recorder/recovery/backgroundrepair.h"
#include "recorder/recovery/recordingmarker.h"
#include "recorder/recovery/recordingrepair.h"
#include "recorder/videorecorder.h"
#include "testsupport.h"

namespace {

constexpr int RecordedFrames = 12;
const QString Name = QStringLiteral("09-05-03.avi");

QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray firstBytes(const QString &path, qint64 count)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.read(count) : QByteArray();
}

bool write(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// A marker left behind, as by a process that was killed.
void leaveMarker(const QString &recording)
{
    bool taken = false;
    QVERIFY(RecordingMarker::create(recording, &taken));
}

bool hasMarker(const QString &recording)
{
    return QFile::exists(RecordingMarker::markerPath(recording));
}

quint32 littleEndian32(const QByteArray &bytes, qsizetype at)
{
    return quint32(uchar(bytes[at])) | quint32(uchar(bytes[at + 1])) << 8 | quint32(uchar(bytes[at + 2])) << 16
        | quint32(uchar(bytes[at + 3])) << 24;
}

// Where each frame's chunk begins in the AVI; empty chunks are no frames.
QList<qsizetype> frameOffsets(const QByteArray &avi)
{
    QList<qsizetype> offsets;
    qsizetype at = avi.indexOf("movi") + 4;
    while (at > 4 && at + 8 <= avi.size() && avi.mid(at + 2, 2) == "dc") {
        const quint32 size = littleEndian32(avi, at + 4);
        if (size > 0)
            offsets.append(at);
        at += 8 + size + (size & 1);
    }
    return offsets;
}

// The frame's data overwritten: its whole length or its second half with
// zeros, as a power cut leaves a frame whose data never reached the disk in
// full; its scan cut out, the end marker and zeros after the headers; or its
// middle with random bytes.
QByteArray damaged(QByteArray avi, qsizetype frameOffset, const QByteArray &damage)
{
    const qsizetype size = littleEndian32(avi, frameOffset + 4);
    const qsizetype data = frameOffset + 8;
    if (damage == "zeros") {
        avi.replace(data, size, QByteArray(size, '\0'));
    } else if (damage == "second half zeros") {
        avi.replace(data + size / 2, size - size / 2, QByteArray(size - size / 2, '\0'));
    } else if (damage == "no scan") {
        const QByteArray frame = avi.mid(data, size);
        QByteArray headers = frame.left(frame.indexOf("\xFF\xDA")) + "\xFF\xD9";
        headers.append(QByteArray(size - headers.size(), '\0'));
        avi.replace(data, size, headers);
    } else {
        QRandomGenerator random(21);
        QByteArray garbage(512, '\0');
        random.fillRange(reinterpret_cast<quint32 *>(garbage.data()), garbage.size() / 4);
        avi.replace(data + size / 2 - garbage.size() / 2, garbage.size(), garbage);
    }
    return avi;
}

// The bytes this process has read so far (rchar), or -1.
qint64 bytesReadSoFar()
{
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : io.readAll().split('\n')) {
        if (line.startsWith("rchar:"))
            return line.mid(6).trimmed().toLongLong();
    }
    return -1;
}

template<typename T>
QList<T> picked(const QList<T> &list, const QList<int> &indices)
{
    QList<T> chosen;
    for (int i : indices)
        chosen.append(list.value(i));
    return chosen;
}

// The frames are recorded 100 ms apart: every other slot of the timeline.
void recordFrames(int first, int count, TestClock *clock = nullptr)
{
    for (int i = first; i < first + count; ++i) {
        if (clock)
            clock->advance(100);
        const QImage picture = makeTestPicture(QSize(320, 240), i * 20).convertToFormat(QImage::Format_RGB888);
        cv::Mat rgb(picture.height(), picture.width(), CV_8UC3, const_cast<uchar *>(picture.constBits()),
                    size_t(picture.bytesPerLine()));
        cv::Mat bgr;
        cv::cvtColor(rgb, bgr, cv::COLOR_RGB2BGR);
        QVERIFY(VideoRecorder::instance().record(bgr));
    }
}

} // namespace

class tst_Repair : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void cutShort_data();
    void cutShort();
    void leftAlone_data();
    void leftAlone();
    void openRecordingIsLeftAlone();
    void failedRepairKeepsOriginal();
    void repairsOnItsOwnThread();
    void cancelledRepairLeavesFile();
    void cancelStopsTheReading();
    void longSilenceKeepsItsSlots();
    void leftoverCopyGoes_data();
    void leftoverCopyGoes();
    void logLevelLeftAlone();

private:
    // The killed recording, grown with a hole of zeros as a power cut may
    // leave it: long to read through, quick to make.
    void writeLongUnfinished();

private:
    QString path() const { return folder->filePath(Name); }
    QStringList folderEntries() const
    {
        return QDir(folder->path()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    }

    QByteArray killed;   // what was on the disk while the recording was open
    QByteArray finished; // the same recording once finished
    QStringList finishedPackets;
    QList<qint64> finishedSlots;
    std::unique_ptr<QTemporaryDir> folder;
    std::unique_ptr<TestClock> clock;
};

void tst_Repair::initTestCase()
{
    REQUIRE_PROGRAM("ffprobe");
    REQUIRE_PROGRAM("ffmpeg");
    QTemporaryDir made;
    QVERIFY(made.isValid());
    const QString recording = made.filePath(Name);
    {
        TestClock gaps(QDateTime(QDate(2024, 3, 1), QTime(9, 5, 3)));
        QVERIFY(VideoRecorder::instance().start(recording));
        gaps.advance(-100);
        recordFrames(0, RecordedFrames, &gaps);
        killed = contents(recording);
        VideoRecorder::instance().stop();
    }
    finished = contents(recording);
    finishedPackets = packetChecksums(recording);
    QCOMPARE(finishedPackets.size(), RecordedFrames);
    finishedSlots = frameSlots(recording);
    QCOMPARE(finishedSlots.size(), RecordedFrames);
    QCOMPARE(finishedSlots.last(), 2 * (RecordedFrames - 1));
    QCOMPARE(frameOffsets(finished).size(), RecordedFrames);
    QVERIFY(!isFinishedAvi(made.filePath(QStringLiteral("missing.avi"))));
    QVERIFY(isFinishedAvi(recording));
}

void tst_Repair::init()
{
    folder = std::make_unique<QTemporaryDir>();
    QVERIFY(folder->isValid());
    // Standing still: the frames of a test take consecutive slots.
    clock = std::make_unique<TestClock>(QDateTime(QDate(2024, 3, 1), QTime(9, 5, 3)));
}

void tst_Repair::cleanup()
{
    VideoRecorder::instance().stop();
    clock.reset();
    folder.reset();
}

void tst_Repair::cutShort_data()
{
    QTest::addColumn<qsizetype>("cut");       // bytes of the killed recording kept; -1 all
    QTest::addColumn<int>("frames");          // frames the cut leaves; -1: the file is left as it is
    QTest::addColumn<int>("damagedFrame");    // -1 none
    QTest::addColumn<QByteArray>("damage");

    const QList<qsizetype> frames = frameOffsets(finished);
    const qsizetype fifthFrameSize = 8 + littleEndian32(finished, frames[4] + 4);
    QTest::newRow("nothing written") << qsizetype(0) << -1 << -1 << QByteArray();
    QTest::newRow("inside the header") << frames[0] / 2 << -1 << -1 << QByteArray();
    QTest::newRow("right after the header, no frame") << frames[0] << 0 << -1 << QByteArray();
    QTest::newRow("between two frames") << frames[4] << 4 << -1 << QByteArray();
    QTest::newRow("in the middle of a frame") << frames[4] + fifthFrameSize / 2 << 4 << -1 << QByteArray();
    QTest::newRow("one byte short of a frame's end") << frames[4] + fifthFrameSize - 1 << 4 << -1 << QByteArray();
    // The writer hands every frame to the system as it is written.
    QTest::newRow("as the kill left it") << qsizetype(-1) << RecordedFrames << -1 << QByteArray();
    // The chunk's size reached the disk, its data did not.
    QTest::newRow("last frame of full length, all zeros")
        << qsizetype(-1) << RecordedFrames << RecordedFrames - 1 << QByteArray("zeros");
    QTest::newRow("a frame with garbage in its middle") << qsizetype(-1) << RecordedFrames << 5 << QByteArray("garbage");
    QTest::newRow("a frame whose second half is zeros")
        << qsizetype(-1) << RecordedFrames << 3 << QByteArray("second half zeros");
    QTest::newRow("a frame without its scan data") << qsizetype(-1) << RecordedFrames << 7 << QByteArray("no scan");
}

// A recording cut short at any point plays whole after a start, with every
// complete frame in the slot it was recorded in; a frame that is not whole
// leaves its slot empty. Starting again finds nothing more to do.
void tst_Repair::cutShort()
{
    QFETCH(qsizetype, cut);
    QFETCH(int, frames);
    QFETCH(int, damagedFrame);
    QFETCH(QByteArray, damage);
    QByteArray original = cut < 0 ? killed : killed.left(cut);
    if (damagedFrame >= 0)
        original = damaged(original, frameOffsets(finished).at(damagedFrame), damage);
    QVERIFY(write(path(), original));
    leaveMarker(path());
    QVERIFY(!isFinishedAvi(path()));

    const QStringList repaired = repairUnfinishedRecordings(QDir(folder->path()));
    QVERIFY(!hasMarker(path()));
    QCOMPARE(folderEntries(), QStringList{Name});
    if (frames < 0) {
        QVERIFY(repaired.isEmpty());
        QCOMPARE(contents(path()), original);
        return;
    }
    QList<int> kept;
    for (int i = 0; i < frames; ++i) {
        if (i != damagedFrame)
            kept.append(i);
    }
    QCOMPARE(repaired, QStringList{path()});
    QVERIFY(isFinishedAvi(path()));
    const VideoProbe probe = probeVideo(path());
    QCOMPARE(probe.frames, kept.size());
    QCOMPARE(probe.headerFrames, kept.isEmpty() ? 0 : finishedSlots.at(kept.last()) + 1);
    QCOMPARE(packetChecksums(path()), picked(finishedPackets, kept));
    QCOMPARE(frameSlots(path()), picked(finishedSlots, kept));

    const QByteArray afterRepair = contents(path());
    QVERIFY(repairUnfinishedRecordings(QDir(folder->path())).isEmpty());
    QCOMPARE(contents(path()), afterRepair);
}

void tst_Repair::leftAlone_data()
{
    QTest::addColumn<bool>("isFinished");
    QTest::addColumn<bool>("marked");

    QTest::newRow("unfinished, another program's") << false << false;
    QTest::newRow("finished, marker left behind") << true << true;
    QTest::newRow("finished, no marker") << true << false;
}

void tst_Repair::leftAlone()
{
    QFETCH(bool, isFinished);
    QFETCH(bool, marked);
    const QByteArray original = isFinished ? finished : killed;
    QVERIFY(write(path(), original));
    if (marked)
        leaveMarker(path());

    QVERIFY(repairUnfinishedRecordings(QDir(folder->path())).isEmpty());
    QCOMPARE(contents(path()), original);
    QVERIFY(!hasMarker(path()));
}

// Another instance's recording, open right now in the same folder.
void tst_Repair::openRecordingIsLeftAlone()
{
    QVERIFY(VideoRecorder::instance().start(path()));
    recordFrames(0, 3);
    const QByteArray open = contents(path());

    QVERIFY(repairUnfinishedRecordings(QDir(folder->path())).isEmpty());
    QVERIFY(hasMarker(path()));
    QCOMPARE(contents(path()), open);

    recordFrames(3, 2);
    VideoRecorder::instance().stop();
    QVERIFY(!hasMarker(path()));
    QCOMPARE(probeVideo(path()).headerFrames, 5);
    QCOMPARE(probeVideo(path()).frames, 5);
}

void tst_Repair::failedRepairKeepsOriginal()
{
    QVERIFY(write(path(), killed));
    leaveMarker(path());
    // A folder where the repaired copy should go: it cannot be written.
    const QString copy = folder->filePath(u'.' + Name + QStringLiteral(".repaired"));
    QVERIFY(QDir().mkdir(copy));

    QVERIFY(repairUnfinishedRecordings(QDir(folder->path())).isEmpty());
    QCOMPARE(contents(path()), killed);
    QVERIFY(hasMarker(path()));

    // The next start, with room for the copy, repairs it.
    QVERIFY(QDir().rmdir(copy));
    QCOMPARE(repairUnfinishedRecordings(QDir(folder->path())), QStringList{path()});
    QCOMPARE(probeVideo(path()).frames, RecordedFrames);
    QCOMPARE(frameSlots(path()), finishedSlots);
    QVERIFY(!hasMarker(path()));
}

void tst_Repair::writeLongUnfinished()
{
    QVERIFY(write(path(), killed));
    QVERIFY(QFile::resize(path(), 512LL * 1024 * 1024));
    leaveMarker(path());
}

// The repair runs beside the event loop, and a recording made meanwhile in
// the same folder is its own: the repair touches only the file it repairs.
void tst_Repair::repairsOnItsOwnThread()
{
    writeLongUnfinished();
    const QString other = folder->filePath(QStringLiteral("10-00-00.avi"));
    BackgroundRepair repair(QDir(folder->path()));
    QVERIFY(!repair.isFinished());

    QVERIFY(VideoRecorder::instance().start(other));
    recordFrames(0, 3);
    VideoRecorder::instance().stop();
    QTRY_VERIFY_WITH_TIMEOUT(repair.isFinished(), 300000);

    QCOMPARE(folderEntries(), (QStringList{Name, QStringLiteral("10-00-00.avi")}));
    QCOMPARE(probeVideo(path()).frames, RecordedFrames);
    QCOMPARE(packetChecksums(path()), finishedPackets);
    QCOMPARE(probeVideo(other).headerFrames, 3);
    QCOMPARE(probeVideo(other).frames, 3);
}

// The program's end stops a repair under way: the file and its marker stay
// as they were, for the next start, and no copy is left behind.
void tst_Repair::cancelledRepairLeavesFile()
{
    writeLongUnfinished();
    const QByteArray head = firstBytes(path(), killed.size());
    {
        BackgroundRepair repair(QDir(folder->path()));
        // Under way: the copy is being written.
        QTRY_VERIFY(QFile::exists(folder->filePath(u'.' + Name + QStringLiteral(".repaired"))));
        QVERIFY(!repair.isFinished());
    }
    QCOMPARE(folderEntries(), (QStringList{u'.' + Name + QStringLiteral(".unfinished"), Name}));
    QCOMPARE(QFileInfo(path()).size(), 512LL * 1024 * 1024);
    QCOMPARE(firstBytes(path(), killed.size()), head);
}

// A repair asked to stop stops at its next read: it reads a few blocks of
// the long recording at most, not the whole file, and leaves it as it was.
void tst_Repair::cancelStopsTheReading()
{
    writeLongUnfinished();
    const std::atomic_bool cancel{true};
    const qint64 before = bytesReadSoFar();
    QVERIFY(before >= 0);
    const RepairOutcome outcome = repairRecording(path(), &cancel);
    const qint64 read = bytesReadSoFar() - before;
    QCOMPARE(outcome.result, RepairOutcome::Cancelled);
    QVERIFY2(read < 16 * 1024 * 1024, qPrintable(QStringLiteral("%1 bytes read").arg(read)));
    QCOMPARE(folderEntries(), (QStringList{u'.' + Name + QStringLiteral(".unfinished"), Name}));
    QCOMPARE(QFileInfo(path()).size(), 512LL * 1024 * 1024);
}

// A recording whose camera fell silent for longer than the muxer fills in
// one go keeps the frame after the silence in its slot.
void tst_Repair::longSilenceKeepsItsSlots()
{
    QVERIFY(VideoRecorder::instance().start(path()));
    recordFrames(0, 2);
    clock->advance(52 * 60 * 1000);
    recordFrames(2, 1);
    const QByteArray open = contents(path());
    QVERIFY(VideoRecorder::instance().stop());
    const QList<qint64> recorded = frameSlots(path());
    QCOMPARE(recorded, (QList<qint64>{0, 1, 62400}));

    QVERIFY(write(path(), open));
    leaveMarker(path());
    QCOMPARE(repairUnfinishedRecordings(QDir(folder->path())), QStringList{path()});
    QCOMPARE(frameSlots(path()), recorded);
    QCOMPARE(probeVideo(path()).frames, 3);
}

void tst_Repair::leftoverCopyGoes_data()
{
    QTest::addColumn<QByteArray>("recording"); // "", "killed" or "finished"
    QTest::addColumn<QString>("marker");       // "", "left" or "held"
    QTest::addColumn<bool>("copyStays");

    QTest::newRow("no recording, no marker") << QByteArray() << QString() << false;
    QTest::newRow("finished recording, no marker") << QByteArray("finished") << QString() << false;
    QTest::newRow("finished recording, marker left") << QByteArray("finished") << QStringLiteral("left") << false;
    QTest::newRow("unfinished recording, marker left") << QByteArray("killed") << QStringLiteral("left") << false;
    // Another start repairs it right now.
    QTest::newRow("unfinished recording, marker held") << QByteArray("killed") << QStringLiteral("held") << true;
}

// A crash during a repair leaves its hidden copy, up to a part's size; the
// next start removes it, but not the copy of a repair under way.
void tst_Repair::leftoverCopyGoes()
{
    QFETCH(QByteArray, recording);
    QFETCH(QString, marker);
    QFETCH(bool, copyStays);
    const QString copy = folder->filePath(u'.' + Name + QStringLiteral(".repaired"));
    QVERIFY(write(copy, killed.left(killed.size() / 2)));
    if (!recording.isEmpty())
        QVERIFY(write(path(), recording == "killed" ? killed : finished));
    std::unique_ptr<RecordingMarker> held;
    if (marker == QLatin1String("left"))
        leaveMarker(path());
    if (marker == QLatin1String("held")) {
        bool taken = false;
        held = RecordingMarker::create(path(), &taken);
        QVERIFY(held);
    }

    repairUnfinishedRecordings(QDir(folder->path()));
    QCOMPARE(QFile::exists(copy), copyStays);
    if (recording == "finished")
        QCOMPARE(contents(path()), finished);
    if (recording == "killed" && !copyStays)
        QCOMPARE(probeVideo(path()).frames, RecordedFrames);
}

// FFmpeg's log level belongs to the process: the repair, on its own thread,
// leaves it as it is, so that the recorder's warnings are not silenced.
void tst_Repair::logLevelLeftAlone()
{
    QVERIFY(write(path(), killed));
    QVERIFY(QFile::resize(path(), 64LL * 1024 * 1024));
    leaveMarker(path());
    const int level = av_log_get_level();
    int changed = 0;
    {
        BackgroundRepair repair(QDir(folder->path()));
        while (!repair.isFinished()) {
            if (av_log_get_level() != level)
                ++changed;
            std::this_thread::yield();
        }
    }
    QCOMPARE(changed, 0);
    QCOMPARE(av_log_get_level(), level);
    QCOMPARE(probeVideo(path()).frames, RecordedFrames);
}

QTEST_MAIN(tst_Repair)
#include "tst_repair.moc"
