/*
 * Inspects video files by running ffprobe and ffmpeg through runCommand, with each call bounded by
 * ToolTimeoutMs. probeVideo parses ffprobe's key=value lines into a map. countFramesOnDisk reads a
 * single bare packet count. decodeFrames writes every frame as a PNG into a temporary folder and
 * loads the files back as RGB32 images. A failure comes back as an empty result or -1, with the
 * reason in *error where the function takes one.
 */
#include "recordingprobe.h"

#include <QDir>
#include <QTemporaryDir>

#include "commandrunner.h"

namespace {
constexpr int ToolTimeoutMs = 60000;
}

QMap<QString, QString> probeVideo(const QString &path, QString *error)
{
    const CommandResult result = runCommand(
        QStringLiteral("ffprobe"),
        {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"),
         QStringLiteral("v:0"), QStringLiteral("-count_frames"), QStringLiteral("-show_entries"),
         QStringLiteral("stream=codec_name,width,height,r_frame_rate,nb_frames,nb_read_frames"),
         QStringLiteral("-of"), QStringLiteral("default=noprint_wrappers=1"), path},
        ToolTimeoutMs);
    QMap<QString, QString> fields;
    if (!result.succeeded()) {
        *error = result.describe();
        return fields;
    }
    // A line such as "width=320" becomes the pair width, 320; a line with no '=' or one that
    // starts with '=' is skipped.
    for (const QByteArray &line : result.output.split('\n')) {
        const qsizetype equals = line.indexOf('=');
        if (equals > 0)
            fields.insert(QString::fromUtf8(line.left(equals)),
                          QString::fromUtf8(line.mid(equals + 1)).trimmed());
    }
    // ffprobe can succeed yet print nothing for a file without a video stream, so an empty map is
    // reported as an error too.
    if (fields.isEmpty())
        *error = QStringLiteral("ffprobe found no video stream in ") + path;
    return fields;
}

int countFramesOnDisk(const QString &path)
{
    const CommandResult result = runCommand(
        QStringLiteral("ffprobe"),
        {QStringLiteral("-v"), QStringLiteral("quiet"), QStringLiteral("-select_streams"),
         QStringLiteral("v:0"), QStringLiteral("-count_packets"), QStringLiteral("-show_entries"),
         QStringLiteral("stream=nb_read_packets"), QStringLiteral("-of"),
         QStringLiteral("default=noprint_wrappers=1:nokey=1"), path},
        ToolTimeoutMs);
    bool isNumber = false;
    // nokey=1 leaves only the number, such as "87"; unparsable output or a failed run gives -1.
    const int count = result.output.trimmed().toInt(&isNumber);
    return result.succeeded() && isNumber ? count : -1;
}

QList<QImage> decodeFrames(const QString &path, QString *error)
{
    QList<QImage> frames;
    QTemporaryDir folder;
    if (!folder.isValid()) {
        *error = QStringLiteral("no temporary folder: ") + folder.errorString();
        return frames;
    }
    // passthrough: each frame of the file once, whatever its time stamp.
    const CommandResult result = runCommand(
        QStringLiteral("ffmpeg"),
        {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-nostdin"),
         QStringLiteral("-i"), path, QStringLiteral("-vsync"), QStringLiteral("passthrough"),
         folder.filePath(QStringLiteral("%05d.png"))},
        ToolTimeoutMs);
    if (!result.succeeded()) {
        *error = result.describe();
        return frames;
    }
    const QDir dir(folder.path());
    // QDir::Name sorts the zero-padded names 00001.png, 00002.png and so on into decode order;
    // five digits keep that order up to 99999 frames.
    for (const QString &name : dir.entryList({QStringLiteral("*.png")}, QDir::Files, QDir::Name)) {
        QImage frame(dir.filePath(name));
        if (frame.isNull()) {
            *error = QStringLiteral("cannot read the decoded frame ") + name;
            // A single unreadable frame discards all the others, so the caller never gets a list
            // with gaps.
            return {};
        }
        // Each frame is converted to one pixel format, whatever depth the PNG was written with.
        frames.append(frame.convertToFormat(QImage::Format_RGB32));
    }
    return frames;
}
