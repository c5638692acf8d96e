// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QImage>
#include <QString>

#include <atomic>
#include <chrono>
#include <functional>

struct AVFormatContext;

// One RTSP session read to its end with libavformat's RTSP demuxer, on the
// thread that calls run(): interleaved over TCP, and once more over UDP when
// the camera refuses TCP (461). Every blocking call ends at once when
// `stopping` is set or no picture has come for the silence limit.
class RtspReader
{
public:
    struct Settings
    {
        // rtsp://[user:password@]host:port/path, userinfo percent-escaped.
        QByteArray location;
        // host:port, for the messages.
        QString place;
        std::chrono::milliseconds silenceLimit{10000};
    };
    using PictureHandler = std::function<void(QImage picture, const QDateTime &arrived)>;

    RtspReader(const Settings &settings, const std::atomic<bool> &stopping);

    // Reads and decodes until the stream ends, fails or is stopped, and
    // closes the session. Returns why it ended, or nothing when stopped.
    QString run(const PictureHandler &take);

private:
    enum class Transport { Tcp, Udp };

    int open(AVFormatContext **context, Transport transport);
    QString read(AVFormatContext *context, const PictureHandler &take);
    QString describe(int error) const;
    bool isSilent() const;
    static int interrupted(void *reader);

    Settings settings;
    const std::atomic<bool> &stopping;
    std::chrono::steady_clock::time_point lastPicture;
};
