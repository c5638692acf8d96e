// SPDX-License-Identifier: MIT
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <optional>

#include "cannotrun.h"
#include "recorder/recovery/recordingmarker.h"
#include "testsupport.h"

namespace {

// The only system calls strace is told to log: those that open or create files, write, sync,
// rename and unlink. sync_file_range is logged too, but isSync does not count it as a sync.
const QStringList TracedCalls{"openat", "write", "pwrite64", "fsync", "fdatasync", "sync_file_range", "rename",
                              "renameat", "renameat2", "unlink", "unlinkat"};
// Longest that written data may wait to reach the disk.
constexpr double MostSecondsUnsynced = 2.0;

// One system call as strace -f -ttt -T -y logged it.
struct Call
{
    QString name;
    // Taken from the -ttt timestamp: seconds since the epoch, to the microsecond.
    double start = 0;    // seconds
    // The start plus the duration that -T prints in angle brackets at the end of the line.
    double end = 0;
    // The number after "=". A failed call such as "= -1 EIO (...)" keeps its negative value, so
    // checks that need success compare against 0 or above.
    long long result = -1;
    // Only absolute paths are kept. They come from -y annotations and from quoted path arguments,
    // and may include the path of a returned descriptor.
    QStringList paths;   // of the descriptors and path arguments, in order
    QString arguments;

    // For calls on a descriptor, such as write(3</r/a.avi>, ...) or fsync, the first path is that
    // descriptor's file.
    bool on(const QString &path) const { return paths.value(0) == path; }
    // An openat() that made the file, or would have.
    bool creates(const QString &path) const
    {
        // paths[1] is the name openat was given, after the path of its directory descriptor. Any
        // successful open with O_CREAT counts, even when the file already existed.
        return name == QLatin1String("openat") && paths.value(1) == path && arguments.contains(QLatin1String("O_CREAT"))
            && result >= 0;
    }
    // sync_file_range is deliberately left out, since it does not make the data durable.
    bool isSync() const { return name == QLatin1String("fsync") || name == QLatin1String("fdatasync"); }
};

// The calls in the order they began; a call that another thread interrupted
// ("<unfinished ...>", "<... resumed>") is put together again.
QList<Call> readTrace(const QString &log)
{
    // With -f and -o, strace starts each line with the thread id. The groups are the thread, the
    // -ttt time and the rest of the line.
    static const QRegularExpression line(QStringLiteral("^(\\d+)\\s+(\\d+\\.\\d+)\\s+(.*)$"));
    static const QRegularExpression begun(QStringLiteral("^(\\w+)\\((.*)"));
    // The second half of a call that another thread's line interrupted. It carries no new start
    // time.
    static const QRegularExpression resumed(QStringLiteral("^<\\.\\.\\. (\\w+) resumed>(.*)"));
    // Matches the return value and the -T duration, e.g. "= 0 <0.000012>". Lines without them,
    // such as "= ?" for a call that never returned, give no Call at all.
    static const QRegularExpression outcome(QStringLiteral("= (-?\\d+).*<(\\d+\\.\\d+)>\\s*$"));
    // The first alternative is a -y annotation and the second a quoted string. Both must start
    // with '/', so sockets such as <socket:[...]> and relative names are skipped.
    static const QRegularExpression path(QStringLiteral("<(/[^>]*)>|\"(/[^\"]*)\""));
    QFile file(log);
    // An unreadable log gives an empty list, which traced() reports as nothing traced.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QList<Call> calls;
    // Keyed by thread, because a thread has at most one call in flight at a time.
    QHash<QString, Call> unfinished;
    // Takes the call by value and fills in its result and end. The end is measured from the start
    // of the first half, so a resumed call spans its whole duration.
    const auto finish = [&](Call call, const QString &text) {
        const QRegularExpressionMatch result = outcome.match(text);
        if (!result.hasMatch())
            return;
        call.result = result.captured(1).toLongLong();
        call.end = call.start + result.captured(2).toDouble();
        calls.append(call);
    };
    const auto pathsIn = [](const QString &text) {
        QStringList found;
        for (auto match = path.globalMatch(text); match.hasNext();) {
            const QRegularExpressionMatch next = match.next();
            // Exactly one alternative of the pattern matched, so the empty capture belongs to the
            // other one.
            found.append(next.captured(1).isEmpty() ? next.captured(2) : next.captured(1));
        }
        return found;
    };
    while (!file.atEnd()) {
        // Trimmed first, so the trailing newline does not defeat the $ anchors of the patterns.
        const QRegularExpressionMatch parts = line.match(QString::fromUtf8(file.readLine()).trimmed());
        if (!parts.hasMatch())
            continue;
        const QString thread = parts.captured(1);
        const QString text = parts.captured(3);
        if (const QRegularExpressionMatch later = resumed.match(text); later.hasMatch()) {
            // A resumed half whose first half was never seen is dropped.
            if (unfinished.contains(thread))
                finish(unfinished.take(thread), later.captured(2));
            continue;
        }
        const QRegularExpressionMatch call = begun.match(text);
        if (!call.hasMatch())
            continue;
        Call started;
        started.name = call.captured(1);
        started.start = parts.captured(2).toDouble();
        // Cuts off the " <unfinished ...>" marker. For a finished call the text still holds "=
        // result <time>", so the paths can include the returned descriptor's path.
        started.arguments = call.captured(2).section(QStringLiteral(" <unfinished"), 0, 0);
        started.paths = pathsIn(started.arguments);
        if (text.endsWith(QLatin1String("<unfinished ...>")))
            unfinished.insert(thread, started);
        else
            finish(started, call.captured(2));
    }
    // A resumed call is appended only when it ends, so the list is sorted by start. The stable
    // sort keeps calls with equal starts in log order.
    std::stable_sort(calls.begin(), calls.end(), [](const Call &a, const Call &b) { return a.start < b.start; });
    return calls;
}

QString describe(const Call &call)
{
    // Gives, for example, "fsync(/r/11-00-00.avi) at 12.345678", naming the failing call in a
    // message.
    return QStringLiteral("%1(%2) at %3").arg(call.name, call.paths.join(u' ')).arg(call.start, 0, 'f', 6);
}

// Runs the scenario program under strace; the calls it made, or empty with *error set.
QList<Call> traced(const QStringList &arguments, const QString &log, QString *error)
{
    QProcess strace;
    // -f follows threads, -ttt and -T give absolute times and durations, and -y gives descriptors'
    // paths. -s 0 keeps written data out of the log.
    strace.start(QStringLiteral("strace"), QStringList{"-f", "-ttt", "-T", "-y", "-s", "0", "-e",
                                                       "trace=" + TracedCalls.join(u','), "-o", log,
                                                       QStringLiteral(SCENARIO_PROGRAM)}
                                               + arguments);
    // The scenario's exit code is not checked here; only the trace counts.
    if (!strace.waitForFinished(120000)) {
        *error = QStringLiteral("strace did not end: ") + strace.errorString();
        return {};
    }
    const QList<Call> calls = readTrace(log);
    // An empty list stands for both strace failing and nothing matching, so its stderr is passed
    // on for the message.
    if (calls.isEmpty())
        *error = QStringLiteral("nothing traced: ") + QString::fromLocal8Bit(strace.readAllStandardError());
    return calls;
}

// Scans in start order, so it finds the earliest call that began and matches.
std::optional<Call> firstOf(const QList<Call> &calls, const std::function<bool(const Call &)> &matches)
{
    for (const Call &call : calls) {
        if (matches(call))
            return call;
    }
    return std::nullopt;
}

std::optional<Call> lastOf(const QList<Call> &calls, const std::function<bool(const Call &)> &matches)
{
    // Scans backwards, so it finds the latest call that began and matches.
    for (auto call = calls.crbegin(); call != calls.crend(); ++call) {
        if (matches(*call))
            return *call;
    }
    return std::nullopt;
}

bool isWriteOn(const Call &call, const QString &path)
{
    // Only writes that moved at least one byte count; failed or empty writes are ignored.
    return (call.name == QLatin1String("write") || call.name == QLatin1String("pwrite64")) && call.on(path)
        && call.result > 0;
}

// A sync of the file that began after the moment and was done by the deadline.
bool syncedBetween(const QList<Call> &calls, const QString &path, double after, double deadline)
{
    // A single successful sync inside the window is enough. Example: after 12.001 and deadline
    // 14.0 accept an fsync that runs from 12.5 to 12.6.
    return std::any_of(calls.cbegin(), calls.cend(), [&](const Call &call) {
        return call.isSync() && call.on(path) && call.result == 0 && call.start >= after && call.end <= deadline;
    });
}

} // namespace

class tst_Durability : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void recordingReachesTheDisk();
    void repairedCopyReachesTheDiskFirst();

private:
    // Shared by both tests; it holds their recordings and strace logs.
    QTemporaryDir folder;
};

void tst_Durability::initTestCase()
{
    REQUIRE_PROGRAM("strace");
    QVERIFY(folder.isValid());
    QProcess probe;
    // Tracing `true` shows whether ptrace works here at all. If it is forbidden, the test is
    // skipped rather than failed.
    probe.start(QStringLiteral("strace"), {"-o", "/dev/null", "true"});
    if (!probe.waitForFinished(10000) || probe.exitCode() != 0)
        CANNOT_RUN("strace cannot trace here: " + QString::fromLocal8Bit(probe.readAllStandardError()).trimmed());
}

// Recording across a full hour: each part's marker and file are made and
// their folder synced before the file's first byte; while each part is open,
// every write is on the disk within 2 s; each part is synced after its last
// write, and then its folder, before its marker goes.
void tst_Durability::recordingReachesTheDisk()
{
    const QString recordings = folder.filePath(QStringLiteral("recordings"));
    QVERIFY(QDir().mkpath(recordings));
    QString error;
    // The part names checked below show that recording from 10:59:57 is cut at the hour into two
    // parts.
    const QList<Call> calls = traced({"record", recordings, "5", "10:59:57"}, folder.filePath("record.log"), &error);
    QVERIFY2(!calls.isEmpty(), qPrintable(error));

    const QStringList parts = QDir(recordings).entryList({"*.avi"}, QDir::Files, QDir::Name);
    QCOMPARE(parts, (QStringList{"10-59-57.avi", "11-00-00.avi"}));
    // Hidden files are counted too, so no marker or temporary copy may be left behind.
    QCOMPARE(QDir(recordings).entryList(QDir::Files | QDir::Hidden).size(), 2);
    for (const QString &name : parts) {
        const QString part = QDir(recordings).filePath(name);
        QList<Call> writes;
        std::copy_if(calls.cbegin(), calls.cend(), std::back_inserter(writes),
                     [&](const Call &call) { return isWriteOn(call, part); });
        // More than 20 writes, so the 2-second rule below is checked across many writes of each
        // part.
        QVERIFY2(writes.size() > 20, qPrintable(name));
        const std::optional<Call> unmarked = lastOf(calls, [&](const Call &call) {
            // The latest successful unlink of this part's marker. Any syscall whose name starts
            // with "unlink" counts, so unlinkat does too.
            return call.name.startsWith(QLatin1String("unlink")) && call.paths.contains(RecordingMarker::markerPath(part))
                && call.result == 0;
        });
        QVERIFY2(unmarked, qPrintable(name + QStringLiteral(": its marker was not removed")));
        // The sync must begin after the last write ended and end before the unlink began.
        QVERIFY2(syncedBetween(calls, part, writes.last().end, unmarked->start),
                 qPrintable(name + QStringLiteral(": not synced between its last write and ") + describe(*unmarked)));
        const QString folderPath = QDir(recordings).absolutePath();
        // Needs the latest successful sync before the marker went, so that the folder sync can be
        // required after it.
        const std::optional<Call> partSynced = lastOf(calls, [&](const Call &call) {
            return call.isSync() && call.on(part) && call.result == 0 && call.start < unmarked->start;
        });
        QVERIFY(partSynced);
        QVERIFY2(syncedBetween(calls, folderPath, partSynced->end, unmarked->start),
                 qPrintable(name + QStringLiteral(": its folder was not synced between its last sync and ")
                            + describe(*unmarked)));
        const std::optional<Call> marked = firstOf(calls, [&](const Call &call) {
            return call.creates(RecordingMarker::markerPath(part));
        });
        const std::optional<Call> made = firstOf(calls, [&](const Call &call) { return call.creates(part); });
        QVERIFY2(marked && made, qPrintable(name + QStringLiteral(": its marker or file was never made")));
        // The marker's creation must end before the part's creation begins, so a crash never
        // leaves a part without its marker.
        QVERIFY2(marked->end <= made->start, qPrintable(name + QStringLiteral(": the file came before its marker")));
        // The first write on the part is the deadline for syncing the folder after each creation.
        QVERIFY2(syncedBetween(calls, folderPath, marked->end, writes.first().start),
                 qPrintable(name + QStringLiteral(": the folder was not synced between the marker's creation and ")
                            + describe(writes.first())));
        QVERIFY2(syncedBetween(calls, folderPath, made->end, writes.first().start),
                 qPrintable(name + QStringLiteral(": the folder was not synced between the file's creation and ")
                            + describe(writes.first())));
        for (const Call &write : writes) {
            // Example: a write that starts at 12.0 and ends at 12.001 needs a sync between 12.001
            // and 14.0. The last write is held to this as well.
            QVERIFY2(syncedBetween(calls, part, write.end, write.start + MostSecondsUnsynced),
                     qPrintable(name + QStringLiteral(": not synced within 2 s of ") + describe(write)));
        }
    }
}

// The repaired copy is synced after its last write and before it replaces
// the recording; the folder is synced after the rename, and the marker goes
// last.
void tst_Durability::repairedCopyReachesTheDiskFirst()
{
    const QString recordings = folder.filePath(QStringLiteral("crashed"));
    QVERIFY(QDir().mkpath(recordings));
    QProcess crash;
    // With --crash the program exits with 3, leaving one recording and its marker for the repair
    // below.
    crash.start(QStringLiteral(SCENARIO_PROGRAM), {"record", recordings, "1", "--crash"});
    QVERIFY(crash.waitForFinished(60000));
    QCOMPARE(crash.exitCode(), 3);
    const QStringList names = QDir(recordings).entryList({"*.avi"}, QDir::Files);
    QCOMPARE(names.size(), 1);
    const QString recording = QDir(recordings).filePath(names.first());
    QVERIFY(QFile::exists(RecordingMarker::markerPath(recording)));

    QString error;
    const QList<Call> calls = traced({"repair", recordings}, folder.filePath("repair.log"), &error);
    QVERIFY2(!calls.isEmpty(), qPrintable(error));
    QVERIFY(!QFile::exists(RecordingMarker::markerPath(recording)));
    // The repair must leave a playable file of more than 5 frames, with its marker gone.
    QVERIFY(probeVideo(recording).frames > 5);

    // The copy is hidden in the same folder, e.g. "10-00-00.avi" is repaired into
    // ".10-00-00.avi.repaired".
    const QString copy = QDir(recordings).filePath(u'.' + names.first() + QStringLiteral(".repaired"));
    const std::optional<Call> lastWrite = lastOf(calls, [&](const Call &call) { return isWriteOn(call, copy); });
    QVERIFY2(lastWrite, "the copy was never written");
    const std::optional<Call> replaced = lastOf(calls, [&](const Call &call) {
        // The rename must name exactly the copy and then the recording, in that order.
        return call.name.startsWith(QLatin1String("rename")) && call.paths == QStringList{copy, recording}
            && call.result == 0;
    });
    QVERIFY2(replaced, "the copy did not replace the recording");
    QVERIFY2(syncedBetween(calls, copy, lastWrite->end, replaced->start),
             qPrintable(QStringLiteral("the copy was not synced before ") + describe(*replaced)));
    // 1e12 seconds lies far beyond any epoch timestamp, so any successful folder sync after the
    // rename counts.
    QVERIFY2(syncedBetween(calls, QDir(recordings).absolutePath(), replaced->end, 1e12),
             "the folder was not synced after the rename");
    const std::optional<Call> unmarked = lastOf(calls, [&](const Call &call) {
        return call.name.startsWith(QLatin1String("unlink")) && call.paths.contains(RecordingMarker::markerPath(recording));
    });
    // The marker's unlink must begin only after the rename has ended.
    QVERIFY2(unmarked && unmarked->start >= replaced->end, "the marker went before the copy was in place");
}

QTEST_MAIN(tst_Durability)
#include "tst_durability.moc"
