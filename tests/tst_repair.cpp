#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <opencv2/core.hpp>
#include <opencv2/core/core_c.h>
#include <opencv2/imgproc.hpp>

#include <memory>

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
    RecordingMarker marker(recording);
    QVERIFY(marker.isValid());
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

// Where each frame's chunk begins in the finished AVI.
QList<qsizetype> frameOffsets(const QByteArray &avi)
{
    QList<qsizetype> offsets;
    qsizetype at = avi.indexOf("movi") + 4;
    while (at > 4 && at + 8 <= avi.size() && avi.mid(at + 2, 2) == "dc") {
        offsets.append(at);
        const quint32 size = littleEndian32(avi, at + 4);
        at += 8 + size + (size & 1);
    }
    return offsets;
}

// The checksum of every video packet, in order, as ffmpeg reads the file.
QStringList packetChecksums(const QString &path)
{
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {"-v", "error", "-i", path, "-map", "0:v:0", "-c", "copy", "-f", "framemd5", "-"});
    if (!ffmpeg.waitForFinished(60000) || ffmpeg.exitCode() != 0)
        return {QStringLiteral("ffmpeg failed: ") + QString::fromLocal8Bit(ffmpeg.readAllStandardError())};
    QStringList checksums;
    for (const QByteArray &line : ffmpeg.readAllStandardOutput().split('\n')) {
        if (!line.isEmpty() && !line.startsWith('#'))
            checksums.append(QString::fromLatin1(line.split(',').last().trimmed()));
    }
    return checksums;
}

void recordFrames(int first, int count)
{
    for (int i = first; i < first + count; ++i) {
        const QImage picture = makeTestPicture(QSize(320, 240), i * 20).convertToFormat(QImage::Format_RGB888);
        cv::Mat rgb(picture.height(), picture.width(), CV_8UC3, const_cast<uchar *>(picture.constBits()),
                    size_t(picture.bytesPerLine()));
        cv::Mat bgr;
        cv::cvtColor(rgb, bgr, cv::COLOR_RGB2BGR);
        IplImage raster = cvIplImage(bgr);
        QVERIFY(VideoRecorder::instance().record(&raster));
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
    std::unique_ptr<QTemporaryDir> folder;
};

void tst_Repair::initTestCase()
{
    REQUIRE_PROGRAM("ffprobe");
    REQUIRE_PROGRAM("ffmpeg");
    QTemporaryDir made;
    QVERIFY(made.isValid());
    const QString recording = made.filePath(Name);
    QVERIFY(VideoRecorder::instance().start(recording));
    recordFrames(0, RecordedFrames);
    killed = contents(recording);
    VideoRecorder::instance().stop();
    finished = contents(recording);
    finishedPackets = packetChecksums(recording);
    QCOMPARE(finishedPackets.size(), RecordedFrames);
    QCOMPARE(frameOffsets(finished).size(), RecordedFrames);
    QVERIFY(!isFinishedAvi(made.filePath(QStringLiteral("missing.avi"))));
    QVERIFY(isFinishedAvi(recording));
}

void tst_Repair::init()
{
    folder = std::make_unique<QTemporaryDir>();
    QVERIFY(folder->isValid());
}

void tst_Repair::cleanup()
{
    VideoRecorder::instance().stop();
    folder.reset();
}

void tst_Repair::cutShort_data()
{
    QTest::addColumn<qsizetype>("cut");   // bytes of the killed recording kept; -1 all
    QTest::addColumn<int>("frames");      // frames after the repair; -1: left as it is

    const QList<qsizetype> frames = frameOffsets(finished);
    const qsizetype fifthFrameSize = frames[5] - frames[4];
    QTest::newRow("nothing written") << qsizetype(0) << -1;
    QTest::newRow("inside the header") << frames[0] / 2 << -1;
    QTest::newRow("right after the header, no frame") << frames[0] << 0;
    QTest::newRow("between two frames") << frames[4] << 4;
    QTest::newRow("in the middle of a frame") << frames[4] + fifthFrameSize / 2 << 4;
    QTest::newRow("one byte short of a frame's end") << frames[5] - 1 << 4;
    // The writer hands every frame to the system as it is written.
    QTest::newRow("as the kill left it") << qsizetype(-1) << RecordedFrames;
}

// A recording cut short at any point plays whole after a start, with every
// complete frame; starting again finds nothing more to do.
void tst_Repair::cutShort()
{
    QFETCH(qsizetype, cut);
    QFETCH(int, frames);
    const QByteArray original = cut < 0 ? killed : killed.left(cut);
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
    QCOMPARE(repaired, QStringList{path()});
    QVERIFY(isFinishedAvi(path()));
    QCOMPARE(probeVideo(path()).headerFrames, frames);
    QCOMPARE(probeVideo(path()).frames, frames);
    QCOMPARE(packetChecksums(path()), finishedPackets.mid(0, frames));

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
    QCOMPARE(probeVideo(path()).frames, probeVideo(path()).headerFrames);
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
        QTest::qWait(200);
        QVERIFY(!repair.isFinished());
    }
    QCOMPARE(folderEntries(), (QStringList{u'.' + Name + QStringLiteral(".unfinished"), Name}));
    QCOMPARE(QFileInfo(path()).size(), 512LL * 1024 * 1024);
    QCOMPARE(firstBytes(path(), killed.size()), head);
}

QTEST_MAIN(tst_Repair)
#include "tst_repair.moc"
