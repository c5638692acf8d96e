// SPDX-License-Identifier: MIT
#include "clientsession.h"

#include "cameraserver.h"
#include "framesource.h"
#include "streamrequest.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace {

// With --fps 0, the next frame goes out once less than this is left unsent.
constexpr qint64 drainThreshold = 32 * 1024;
// With a rate, captures are skipped while a slow client leaves this much unsent.
constexpr qint64 backlogLimit = 8 * 1024 * 1024;
// Endless and noise streams write only while less than this is unsent.
constexpr qint64 floodBufferLimit = 256 * 1024;
// The flood timer's period, and the unit of the carry-over slack in flood().
constexpr int floodTickMs = 10;
// The most one flood() call writes, so a large earned amount is spread over several ticks.
constexpr qint64 floodChunkLimit = 4 * 1024 * 1024;

// The bytes as a C string literal's contents: printable ASCII as it is.
QByteArray escaped(const QByteArray &bytes)
{
    // "GET /" followed by CR, LF and a zero byte gives GET /\r\n\x00. Bytes from 0x80 up fail the
    // printable test whether char is signed or not, and are printed through uchar, so 0xFF becomes
    // \xff.
    QByteArray text;
    for (const char byte : bytes) {
        if (byte == '\n')
            text += "\\n";
        else if (byte == '\r')
            text += "\\r";
        else if (byte == '\\' || byte == '"')
            text += '\\' + QByteArray(1, byte);
        else if (byte >= 0x20 && byte < 0x7F)
            text += byte;
        else
            text += "\\x" + QByteArray::number(uchar(byte), 16).rightJustified(2, '0');
    }
    return text;
}

} // namespace

// The session owns its connection, built from the accepted descriptor, and is a child of the
// server so goDown can find it.
ClientSession::ClientSession(int descriptor, const CameraOptions &options, FrameSource &frames,
                             CameraServer &server)
    : QObject(&server),
      options(options),
      frames(frames),
      server(server),
      format(options.http),
      connection(descriptor)
{
    // captureTimer is armed again for each frame. drainTimer, with interval 0, runs
    // captureWhileDrained on the next event loop pass. floodTimer repeats every tick, and
    // durationTimer ends the stream once.
    captureTimer.setSingleShot(true);
    captureTimer.setTimerType(Qt::PreciseTimer);
    drainTimer.setSingleShot(true);
    drainTimer.setInterval(0);
    floodTimer.setInterval(floodTickMs);
    floodTimer.setTimerType(Qt::PreciseTimer);
    durationTimer.setSingleShot(true);
    durationTimer.setTimerType(Qt::PreciseTimer);

    connect(&captureTimer, &QTimer::timeout, this, &ClientSession::captureOnSchedule);
    connect(&drainTimer, &QTimer::timeout, this, &ClientSession::captureWhileDrained);
    connect(&floodTimer, &QTimer::timeout, this, &ClientSession::flood);
    connect(&durationTimer, &QTimer::timeout, this, [this] {
        stopSending(QStringLiteral("after %1 s").arg(this->options.durationSeconds));
    });
    connect(&connection, &PeerConnection::received, this, &ClientSession::readRequest);
    connect(&connection, &PeerConnection::readFinished, this, &ClientSession::peerStoppedSending);
    // Once the connection is closed, nothing more may be written. Closing makes every other path
    // return early, and the session deletes itself later.
    connect(&connection, &PeerConnection::closed, this, [this] {
        log(QStringLiteral("gone after %1 frames").arg(framesSent));
        state = State::Closing;
        stopTimers();
        deleteLater();
    });

    log(QStringLiteral("connected"));
    // Bare JPEGs need no request, so streaming starts at once. With HTTP, the session waits for
    // readRequest.
    if (!options.http)
        startStream();
}

void ClientSession::dropConnection(const QString &reason)
{
    // Any frames collected for a burst go out before the close.
    writePending();
    closeAfter(QByteArray(), reason);
}

void ClientSession::readRequest(const QByteArray &bytes)
{
    // Every chunk is logged, even after the request phase. Requests may arrive split over several
    // chunks, so bytes are gathered and parsed from the start each time.
    log(QStringLiteral("sent \"%1\"").arg(QLatin1String(escaped(bytes))));
    if (state != State::AwaitingRequest)
        return;
    request += bytes;
    answerRequests();
}

// Answers each complete request; only a challenge keeps the connection for another.
void ClientSession::answerRequests()
{
    // The loop ends on an incomplete request, or once an answer leaves AwaitingRequest. A 401 on a
    // kept connection leaves the state as it is, so a second request in the same bytes is answered
    // in the same call.
    while (state == State::AwaitingRequest) {
        StreamRequest parsed;
        const StreamRequest::Status status = parsed.read(request);
        if (status == StreamRequest::Status::Incomplete)
            return;
        log(QStringLiteral("request \"%1\"").arg(QLatin1String(escaped(parsed.line))));
        for (const QByteArray &headerLine : std::as_const(parsed.headerLines))
            log(QStringLiteral("header \"%1\"").arg(QLatin1String(escaped(headerLine))));
        // A malformed request discards everything buffered. Otherwise only the parsed request's
        // bytes are removed, before answering, so the buffer starts with the next request.
        request.remove(0, status == StreamRequest::Status::Malformed ? request.size() : parsed.size);
        answer(parsed, status);
    }
}

void ClientSession::answer(const StreamRequest &parsed, StreamRequest::Status status)
{
    // Forced error statuses and the versionless modes come before the 400 for malformed requests.
    // Routing comes before authorization, so unknown paths get 404 and redirects are sent even
    // without credentials.
    if (refuse(parsed, status))
        return;
    if (status == StreamRequest::Status::Malformed) {
        closeAfter(StreamFormat::errorReply(400), QStringLiteral("bad request"));
        return;
    }
    switch (route(parsed)) {
    case Route::NotFound:
        closeAfter(StreamFormat::errorReply(404), QStringLiteral("not found"));
        return;
    case Route::Redirect:
        closeAfter(StreamFormat::redirectReply(options.redirectStatus, options.redirectTarget),
                   QStringLiteral("redirected to %1").arg(QLatin1String(options.redirectTarget)));
        return;
    case Route::RedirectBack:
        closeAfter(StreamFormat::redirectReply(options.redirectStatus, options.streamPath),
                   QStringLiteral("redirected back to %1").arg(QLatin1String(options.streamPath)));
        return;
    case Route::Stream:
        if (!authorize(parsed))
            return;
        // Chunked transfer is used only when it is enabled and the client spoke HTTP/1.1; other
        // clients get a plain body.
        chunked = options.chunked && parsed.version == "HTTP/1.1";
        startStream();
        return;
    case Route::Snapshot:
        if (!authorize(parsed))
            return;
        // The snapshot is always frame 1, sent as one reply, and the connection closes afterwards.
        closeAfter(StreamFormat::snapshotReply(frames.frame(1), StreamFormat::now()),
                   QStringLiteral("snapshot sent"));
        return;
    }
}

// Answers as the modes that refuse requests do; false when the request is served.
bool ClientSession::refuse(const StreamRequest &parsed, StreamRequest::Status status)
{
    // With errorStatus set, every request that is not malformed gets that status and is closed.
    // Malformed ones still go on to the checks below.
    if (options.errorStatus != 0 && status != StreamRequest::Status::Malformed) {
        closeAfter(StreamFormat::errorReply(options.errorStatus),
                   QStringLiteral("answered %1").arg(options.errorStatus));
        return true;
    }
    if (parsed.hasVersion())
        return false;
    switch (options.versionless) {
    case CameraOptions::Versionless::Served:
        return false;
    case CameraOptions::Versionless::Rejected:
        closeAfter(StreamFormat::errorReply(400), QStringLiteral("no HTTP version: 400"));
        return true;
    case CameraOptions::Versionless::Unsupported:
        closeAfter(StreamFormat::errorReply(505), QStringLiteral("no HTTP version: 505"));
        return true;
    case CameraOptions::Versionless::HungUp:
        closeAfter(QByteArray(), QStringLiteral("no HTTP version: hung up"));
        return true;
    case CameraOptions::Versionless::Reset:
        log(QStringLiteral("no HTTP version: reset"));
        state = State::Closing;
        // Reset writes nothing. Setting Closing first keeps every other path from writing to the
        // aborted connection.
        connection.reset();
        return true;
    }
    return false;
}

ClientSession::Route ClientSession::route(const StreamRequest &parsed) const
{
    // Without a redirect, the stream path streams. With one, the stream path redirects to the
    // target. A request for the target itself, when it is a path, streams, or with redirectBack is
    // sent back to the stream path. An absolute URL target is never matched here. With stream path
    // /?action=stream and target /live, a request for /live streams.
    if (options.redirectTarget.isEmpty()) {
        if (parsed.targets(options.streamPath))
            return Route::Stream;
    } else {
        if (parsed.targets(options.streamPath))
            return Route::Redirect;
        if (options.redirectTarget.startsWith('/') && parsed.targets(options.redirectTarget))
            return options.redirectBack ? Route::RedirectBack : Route::Stream;
    }
    if (parsed.targets("/?action=snapshot"))
        return Route::Snapshot;
    return Route::NotFound;
}

// True when the request may be served; otherwise it has been answered with 401.
bool ClientSession::authorize(const StreamRequest &parsed)
{
    // The method and target are passed with the Authorization header, as Digest needs them. The
    // challenge state lives in the server's single HttpAuthentication, shared by all sessions.
    HttpAuthentication &authentication = server.authentication();
    if (!authentication.isRequired())
        return true;
    const HttpAuthentication::Result result =
        authentication.check(parsed.method, parsed.target, parsed.header("Authorization"));
    const bool http11 = parsed.version == "HTTP/1.1";
    switch (result.verdict) {
    case HttpAuthentication::Verdict::Accepted:
        log(result.reason);
        return true;
    case HttpAuthentication::Verdict::Missing:
    case HttpAuthentication::Verdict::Stale: {
        // A missing or stale credential gets a new challenge, marked stale for a stale one. If the
        // client keeps the connection alive, the 401 is written and the session goes on awaiting
        // the retry on the same connection. Otherwise it closes after the reply.
        const bool stale = result.verdict == HttpAuthentication::Verdict::Stale;
        const QByteArray reply =
            StreamFormat::challengeReply(authentication.challenge(stale), http11, parsed.keepsAlive());
        if (!parsed.keepsAlive()) {
            closeAfter(reply, QStringLiteral("answered 401: %1").arg(result.reason));
            return false;
        }
        log(QStringLiteral("answered 401: %1; connection kept").arg(result.reason));
        connection.write(reply);
        return false;
    }
    case HttpAuthentication::Verdict::Rejected:
        // Wrong credentials get no retry on this connection: the reply does not keep it alive, and
        // the session closes after it.
        closeAfter(StreamFormat::challengeReply(authentication.challenge(), http11, false),
                   QStringLiteral("answered 401: %1").arg(result.reason));
        return false;
    }
    return false;
}

// The peer has shut down its sending side; it may still be reading.
void ClientSession::peerStoppedSending()
{
    // A partial request can never be completed now, so the connection closes. While streaming, the
    // peer may still be reading, so nothing changes. After stopSending, nothing is left to send,
    // so the connection closes.
    if (state == State::AwaitingRequest)
        closeAfter(QByteArray(), QStringLiteral("no complete request"));
    else if (state == State::Stopped)
        closeAfter(QByteArray(), QStringLiteral("peer done"));
}

void ClientSession::startStream()
{
    state = State::Streaming;
    log(chunked ? QStringLiteral("streaming, chunked") : QStringLiteral("streaming"));
    // The reply header goes out before any payload. The clock starts here, so the frame schedule
    // and the flood rate are measured from the header.
    connection.write(format.replyHeader(chunked));
    clock.start();
    if (options.durationSeconds > 0) {
        // Rounded up to whole milliseconds and clamped for QTimer. On timeout, stopSending keeps
        // the connection open.
        const double milliseconds = std::ceil(options.durationSeconds * 1000.0);
        durationTimer.start(int(std::min(milliseconds, double(INT_MAX))));
    }
    switch (options.payload) {
    case CameraOptions::Payload::Frames:
        startFrames();
        break;
    case CameraOptions::Payload::Silent:
        // Only the header is sent, and then the session stops with the connection still open.
        stopSending(QStringLiteral("(silent)"));
        break;
    case CameraOptions::Payload::Endless:
    case CameraOptions::Payload::Noise:
        startFlood();
        break;
    }
}

void ClientSession::startFrames()
{
    // With a rate, frames follow a timer schedule. With fps 0, each bytesWritten may trigger the
    // next capture, so the sending speed follows the client's reading speed.
    if (options.fps > 0) {
        scheduleStartNs = clock.nsecsElapsed();
        scheduledFrames = 0;
        captureOnSchedule();
    } else {
        connect(&connection, &PeerConnection::bytesWritten, this, &ClientSession::captureWhileDrained);
        captureWhileDrained();
    }
}

void ClientSession::captureOnSchedule()
{
    if (state != State::Streaming)
        return;
    // A client with more than 8 MiB unsent misses this capture, but the schedule still advances,
    // so frames are skipped rather than queued.
    if (connection.bytesToWrite() <= backlogLimit)
        captureFrame();
    // captureFrame may have cut, dropped or ended the stream.
    if (state != State::Streaming)
        return;

    // Frame k is due at scheduleStartNs + k intervals. At 20 fps the interval is 50 ms, so the
    // third frame is due at 150 ms. If now is 260 ms, more than one interval late, the schedule
    // restarts from now and the timer fires at once. Otherwise it waits until the frame is due,
    // rounded up to whole milliseconds so it never fires early.
    const double intervalNs = 1e9 / options.fps;
    ++scheduledFrames;
    const qint64 nowNs = clock.nsecsElapsed();
    qint64 dueNs = scheduleStartNs + qint64(double(scheduledFrames) * intervalNs);
    if (double(nowNs - dueNs) > intervalNs) {
        // Fell behind: keep the rate from here instead of catching up in a rush.
        scheduleStartNs = dueNs = nowNs;
        scheduledFrames = 0;
    }
    const qint64 waitNs = std::max<qint64>(0, dueNs - nowNs);
    captureTimer.start(int((waitNs + 999999) / 1000000));
}

// As fast as the client takes them: one frame (or one burst) per event loop
// pass while little is left unsent, else wait for the backlog to drain.
void ClientSession::captureWhileDrained()
{
    // While 32 KiB or more is unsent, this returns, and the next bytesWritten tries again. If the
    // buffer stays under the threshold after a capture, drainTimer queues another pass instead of
    // looping, so the event loop keeps running.
    if (state != State::Streaming || connection.bytesToWrite() >= drainThreshold)
        return;
    const int burstSize = options.burst ? options.burstSize : 1;
    for (int i = 0; i < burstSize && state == State::Streaming; ++i)
        captureFrame();
    if (state == State::Streaming && connection.bytesToWrite() < drainThreshold)
        drainTimer.start();
}

void ClientSession::captureFrame()
{
    ++framesSent;
    // framesSent counts frames per connection. With continueNumbers, the number comes from the
    // server's counter, shared by all connections, so a client that reconnects sees the numbers go
    // on.
    frameNumber = options.continueNumbers ? server.takeFrameNumber() : framesSent;
    const qint64 timestamp = StreamFormat::now();
    const QByteArray jpeg = frames.frame(frameNumber);
    const QByteArray header = format.partHeader(jpeg.size(), timestamp);

    // The cutAfter-th frame is sent with only the first half of its JPEG and no trailer, then the
    // connection closes. Frames collected for a burst go out ahead of it.
    if (options.cut && framesSent == options.cutAfter) {
        pending += body(header + jpeg.left(jpeg.size() / 2));
        writePending();
        closeAfter(QByteArray(), QStringLiteral("cut in frame %1").arg(frameNumber));
        return;
    }
    QByteArray part = header + jpeg + format.partTrailer();
    if (options.garbage)
        part += random.garbage();
    // The JPEG ends at header plus JPEG size within the part, so chunking can split its last two
    // bytes; garbage after the trailer lies beyond that end.
    pending += body(part, header.size() + jpeg.size());
    ++pendingFrames;

    const int burstSize = options.burst ? options.burstSize : 1;
    const bool dropping = options.dropAfter > 0 && framesSent >= options.dropAfter;
    const bool last = options.frameLimit > 0 && framesSent >= options.frameLimit;
    // Frames are collected until a burst is full, and flushed early for the last frame or a drop,
    // so nothing collected stays behind.
    if (pendingFrames >= burstSize || last || dropping)
        writePending();
    // A drop closes the connection after the frame and tells the server, which may start a
    // downtime. Reaching frameLimit instead stops sending and keeps the connection.
    if (dropping) {
        closeAfter(QByteArray(), QStringLiteral("dropped after %1 frames").arg(framesSent));
        server.connectionDropped();
    } else if (last) {
        stopSending(QStringLiteral("after %1 frames").arg(framesSent));
    }
}

// The bytes as the reply's body carries them: as they are, or in chunks of
// varying sizes, one of them ending between the FF and D9 of the JPEG's end.
QByteArray ClientSession::body(const QByteArray &bytes, qsizetype jpegEnd)
{
    // Without chunking, the bytes pass unchanged. Empty input gives no chunk, since a zero-length
    // chunk ends a chunked body.
    if (!chunked || bytes.isEmpty())
        return bytes;
    QList<qsizetype> cuts = random.cutPoints(bytes.size());
    // The added cut at jpegEnd-1 separates FF from D9. After sorting, cuts not beyond from are
    // skipped, so duplicates make no empty chunk. For 100 bytes with jpegEnd 90 and random cuts
    // {40, 89}, the cuts become {40, 89, 89, 100}, giving chunks of 40, 49 and 11 bytes.
    if (jpegEnd >= 2 && jpegEnd <= bytes.size())
        cuts.append(jpegEnd - 1);
    cuts.append(bytes.size());
    std::sort(cuts.begin(), cuts.end());
    QByteArray chunks;
    qsizetype from = 0;
    for (const qsizetype cut : std::as_const(cuts)) {
        if (cut > from)
            chunks += StreamFormat::chunk(QByteArrayView(bytes).sliced(from, cut - from));
        from = std::max(from, cut);
    }
    return chunks;
}

void ClientSession::writePending()
{
    connection.write(pending);
    pending.clear();
    // Resets the burst count so the next frame starts a new burst.
    pendingFrames = 0;
}

void ClientSession::startFlood()
{
    // Endless opens one part of unknown length (-1) and the JPEG start marker, then pours entropy
    // into it; the generator is told D8 was the last byte. Noise writes no part header.
    if (options.payload == CameraOptions::Payload::Endless) {
        connection.write(body(format.partHeader(-1, StreamFormat::now()) + "\xFF\xD8"));
        random.setPreviousByte(0xD8);
    }
    floodBytesSent = 0;
    floodTimer.start();
    flood();
}

void ClientSession::flood()
{
    if (state != State::Streaming)
        return;
    const double bytesPerSecond = options.floodMegabytesPerSecond * 1e6;
    // earned is what the rate allows since the stream started. At 4 MB/s the slack is 4e6 * 10 * 5
    // / 1000 + 1 = 200001 bytes. If a stall leaves earned 1 MB ahead of floodBytesSent, the sent
    // count is moved up, so at most 200001 bytes go out at once.
    const qint64 earned = qint64(bytesPerSecond * double(clock.nsecsElapsed()) / 1e9);
    // After a stall, carry at most a few ticks' worth over.
    const qint64 slack = qint64(bytesPerSecond * floodTickMs * 5 / 1000.0) + 1;
    if (earned - floodBytesSent > slack)
        floodBytesSent = earned - slack;
    // Nothing is written while 256 KiB or more is unsent. The earned amount meanwhile grows only
    // up to the slack.
    if (connection.bytesToWrite() >= floodBufferLimit)
        return;
    const qint64 length = std::min(earned - floodBytesSent, floodChunkLimit);
    if (length <= 0)
        return;
    connection.write(body(options.payload == CameraOptions::Payload::Endless ? random.entropy(length)
                                                                             : random.noise(length)));
    floodBytesSent += length;
}

void ClientSession::stopSending(const QString &reason)
{
    // Only a streaming session stops, and collected burst frames are written first. If the peer
    // has already half-closed, the connection closes now; otherwise peerStoppedSending closes it
    // later.
    if (state != State::Streaming)
        return;
    writePending();
    state = State::Stopped;
    stopTimers();
    log(QStringLiteral("stopped sending %1, connection kept open").arg(reason));
    if (connection.peerStoppedSending())
        closeAfter(QByteArray(), QStringLiteral("peer done"));
}

void ClientSession::closeAfter(const QByteArray &bytes, const QString &reason)
{
    // Once Closing is set, further calls do nothing, such as the close after goDown's drop. Only
    // the first reason is logged, and nothing more is written through here.
    if (state == State::Closing)
        return;
    state = State::Closing;
    stopTimers();
    log(QStringLiteral("closing: %1").arg(reason));
    connection.write(bytes);
    connection.closeAfterWriting();
}

void ClientSession::stopTimers()
{
    // Called on every exit from streaming, so no timer fires into a stopped or closing session.
    // The bytesWritten link for fps 0 stays, but captureWhileDrained returns outside Streaming.
    captureTimer.stop();
    drainTimer.stop();
    floodTimer.stop();
    durationTimer.stop();
}

void ClientSession::log(const QString &message) const
{
    if (options.verbose)
        qInfo().noquote() << "camsim:" << connection.peerName() << message;
}
