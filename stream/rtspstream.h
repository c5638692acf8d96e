// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QImage>
#include <QObject>
#include <QString>
#include <QUrl>

#include <chrono>
#include <memory>

// A camera's RTSP stream (H.264, H.265 or motion JPEG), read and decoded by
// FFmpeg's libraries on a thread of its own, so that the thread that drives
// it never waits for the network. Interleaved over TCP; a camera that
// refuses TCP (461) is asked once more over UDP. The password goes only into
// the URL handed to libavformat and is never printed.
//
// Only the newest decoded picture waits for the consumer, and the reader
// reads on, so that the session's keep-alives go on however slow the
// consumer is. While every frame is kept (recording), the pictures wait in
// order, KeptPicturesLimit at most; beyond that the oldest is dropped.
class RtspStream : public QObject
{
    Q_OBJECT

public:
    static constexpr int DefaultPort = 554;
    static constexpr int KeptPicturesLimit = 64;
    static constexpr std::chrono::milliseconds DefaultSilenceLimit{10000};

    explicit RtspStream(QObject *parent = nullptr);
    // Stops the stream; the reader closes its session on its own.
    ~RtspStream() override;

    // The url names no user or password; DefaultPort when it names no port.
    void start(const QUrl &url, const QString &user = QString(), const QString &password = QString());
    // Ends the stream at once; nothing more is reported. Any time.
    void stop();

    // Whether every decoded picture is delivered (recording) or only the newest.
    void setKeepEveryFrame(bool keep);
    // The stream ends when no picture has come for this long, from its
    // start on: the blocking read ends at once then. Takes effect at start().
    void setSilenceLimit(std::chrono::milliseconds limit);

    // Readers, of this and of stopped streams, still closing their sessions.
    static int runningReaders();

signals:
    // A decoded picture (QImage::Format_BGR888) at the size the display
    // takes, with the time it arrived.
    void received(const QImage &picture, const QDateTime &arrived);
    // The stream ended on its own: closed, refused or failed. Why goes to
    // the debug output in one line.
    void ended();

private:
    struct Reader;

    void deliver(const std::shared_ptr<Reader> &reader);

    std::shared_ptr<Reader> current;
    std::chrono::milliseconds silenceLimit = DefaultSilenceLimit;
    bool keepEveryFrame = false;
};

// The URL libavformat is given: rtsp://user:password@host:port/path?query
// with user and password percent-escaped, and DefaultPort when the url names
// no port.
QByteArray rtspLocation(const QUrl &url, const QString &user, const QString &password);
