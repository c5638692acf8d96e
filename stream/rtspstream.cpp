// SPDX-License-Identifier: MIT
#include "stream/rtspstream.h"

#include <QPointer>

#include <atomic>
#include <deque>
#include <mutex>
#include <thread>

#include "stream/rtspreader.h"

namespace {
std::atomic<int> readersRunning{0};

struct Delivery
{
    QImage picture;
    QDateTime arrived;
};
} // namespace

// What the stream and its reader thread share. The reader holds it until it
// has closed its session; `owner` is cleared, under the mutex, when the stream
// lets the reader go, after which the reader posts nothing more.
struct RtspStream::Reader : std::enable_shared_from_this<RtspStream::Reader>
{
    std::atomic<bool> stopping{false};
    std::atomic<bool> keepEveryFrame{false};
    std::mutex mutex;
    RtspStream *owner = nullptr;
    std::deque<Delivery> waiting;
    bool finished = false;
    QString reason;

    void take(QImage picture, const QDateTime &arrived)
    {
        const std::lock_guard lock(mutex);
        if (!owner)
            return;
        if (!keepEveryFrame)
            waiting.clear();
        else if (waiting.size() >= size_t(KeptPicturesLimit))
            waiting.pop_front();
        waiting.push_back({std::move(picture), arrived});
        if (waiting.size() == 1)
            post();
    }

    void finish(const QString &why)
    {
        const std::lock_guard lock(mutex);
        if (!owner)
            return;
        finished = true;
        reason = why;
        post();
    }

    // Under the mutex: the owner lives while it is set.
    void post()
    {
        RtspStream *stream = owner;
        QMetaObject::invokeMethod(
            stream, [stream, self = shared_from_this()] { stream->deliver(self); }, Qt::QueuedConnection);
    }
};

RtspStream::RtspStream(QObject *parent)
    : QObject(parent)
{
}

RtspStream::~RtspStream()
{
    stop();
}

void RtspStream::start(const QUrl &url, const QString &user, const QString &password)
{
    stop();
    RtspReader::Settings settings;
    settings.location = rtspLocation(url, user, password);
    settings.place = QStringLiteral("%1:%2").arg(url.host()).arg(url.port(DefaultPort));
    settings.silenceLimit = silenceLimit;

    current = std::make_shared<Reader>();
    current->owner = this;
    current->keepEveryFrame = keepEveryFrame;
    ++readersRunning;
    std::thread([reader = current, settings, password] {
        RtspReader session(settings, reader->stopping);
        QString reason = session.run(
            [&reader](QImage picture, const QDateTime &arrived) { reader->take(std::move(picture), arrived); });
        // The reason may quote the camera's answer, and a camera may quote what it was sent.
        if (!password.isEmpty())
            reason.replace(password, QStringLiteral("(password)"));
        reader->finish(QStringLiteral("RTSP stream from %1 ended: %2").arg(settings.place, reason));
        --readersRunning;
    }).detach();
}

void RtspStream::stop()
{
    if (!current)
        return;
    {
        const std::lock_guard lock(current->mutex);
        current->owner = nullptr;
        current->waiting.clear();
    }
    current->stopping = true;
    current.reset();
}

void RtspStream::setKeepEveryFrame(bool keep)
{
    keepEveryFrame = keep;
    if (current)
        current->keepEveryFrame = keep;
}

void RtspStream::setSilenceLimit(std::chrono::milliseconds limit)
{
    silenceLimit = limit;
}

int RtspStream::runningReaders()
{
    return readersRunning.load();
}

bool RtspStream::waitForReaders(std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (readersRunning.load() > 0) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

void RtspStream::deliver(const std::shared_ptr<Reader> &reader)
{
    const QPointer<RtspStream> alive(this);
    while (reader == current) {
        std::unique_lock lock(reader->mutex);
        if (reader->waiting.empty()) {
            if (!reader->finished)
                return;
            reader->owner = nullptr;
            const QString reason = reader->reason;
            lock.unlock();
            current.reset();
            qWarning("%s", qPrintable(reason));
            emit ended();
            return;
        }
        const Delivery next = std::move(reader->waiting.front());
        reader->waiting.pop_front();
        lock.unlock();
        emit received(next.picture, next.arrived);
        if (!alive)
            return;
    }
}

QByteArray rtspLocation(const QUrl &url, const QString &user, const QString &password)
{
    QUrl location = url;
    location.setUserInfo(QString());
    location.setPort(url.port(RtspStream::DefaultPort));
    QByteArray text = location.toEncoded();
    if (user.isEmpty() && password.isEmpty())
        return text;
    // libavformat decodes the escapes; every byte but the unreserved ones is escaped.
    const QByteArray userInfo = QUrl::toPercentEncoding(user) + ':' + QUrl::toPercentEncoding(password) + '@';
    const qsizetype hostStart = text.indexOf("//") + 2;
    return text.insert(hostStart, userInfo);
}
