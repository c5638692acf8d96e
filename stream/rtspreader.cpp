// SPDX-License-Identifier: MIT
#include "stream/rtspreader.h"

#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
}

#include "stream/videodecoder.h"

namespace {
// The messages libav writes on a reader's thread are not printed: the
// reader's one line says why a stream ended. Of them it keeps the RTSP
// status a camera answered, e.g. "404 Not Found".
thread_local bool onReaderThread = false;
thread_local QString answeredStatus;

void logMessage(void *context, int level, const char *format, va_list arguments)
{
    if (!onReaderThread) {
        av_log_default_callback(context, level, format, arguments);
        return;
    }
    if (level > AV_LOG_ERROR)
        return;
    char line[1024];
    int printPrefix = 0;
    if (av_log_format_line2(context, level, format, arguments, line, sizeof line, &printPrefix) < 0)
        return;
    // "method DESCRIBE failed: 404 Not Found"
    const QString text = QString::fromUtf8(line).simplified();
    const qsizetype failed = text.indexOf(QLatin1String(" failed: "));
    if (text.startsWith(QLatin1String("method ")) && failed > 0)
        answeredStatus = text.mid(failed + 9);
}

struct ReaderThreadMark
{
    ReaderThreadMark()
    {
        static std::once_flag installed;
        std::call_once(installed, [] { av_log_set_callback(logMessage); });
        onReaderThread = true;
        answeredStatus.clear();
    }
    ~ReaderThreadMark() { onReaderThread = false; }
};

QString libavError(int error)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(error, text, sizeof text);
    return QString::fromUtf8(text);
}
} // namespace

RtspReader::RtspReader(const Settings &settings, const std::atomic<bool> &stopping)
    : settings(settings)
    , stopping(stopping)
    , lastPicture(std::chrono::steady_clock::now())
{
}

int RtspReader::interrupted(void *reader)
{
    const auto *self = static_cast<const RtspReader *>(reader);
    return self->stopping.load() || self->isSilent();
}

bool RtspReader::isSilent() const
{
    return std::chrono::steady_clock::now() - lastPicture > settings.silenceLimit;
}

QString RtspReader::run(const PictureHandler &take)
{
    const ReaderThreadMark mark;
    lastPicture = std::chrono::steady_clock::now();
    AVFormatContext *context = nullptr;
    int result = open(&context, Transport::Tcp);
    if (result == AVERROR(EPROTONOSUPPORT) && !stopping)
        result = open(&context, Transport::Udp);
    QString reason = result < 0 ? describe(result) : readVideo(context, take);
    // Closing sends the camera its TEARDOWN, which does not wait for an answer.
    avformat_close_input(&context);
    if (stopping)
        reason.clear();
    return reason;
}

int RtspReader::open(AVFormatContext **context, Transport transport)
{
    answeredStatus.clear();
    *context = avformat_alloc_context();
    if (!*context)
        return AVERROR(ENOMEM);
    (*context)->interrupt_callback = {&RtspReader::interrupted, this};
    AVDictionary *options = nullptr;
    av_dict_set(&options, "rtsp_transport", transport == Transport::Tcp ? "tcp" : "udp", 0);
    // The socket's own limit for one read or write, in microseconds.
    av_dict_set_int(&options, "timeout",
                    std::chrono::duration_cast<std::chrono::microseconds>(settings.silenceLimit).count(), 0);
    av_dict_set(&options, "allowed_media_types", "video", 0);
    av_dict_set(&options, "fflags", "nobuffer", 0);
    av_dict_set(&options, "probesize", "32768", 0);
    av_dict_set(&options, "analyzeduration", "0", 0);
    // Reordering of UDP packets waits no longer than this, in microseconds.
    av_dict_set(&options, "max_delay", "100000", 0);
    const int result = avformat_open_input(context, settings.location.constData(),
                                           av_find_input_format("rtsp"), &options);
    av_dict_free(&options);
    return result;
}

QString RtspReader::readVideo(AVFormatContext *context, const PictureHandler &take)
{
    // The SDP names the codec and carries its parameter sets: the decoder
    // starts with the first packet, without a probe that holds packets back.
    int video = -1;
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        AVStream *stream = context->streams[i];
        if (video < 0 && stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
            video = int(i);
        else
            stream->discard = AVDISCARD_ALL;
    }
    if (video < 0)
        return QStringLiteral("no video stream");
    const AVCodecParameters *parameters = context->streams[video]->codecpar;
    VideoDecoder decoder;
    if (!decoder.open(parameters))
        return QStringLiteral("cannot decode %1 video")
            .arg(QString::fromUtf8(avcodec_get_name(parameters->codec_id)));

    const VideoDecoder::PictureHandler arrived = [&](QImage picture) {
        lastPicture = std::chrono::steady_clock::now();
        take(std::move(picture), QDateTime::currentDateTime());
    };
    AVPacket *packet = av_packet_alloc();
    if (!packet)
        return libavError(AVERROR(ENOMEM));
    int result = 0;
    while ((result = av_read_frame(context, packet)) >= 0 || result == AVERROR(EAGAIN)) {
        if (result >= 0 && packet->stream_index == video)
            decoder.decode(packet, arrived);
        av_packet_unref(packet);
        if (stopping)
            break;
    }
    av_packet_free(&packet);
    return result == AVERROR_EOF ? QStringLiteral("the camera ended the stream") : describe(result);
}

QString RtspReader::describe(int error) const
{
    if (error == AVERROR_EXIT && isSilent())
        return QStringLiteral("no picture for %1 s").arg(settings.silenceLimit.count() / 1000.0);
    if (error == AVERROR(EPROTONOSUPPORT))
        return QStringLiteral("RTSP %1")
            .arg(answeredStatus.isEmpty() ? QStringLiteral("461 Unsupported transport") : answeredStatus);
    if (!answeredStatus.isEmpty())
        return QStringLiteral("RTSP %1").arg(answeredStatus);
    return libavError(error);
}
