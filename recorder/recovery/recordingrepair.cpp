// SPDX-License-Identifier: MIT
#include "recorder/recovery/recordingrepair.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <cstring>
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

const QString CopySuffix = QStringLiteral(".repaired");

// Where the repaired copy of the recording is made: ".NAME.repaired".
QString copyPath(const QString &path)
{
    const QFileInfo recording(path);
    return recording.dir().filePath(u'.' + recording.fileName() + CopySuffix);
}

// The copies that a repair cut short by a crash left behind; one that a
// repair under way makes now stays.
void removeLeftoverCopies(const QDir &folder)
{
    const QStringList copies = folder.entryList({QStringLiteral(".*") + CopySuffix}, QDir::Files | QDir::Hidden);
    for (const QString &copy : copies) {
        const QString recording = folder.filePath(copy.mid(1).chopped(CopySuffix.size()));
        std::unique_ptr<RecordingMarker> marker;
        if (QFileInfo::exists(RecordingMarker::markerPath(recording)) && !(marker = RecordingMarker::claim(recording)))
            continue;
        if (!QFile::remove(folder.filePath(copy)))
            qInfo("The repair's leftover %s could not be removed", qPrintable(copy));
    }
}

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

// A motion-JPEG frame that was written whole and not overwritten: from its
// start marker, segment follows segment, the scans hold only their coded data
// with stuffed bytes and restart markers, and the end marker comes last,
// before any padding.
bool isWholeFrame(const AVPacket &packet)
{
    if (packet.flags & AV_PKT_FLAG_CORRUPT)
        return false;
    const uint8_t *bytes = packet.data;
    int end = packet.size;
    while (end > 0 && bytes[end - 1] == 0)
        --end;
    if (end < 4 || bytes[0] != 0xFF || bytes[1] != 0xD8 || bytes[end - 2] != 0xFF || bytes[end - 1] != 0xD9)
        return false;
    const int endMarker = end - 2;
    int at = 2;
    bool inScan = false;
    while (at < endMarker) {
        if (inScan && bytes[at] != 0xFF) {
            const void *next = std::memchr(bytes + at, 0xFF, size_t(endMarker - at));
            at = next ? int(static_cast<const uint8_t *>(next) - bytes) : endMarker;
            continue;
        }
        if (bytes[at] != 0xFF)
            return false;
        const uint8_t marker = bytes[at + 1];
        const bool isRestart = marker >= 0xD0 && marker <= 0xD7;
        if (marker == 0xFF) {
            ++at; // a fill byte
        } else if (inScan && (marker == 0x00 || isRestart)) {
            at += 2;
        } else if (marker == 0x00 || marker == 0x01 || isRestart || marker == 0xD8 || marker == 0xD9) {
            return false;
        } else {
            if (at + 4 > endMarker)
                return false;
            const int length = bytes[at + 2] << 8 | bytes[at + 3];
            if (length < 2 || at + 2 + length > endMarker)
                return false;
            at += 2 + length;
            inScan = marker == 0xDA;
        }
    }
    return at == endMarker && inScan;
}

// Copies every whole frame of the input's video stream into a new AVI file,
// each into the slot of its time stamp, so that the timeline stays as it was
// recorded; the number of frames, or a negative FFmpeg error.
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
        // A frame dropped, or an empty chunk, leaves its slot empty.
        if (packet->stream_index == video && isWholeFrame(*packet)) {
            const int64_t stamp = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
            const long long slot = stamp == AV_NOPTS_VALUE ? output.nextSlot() : std::max<long long>(stamp, output.nextSlot());
            if ((status = output.write(packet->data, packet->size, slot)) < 0)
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
        outcome.result = isCancelled(cancel) ? RepairOutcome::Cancelled
                         : isNoAvi            ? RepairOutcome::NothingToSave
                                              : RepairOutcome::Failed;
        outcome.detail = avError(status);
        return outcome;
    }
    Input input(opened);

    const QString repaired = copyPath(path);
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
    // FFmpeg's log level is the process's: its notes on the cut are left as they come.
    return rewrite(path, cancel);
}

QStringList repairUnfinishedRecordings(const QDir &folder, const std::atomic_bool *cancel)
{
    QStringList repaired;
    removeLeftoverCopies(folder);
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
