// SPDX-License-Identifier: MIT
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include "cannotrun.h"
#include "recorder/avioutput.h"
#include "recorder/recovery/recordingmarker.h"
#include "recorder/recovery/recordingrepair.h"
#include "testsupport.h"

namespace {

// How a run of the scenario program ended.
struct Run
{
    int exitCode = -1;
    int recorded = -1; // frames the recorder took, as it said
    QString output;
};

Run runScenario(const QStringList &arguments)
{
    Run run;
    QProcess scenario;
    scenario.start(QStringLiteral(SCENARIO_PROGRAM), arguments);
    if (!scenario.waitForFinished(120000) || scenario.exitStatus() != QProcess::NormalExit) {
        run.output = QStringLiteral("did not end: ") + scenario.errorString();
        return run;
    }
    run.exitCode = scenario.exitCode();
    run.output = QString::fromLocal8Bit(scenario.readAllStandardOutput() + scenario.readAllStandardError());
    const QRegularExpressionMatch said = QRegularExpression(QStringLiteral("recorded (\\d+)")).match(run.output);
    if (said.hasMatch())
        run.recorded = said.captured(1).toInt();
    return run;
}

QStringList entriesIn(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

constexpr int Frames = 40;
const QString Recording = QStringLiteral("10-00-00.avi");

} // namespace

class tst_DiskFailures : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void fileSizeLimit_data();
    void fileSizeLimit();
    void smallDiskFillsUp();
    void unsyncedFileKeepsItsMarker_data();
    void unsyncedFileKeepsItsMarker();
    void twoProgramsInOneFolder();

private:
    // What was written stays playable: a finished file, or one with its
    // marker that the next start repairs; either way with exactly the
    // frames the recorder took, the same as a run without trouble.
    void checkPlayable(const QString &folder, int recorded);

    QTemporaryDir work;
    QStringList referencePackets; // of a run without trouble
    qint64 referenceSize = 0;
};

void tst_DiskFailures::initTestCase()
{
    REQUIRE_PROGRAM("ffprobe");
    REQUIRE_PROGRAM("ffmpeg");
    QVERIFY(work.isValid());
    const QString reference = work.filePath(QStringLiteral("reference"));
    QVERIFY(QDir().mkpath(reference));
    const Run run = runScenario({"frames", reference, QString::number(Frames)});
    QVERIFY2(run.exitCode == 0 && run.recorded == Frames, qPrintable(run.output));
    QCOMPARE(entriesIn(reference), QStringList{Recording});
    referenceSize = QFileInfo(QDir(reference).filePath(Recording)).size();
    referencePackets = packetChecksums(QDir(reference).filePath(Recording));
    QCOMPARE(referencePackets.size(), Frames);
}

void tst_DiskFailures::checkPlayable(const QString &folder, int recorded)
{
    const QString path = QDir(folder).filePath(Recording);
    if (!isFinishedAvi(path)) {
        QVERIFY2(QFile::exists(RecordingMarker::markerPath(path)), "an unfinished recording without its marker");
        QCOMPARE(repairUnfinishedRecordings(QDir(folder)), QStringList{path});
    }
    QCOMPARE(entriesIn(folder).filter(QRegularExpression(QStringLiteral("^\\."))), QStringList());
    QVERIFY(isFinishedAvi(path));
    QCOMPARE(packetChecksums(path), referencePackets.mid(0, recorded));
}

void tst_DiskFailures::fileSizeLimit_data()
{
    QTest::addColumn<qint64>("limitOffset"); // bytes from the reference size; 0: half of it
    QTest::addColumn<int>("then");           // s the clock moves on before the stop
    QTest::addColumn<int>("exitCode");       // 1: recording stopped by itself; 4: the stop failed
    QTest::addColumn<int>("recorded");       // -1: fewer than all

    QTest::newRow("a frame's write fails") << qint64(0) << 0 << 1 << -1;
    // The last picture shows on for 10 minutes: a chunk for each 50 ms.
    QTest::newRow("the stretch to the stop does not fit") << qint64(20000) << 600 << 4 << Frames;
    QTest::newRow("the index does not fit") << qint64(-100) << 0 << 4 << Frames;
}

// A file-size limit (a quota, RLIMIT_FSIZE) stops the recording at the first
// write that fails, wherever it comes: the program is told, nothing is
// counted as written that was not, and the file plays after the next start.
void tst_DiskFailures::fileSizeLimit()
{
    QFETCH(qint64, limitOffset);
    QFETCH(int, then);
    QFETCH(int, exitCode);
    QFETCH(int, recorded);
    const QString folder = work.filePath(QString::fromLatin1(QTest::currentDataTag()));
    QVERIFY(QDir().mkpath(folder));
    const qint64 limit = limitOffset == 0 ? referenceSize / 2 : referenceSize + limitOffset;

    const Run run = runScenario({"frames", folder, QString::number(Frames), "--then", QString::number(then),
                                 "--file-size-limit", QString::number(limit)});
    QVERIFY2(run.exitCode == exitCode, qPrintable(run.output));
    if (recorded < 0)
        QVERIFY2(run.recorded > 0 && run.recorded < Frames, qPrintable(run.output));
    else
        QCOMPARE(run.recorded, recorded);
    QVERIFY(QFileInfo(QDir(folder).filePath(Recording)).size() <= limit);
    checkPlayable(folder, run.recorded);
}

// A small disk of its own (tmpfs) fills up while recording, by another
// file: the write that fails stops the recording, and once there is room
// again the next start leaves a playable file of every frame taken.
void tst_DiskFailures::smallDiskFillsUp()
{
    REQUIRE_PROGRAM("unshare");
    const QString disk = work.filePath(QStringLiteral("disk"));
    const QString kept = work.filePath(QStringLiteral("kept"));
    QVERIFY(QDir().mkpath(disk));
    QVERIFY(QDir().mkpath(kept));
    // The disk exists only in a mount namespace of the shell's own.
    const QString script = QStringLiteral(
        "set -u\n"
        "mount -t tmpfs -o size=12m tmpfs \"$1\" || exit 100\n"
        "\"$3\" frames \"$1\" 40 --fill-after 10\n"
        "recorded=$?\n"
        "rm -f \"$1/filler\" && \"$3\" repair \"$1\" && cp -a \"$1/.\" \"$2/\" || exit 101\n"
        "exit $recorded\n");
    QProcess shell;
    shell.start(QStringLiteral("unshare"), {"-m", "--propagation", "private", "sh", "-c", script, "sh", disk, kept,
                                            QStringLiteral(SCENARIO_PROGRAM)});
    QVERIFY(shell.waitForFinished(120000));
    const QString output = QString::fromLocal8Bit(shell.readAllStandardOutput() + shell.readAllStandardError());
    if (shell.exitStatus() != QProcess::NormalExit || shell.exitCode() == 100
        || output.contains(QLatin1String("unshare failed")))
        CANNOT_RUN(QStringLiteral("no tmpfs of the test's own: ") + output.trimmed());
    QVERIFY2(shell.exitCode() == 1, qPrintable(output));
    const int recorded = QRegularExpression(QStringLiteral("recorded (\\d+)")).match(output).captured(1).toInt();
    QVERIFY2(recorded >= 10 && recorded < Frames, qPrintable(output));
    QCOMPARE(entriesIn(kept), QStringList{Recording});
    checkPlayable(kept, recorded);
}

void tst_DiskFailures::unsyncedFileKeepsItsMarker_data()
{
    QTest::addColumn<QStringList>("scenario"); // after the program and the folder
    QTest::addColumn<QList<int>>("exitCodes"); // 1: stopped by itself; 4: the stop failed

    // Mostly too quick for the sync of each second: the stop's sync fails.
    QTest::newRow("the sync at the stop") << QStringList{"frames", "FOLDER", "40"} << QList<int>{4, 1};
    QTest::newRow("the sync of each second") << QStringList{"record", "FOLDER", "5"} << QList<int>{1};
}

// A disk that takes the writes but cannot keep them, as a disk image whose
// own disk is full (or a USB disk pulled out): a sync fails with EIO. The
// recording stops and says so, and the file keeps its marker.
void tst_DiskFailures::unsyncedFileKeepsItsMarker()
{
    QFETCH(QStringList, scenario);
    QFETCH(QList<int>, exitCodes);
    const QString row = QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-');
    REQUIRE_PROGRAM("unshare");
    REQUIRE_PROGRAM("mkfs.ext4");
    const QString under = work.filePath(QStringLiteral("under-") + row);
    const QString disk = work.filePath(QStringLiteral("image-") + row);
    const QString listing = work.filePath(QStringLiteral("listing-") + row);
    QVERIFY(QDir().mkpath(under));
    QVERIFY(QDir().mkpath(disk));
    scenario.replaceInStrings(QStringLiteral("FOLDER"), disk);
    // A 64 MiB disk image on a tmpfs of 1.5 MiB, in a mount namespace of the shell's own.
    const QString script = QStringLiteral(
        "set -u\n"
        "mount -t tmpfs -o size=1500k tmpfs \"$1\" || exit 100\n"
        "truncate -s 64M \"$1/disk.img\" || exit 100\n"
        "mkfs.ext4 -q -O ^has_journal -E lazy_itable_init=1 \"$1/disk.img\" || exit 100\n"
        "mount -o loop \"$1/disk.img\" \"$2\" || exit 100\n"
        "shift 3\n"
        "\"$@\"\n"
        "recorded=$?\n"
        "ls -a \"$DISK\" > \"$LISTING\"\n"
        "exit $recorded\n");
    QProcess shell;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISK"), disk);
    environment.insert(QStringLiteral("LISTING"), listing);
    shell.setProcessEnvironment(environment);
    shell.start(QStringLiteral("unshare"), QStringList{"-m", "--propagation", "private", "sh", "-c", script, "sh", under,
                                                      disk, "-", QStringLiteral(SCENARIO_PROGRAM)}
                                               + scenario);
    QVERIFY(shell.waitForFinished(120000));
    const QString output = QString::fromLocal8Bit(shell.readAllStandardOutput() + shell.readAllStandardError());
    if (shell.exitStatus() != QProcess::NormalExit || shell.exitCode() == 100
        || output.contains(QLatin1String("unshare failed")))
        CANNOT_RUN(QStringLiteral("no disk image of the test's own: ") + output.trimmed());
    QVERIFY2(exitCodes.contains(shell.exitCode()), qPrintable(output));
    QFile entries(listing);
    QVERIFY(entries.open(QIODevice::ReadOnly));
    const QByteArray listed = entries.readAll();
    QVERIFY2(listed.contains(".avi.unfinished"), listed.constData());
}

// Two programs record into one folder and cut their parts in the same
// second: each takes names of its own, and both record to the end.
void tst_DiskFailures::twoProgramsInOneFolder()
{
    const QString folder = work.filePath(QStringLiteral("shared"));
    QVERIFY(QDir().mkpath(folder));
    QProcess first;
    QProcess second;
    for (QProcess *program : {&first, &second})
        program->start(QStringLiteral(SCENARIO_PROGRAM), {"record", folder, "2", "10:59:59"});
    for (QProcess *program : {&first, &second}) {
        QVERIFY(program->waitForFinished(60000));
        QVERIFY2(program->exitCode() == 0, program->readAllStandardError().constData());
    }
    QCOMPARE(entriesIn(folder),
             (QStringList{"10-59-59-1.avi", "10-59-59.avi", "11-00-00-1.avi", "11-00-00.avi"}));
    for (const QString &name : entriesIn(folder)) {
        QVERIFY2(isFinishedAvi(QDir(folder).filePath(name)), qPrintable(name));
        QVERIFY2(probeVideo(QDir(folder).filePath(name)).frames > 5, qPrintable(name));
    }
}

QTEST_MAIN(tst_DiskFailures)
#include "tst_diskfailures.moc"
