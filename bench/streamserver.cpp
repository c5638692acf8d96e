// SPDX-License-Identifier: MIT
#include "streamserver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace {
constexpr int PollMilliseconds = 50;
constexpr int RequestTimeoutMilliseconds = 5000;

// The boundary name must match the one in multipartPart.
const char ReplyHeader[] =
    "HTTP/1.0 200 OK\r\n"
    "Connection: close\r\n"
    "Server: monitor_bench\r\n"
    "Cache-Control: no-store, no-cache, must-revalidate, max-age=0\r\n"
    "Pragma: no-cache\r\n"
    "Content-Type: multipart/x-mixed-replace;boundary=boundarydonotcross\r\n"
    "\r\n";

// Each part ends with the image's last byte; the line break before the next
// boundary starts the next part.
QByteArray multipartPart(const QByteArray &jpeg)
{
    // Each part opens with the line break before its boundary, so the reply header's blank line is
    // followed directly by the first part.
    QByteArray part = QByteArrayLiteral("\r\n--boundarydonotcross\r\nContent-Type: image/jpeg\r\nContent-Length: ");
    part += QByteArray::number(jpeg.size());
    part += "\r\n\r\n";
    part += jpeg;
    return part;
}

bool waitReadable(int socket, int milliseconds)
{
    // Anything but a ready event, including a timeout or error, counts as not readable.
    pollfd watched {socket, POLLIN, 0};
    return poll(&watched, 1, milliseconds) > 0;
}
}

StreamServer::StreamServer(const std::vector<QByteArray> &jpegFrames, int frameLimit, double framesPerSecond)
    : frameLimit(frameLimit)
    , framesPerSecond(framesPerSecond)
{
    for (const QByteArray &jpeg : jpegFrames)
        parts.push_back(multipartPart(jpeg));
    // Room for frameLimit entries, so the worker's push_backs do not reallocate within the limit.
    if (frameLimit > 0) {
        sent.reserve(size_t(frameLimit));
        begun.reserve(size_t(frameLimit));
    }
}

StreamServer::~StreamServer()
{
    // The worker is joined before the listener closes, because serve polls the listener until it
    // accepts.
    finish();
    if (listener >= 0)
        close(listener);
}

bool StreamServer::start()
{
    listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0)
        return false;
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a free port, and getsockname reads it back into listeningPort.
    address.sin_port = 0;
    socklen_t length = sizeof(address);
    // The backlog of 1 suits the single client serve accepts. On failure the socket stays in
    // listener and the destructor closes it.
    if (bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0
        || listen(listener, 1) != 0
        || getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        return false;
    listeningPort = ntohs(address.sin_port);
    worker = std::thread([this] { serve(); });
    // Read after the thread exists, so threadCpuSeconds measures the worker alone.
    pthread_getcpuclockid(worker.native_handle(), &workerClock);
    return true;
}

QString StreamServer::streamUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1/?action=stream").arg(listeningPort);
}

double StreamServer::threadCpuSeconds() const
{
    timespec time {};
    // Gives 0 when no worker was started or its clock cannot be read.
    if (!worker.joinable() || clock_gettime(workerClock, &time) != 0)
        return 0.0;
    return double(time.tv_sec) + double(time.tv_nsec) / 1e9;
}

void StreamServer::finish()
{
    stopping = true;
    // A second call finds the thread already joined and returns at once.
    if (worker.joinable())
        worker.join();
}

void StreamServer::serve()
{
    int connection = -1;
    // Polling in 50 ms steps lets finish stop a server that never gets a client.
    while (!stopping && connection < 0) {
        if (waitReadable(listener, PollMilliseconds))
            connection = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    }
    if (connection < 0)
        return;
    acceptTime = Clock::now();
    wasAccepted = true;
    connectedNow = true;

    const int on = 1;
    setsockopt(connection, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
    const timeval sendTimeout {0, PollMilliseconds * 1000};
    // The 50 ms send timeout makes a blocked send return EAGAIN, so sendAll can check stopping.
    setsockopt(connection, SOL_SOCKET, SO_SNDTIMEO, &sendTimeout, sizeof(sendTimeout));

    if (readRequest(connection) && sendAll(connection, QByteArray::fromRawData(ReplyHeader, sizeof(ReplyHeader) - 1))) {
        const Clock::time_point start = Clock::now();
        const auto period = std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(framesPerSecond > 0 ? 1.0 / framesPerSecond : 0.0));
        bool open = true;
        for (int frame = 0; open && !stopping && (frameLimit < 0 || frame < frameLimit); ++frame) {
            if (framesPerSecond > 0)
                std::this_thread::sleep_until(start + period * frame);
            // begun is stamped before the send and sent after it completes, so the gap between
            // them is the send time.
            begun.push_back(Clock::now());
            ++begunCount;
            // The frames are cycled: with 3 parts, frame 4 sends parts[1]. frameLimit below 0
            // means no limit.
            open = sendAll(connection, parts[size_t(frame) % parts.size()]);
            if (open)
                sent.push_back(Clock::now());
        }
        // After the last frame the connection stays open until the client closes it or finish is
        // called.
        if (open)
            waitForClose(connection);
    }
    close(connection);
}

bool StreamServer::readRequest(int connection)
{
    QByteArray request;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(RequestTimeoutMilliseconds);
    // Gives up after 5 s or once 8192 bytes have come; a single recv can take the total up to 1023
    // bytes past that.
    while (!stopping && Clock::now() < deadline && request.size() < 8192) {
        if (!waitReadable(connection, PollMilliseconds))
            continue;
        char chunk[1024];
        const ssize_t received = recv(connection, chunk, sizeof(chunk), 0);
        if (received <= 0)
            return false;
        request.append(chunk, qsizetype(received));
        // A blank line ends the request, whether its lines end in CRLF or bare LF.
        if (request.contains("\r\n\r\n") || request.contains("\n\n"))
            return true;
    }
    return false;
}

bool StreamServer::sendAll(int connection, const QByteArray &bytes)
{
    qsizetype offset = 0;
    while (offset < bytes.size()) {
        // MSG_NOSIGNAL turns a closed peer into an error return instead of SIGPIPE. Partial writes
        // advance offset and the loop sends the rest.
        const ssize_t written = send(connection, bytes.constData() + offset, size_t(bytes.size() - offset), MSG_NOSIGNAL);
        if (written > 0) {
            offset += written;
        } else if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            if (stopping)
                return false;
        } else {
            return false;
        }
    }
    return true;
}

void StreamServer::waitForClose(int connection)
{
    while (!stopping) {
        if (!waitReadable(connection, PollMilliseconds))
            continue;
        char chunk[1024];
        // Data from the client is read and thrown away; end of stream or an error ends the wait.
        if (recv(connection, chunk, sizeof(chunk), 0) <= 0)
            return;
    }
}
