// SPDX-License-Identifier: MIT
#include "videoprobe.h"

#include <QDir>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>

#include "commandrunner.h"

namespace {
// Each tool run gets up to two minutes.
constexpr int ToolTimeoutMs = 120000;
}

VideoProbe probeVideo(const QString &file)
{
    // -count_frames decodes the whole first video stream so that nb_read_frames holds the frames
    // actually read. The output has one key=value line per field.
    const CommandResult result = runCommand(
        QStringLiteral("ffprobe"),
        {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"), QStringLiteral("v:0"),
         QStringLiteral("-count_frames"), QStringLiteral("-show_entries"),
         QStringLiteral("stream=codec_name,width,height,r_frame_rate,nb_frames,nb_read_frames:format=duration"),
         QStringLiteral("-of"), QStringLiteral("default=noprint_wrappers=1"), file},
        ToolTimeoutMs);
    VideoProbe probe;
    // The report is kept even on success, so summary() can fall back to it when the stream turns
    // out unreadable.
    probe.report = result.describe();
    if (!result.succeeded())
        return probe;
    QMap<QString, QString> fields;
    // Splits at the first '='. Lines with no key are skipped, and a key seen again overwrites the
    // earlier value.
    for (const QByteArray &line : result.output.split('\n')) {
        const qsizetype equals = line.indexOf('=');
        if (equals > 0)
            fields.insert(QString::fromUtf8(line.left(equals)), QString::fromUtf8(line.mid(equals + 1)).trimmed());
    }
    // A stream counts as readable only if ffprobe reported a codec for it.
    probe.readable = fields.contains(QStringLiteral("codec_name"));
    probe.codec = fields.value(QStringLiteral("codec_name"));
    probe.size = QSize(fields.value(QStringLiteral("width")).toInt(), fields.value(QStringLiteral("height")).toInt());
    probe.frameRate = fields.value(QStringLiteral("r_frame_rate"));
    const QString frames = fields.value(QStringLiteral("nb_read_frames"));
    // -1 when unreadable, 0 for "N/A", otherwise the number: "nb_read_frames=250" gives 250.
    probe.frames = !probe.readable ? -1 : frames == QLatin1String("N/A") ? 0 : frames.toInt();
    const QString headerFrames = fields.value(QStringLiteral("nb_frames"));
    probe.headerFrames = !probe.readable ? -1 : headerFrames == QLatin1String("N/A") ? 0 : headerFrames.toInt();
    bool hasDuration = false;
    const double duration = fields.value(QStringLiteral("duration")).toDouble(&hasDuration);
    probe.duration = hasDuration ? duration : -1;
    return probe;
}

int countFramesOnDisk(const QString &file)
{
    // Counts packets without decoding them; with nokey=1 the output is the number alone.
    const CommandResult result = runCommand(
        QStringLiteral("ffprobe"),
        {QStringLiteral("-v"), QStringLiteral("quiet"), QStringLiteral("-select_streams"), QStringLiteral("v:0"),
         QStringLiteral("-count_packets"), QStringLiteral("-show_entries"), QStringLiteral("stream=nb_read_packets"),
         QStringLiteral("-of"), QStringLiteral("default=noprint_wrappers=1:nokey=1"), file},
        ToolTimeoutMs);
    bool isNumber = false;
    const int count = result.output.trimmed().toInt(&isNumber);
    // -1 when ffprobe fails or its output is not one number.
    return result.succeeded() && isNumber ? count : -1;
}

QList<qint64> frameSlots(const QString &file)
{
    // One pts per line, in the order the packets are read.
    const CommandResult result = runCommand(
        QStringLiteral("ffprobe"),
        {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"), QStringLiteral("v:0"),
         QStringLiteral("-show_entries"), QStringLiteral("packet=pts"), QStringLiteral("-of"),
         QStringLiteral("default=noprint_wrappers=1:nokey=1"), file},
        ToolTimeoutMs);
    QList<qint64> stamps;
    if (!result.succeeded())
        return stamps;
    for (const QByteArray &line : result.output.split('\n')) {
        bool isNumber = false;
        // Lines that are not numbers, such as "N/A" or the empty last line, are skipped.
        const qint64 slot = line.trimmed().toLongLong(&isNumber);
        if (isNumber)
            stamps.append(slot);
    }
    return stamps;
}

QString VideoProbe::summary() const
{
    if (!readable)
        return report;
    // For example "h264 640x480 at 25/1, 250 frames".
    return QStringLiteral("%1 %2x%3 at %4, %5 frames")
        .arg(codec)
        .arg(size.width())
        .arg(size.height())
        .arg(frameRate)
        .arg(frames);
}

QList<QImage> decodeFrames(const QString &file, QString *error)
{
    QString ignored;
    // why refers to the caller's string or to a local one, so the writes below need no null check.
    QString &why = error ? *error : ignored;
    QList<QImage> frames;
    QTemporaryDir folder;
    if (!folder.isValid()) {
        why = QStringLiteral("no temporary folder: ") + folder.errorString();
        return frames;
    }
    // passthrough: each frame of the file once, whatever its time stamp.
    const CommandResult result = runCommand(
        QStringLiteral("ffmpeg"),
        {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-nostdin"), QStringLiteral("-i"), file,
         QStringLiteral("-vsync"), QStringLiteral("passthrough"), folder.filePath(QStringLiteral("%05d.png"))},
        ToolTimeoutMs);
    // The folder and any frames written so far are removed when it goes.
    if (!result.succeeded()) {
        why = result.describe();
        return frames;
    }
    const QDir dir(folder.path());
    // Zero-padded names sorted by name give the frame order, for up to 99999 frames.
    for (const QString &name : dir.entryList({QStringLiteral("*.png")}, QDir::Files, QDir::Name)) {
        QImage frame(dir.filePath(name));
        // One unreadable frame discards all of them.
        if (frame.isNull()) {
            why = QStringLiteral("cannot read the decoded frame ") + name;
            return {};
        }
        frames.append(frame.convertToFormat(QImage::Format_RGB32));
    }
    // A run of ffmpeg that succeeds but writes nothing still yields an error.
    if (frames.isEmpty())
        why = QStringLiteral("ffmpeg decoded no frame of ") + file;
    return frames;
}

// The checksum of every video packet, in order, as ffmpeg reads the file.
QStringList packetChecksums(const QString &path)
{
    // ffmpeg is started directly, with 60 s to finish. "-c copy" with framemd5 hashes each packet
    // of the first video stream without decoding it.
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {"-v", "error", "-i", path, "-map", "0:v:0", "-c", "copy", "-f", "framemd5", "-"});
    // On failure the list holds a single entry, the message with ffmpeg's standard error.
    if (!ffmpeg.waitForFinished(60000) || ffmpeg.exitCode() != 0)
        return {QStringLiteral("ffmpeg failed: ") + QString::fromLocal8Bit(ffmpeg.readAllStandardError())};
    QStringList checksums;
    for (const QByteArray &line : ffmpeg.readAllStandardOutput().split('\n')) {
        // Lines starting with '#' are headers; the checksum is the last comma-separated field.
        if (!line.isEmpty() && !line.startsWith('#'))
            checksums.append(QString::fromLatin1(line.split(',').last().trimmed()));
    }
    return checksums;
}

QStringList recordingsIn(const QString &folder)
{
    // Only the file names, not paths, of .avi files directly in the folder, sorted by name.
    return QDir(folder).entryList({QStringLiteral("*.avi")}, QDir::Files, QDir::Name);
}
