#include "recorder/recovery/recordingrepair.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <cstdio>
#include <memory>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/error.h>
}

#include "recorder/avioutput.h"
#include "recorder/recovery/durablefile.h"
#include "recorder/recovery/recordingmarker.h"

namespace {

struct InputCloser
{
    void operator()(AVFormatContext *context) const { avformat_close_input(&context); }
};
using Input = std::unique_ptr<AVFormatContext, InputCloser>;

struct PacketFreer
{
    void operator()(AVPacket *packet) const { av_packet_free(&packet); }
};

QString avError(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return QString::fromLocal8Bit(text);
}

// A motion-JPEG frame that was written to its end: FF D8 ... FF D9, before
// any padding.
bool isWholeFrame(const AVPacket &packet)
{
    if (packet.flags & AV_PKT_FLAG_CORRUPT)
        return false;
    int end = packet.size;
    while (end > 0 && packet.data[end - 1] == 0)
        --end;
    return end >= 4 && packet.data[0] == 0xFF && packet.data[1] == 0xD8 && packet.data[end - 2] == 0xFF
        && packet.data[end - 1] == 0xD9;
}

// Copies every whole frame of the input's video stream into a new AVI file;
// the number of frames, or a negative FFmpeg error.
int copyWholeFrames(AVFormatContext *input, const QString &target, QString *detail)
{
    const int video = av_find_best_stream(input, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (video < 0) {
        *detail = QStringLiteral("no video stream");
        return video;
    }
    const AVStream *source = input->streams[video];
    AviOutput output;
    int status = output.open(target, *source->codecpar, source->time_base);
    if (status < 0)
        return status;

    std::unique_ptr<AVPacket, PacketFreer> packet(av_packet_alloc());
    if (!packet)
        return AVERROR(ENOMEM);
    int frames = 0;
    // The end of the data, a cut in it or bytes that are no chunk all end the reading.
    while (av_read_frame(input, packet.get()) >= 0) {
        // Frames are numbered afresh, so that a dropped one leaves no gap.
        if (packet->stream_index == video && isWholeFrame(*packet)) {
            if ((status = output.write(packet->data, packet->size)) < 0)
                return status;
            ++frames;
        }
        av_packet_unref(packet.get());
    }
    if ((status = output.finish()) < 0)
        return status;
    return frames;
}

bool isCancelled(const std::atomic_bool *cancel)
{
    return cancel && cancel->load();
}

int interruptsRead(void *cancel)
{
    return isCancelled(static_cast<const std::atomic_bool *>(cancel));
}

// Writes the frames anew beside the file, then puts the copy in its place.
RepairOutcome rewrite(const QString &path, const std::atomic_bool *cancel)
{
    RepairOutcome outcome;
    AVFormatContext *opened = avformat_alloc_context();
    if (!opened)
        return {RepairOutcome::Failed, 0, avError(AVERROR(ENOMEM))};
    // Checked by every read, so that a long repair stops soon when asked.
    opened->interrupt_callback = {interruptsRead, const_cast<std::atomic_bool *>(cancel)};
    const int status = avformat_open_input(&opened, QFile::encodeName(path).constData(),
                                           av_find_input_format("avi"), nullptr);
    if (status < 0) {
        const bool isNoAvi = status == AVERROR_INVALIDDATA || status == AVERROR_EOF;
        outcome.result = isNoAvi ? RepairOutcome::NothingToSave : RepairOutcome::Failed;
        outcome.detail = avError(status);
        return outcome;
    }
    Input input(opened);

    const QFileInfo original(path);
    const QString repaired = original.dir().filePath(u'.' + original.fileName() + QStringLiteral(".repaired"));
    const int frames = copyWholeFrames(input.get(), repaired, &outcome.detail);
    input.reset();
    if (frames < 0 || isCancelled(cancel) || !syncFile(repaired)
        || std::rename(QFile::encodeName(repaired).constData(), QFile::encodeName(path).constData()) != 0) {
        QFile::remove(repaired);
        outcome.result = isCancelled(cancel) ? RepairOutcome::Cancelled : RepairOutcome::Failed;
        if (outcome.detail.isEmpty())
            outcome.detail = frames < 0 ? avError(frames) : QStringLiteral("the copy could not be put in place");
        return outcome;
    }
    syncFolderOf(path);
    outcome.result = RepairOutcome::Repaired;
    outcome.frames = frames;
    return outcome;
}

} // namespace

RepairOutcome repairRecording(const QString &path, const std::atomic_bool *cancel)
{
    if (!QFileInfo(path).isFile())
        return {RepairOutcome::Missing};
    if (isFinishedAvi(path))
        return {RepairOutcome::AlreadyFinished};
    // The outcome is told once, by the caller; FFmpeg's own notes on the cut are not.
    const int logLevel = av_log_get_level();
    av_log_set_level(AV_LOG_FATAL);
    const RepairOutcome outcome = rewrite(path, cancel);
    av_log_set_level(logLevel);
    return outcome;
}

QStringList repairUnfinishedRecordings(const QDir &folder, const std::atomic_bool *cancel)
{
    QStringList repaired;
    for (const QString &path : RecordingMarker::markedRecordings(folder)) {
        const std::unique_ptr<RecordingMarker> marker = RecordingMarker::claim(path);
        if (!marker)
            continue; // still being recorded, or another start is at it
        const QString name = QFileInfo(path).fileName();
        const RepairOutcome outcome = repairRecording(path, cancel);
        switch (outcome.result) {
        case RepairOutcome::Repaired:
            qInfo("Repaired the unfinished recording %s: %d frames", qPrintable(name), outcome.frames);
            repaired.append(path);
            break;
        case RepairOutcome::NothingToSave:
            qInfo("The unfinished recording %s holds no frames to save (%s); left as it is", qPrintable(name),
                  qPrintable(outcome.detail));
            break;
        case RepairOutcome::Cancelled:
            return repaired; // the marker stays: the next start repairs it
        case RepairOutcome::Failed:
            // The marker stays: the next start tries again.
            qInfo("The unfinished recording %s could not be repaired (%s); left as it is",
                  qPrintable(name), qPrintable(outcome.detail));
            continue;
        case RepairOutcome::AlreadyFinished:
        case RepairOutcome::Missing:
            break;
        }
        marker->remove();
    }
    return repaired;
}
