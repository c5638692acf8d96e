// SPDX-License-Identifier: MIT
#include "peerconnection.h"

#include <QTimer>

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Returns "?" when the peer cannot be read or is neither IPv4 nor IPv6.
QString describePeer(int descriptor)
{
    sockaddr_storage address = {};
    socklen_t length = sizeof address;
    if (::getpeername(descriptor, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        return QStringLiteral("?");
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET) {
        const auto *ipv4 = reinterpret_cast<const sockaddr_in *>(&address);
        ::inet_ntop(AF_INET, &ipv4->sin_addr, text, sizeof text);
        return QStringLiteral("%1:%2").arg(QLatin1String(text)).arg(ntohs(ipv4->sin_port));
    }
    if (address.ss_family == AF_INET6) {
        const auto *ipv6 = reinterpret_cast<const sockaddr_in6 *>(&address);
        ::inet_ntop(AF_INET6, &ipv6->sin6_addr, text, sizeof text);
        return QStringLiteral("[%1]:%2").arg(QLatin1String(text)).arg(ntohs(ipv6->sin6_port));
    }
    return QStringLiteral("?");
}

} // namespace

// The descriptor is made non-blocking, so that recv and send report EAGAIN instead of stalling the
// event loop.
PeerConnection::PeerConnection(int descriptor, QObject *parent)
    : QObject(parent),
      descriptor(descriptor),
      peer(describePeer(descriptor)),
      readNotifier(descriptor, QSocketNotifier::Read),
      writeNotifier(descriptor, QSocketNotifier::Write)
{
    ::fcntl(descriptor, F_SETFL, ::fcntl(descriptor, F_GETFL) | O_NONBLOCK);
    // The write notifier stays off until a backlog exists; a writable socket would otherwise wake
    // it all the time.
    writeNotifier.setEnabled(false);
    connect(&readNotifier, &QSocketNotifier::activated, this, &PeerConnection::readAvailable);
    connect(&writeNotifier, &QSocketNotifier::activated, this, &PeerConnection::writeBacklog);
}

// The notifiers are disabled before the descriptor closes, so that neither watches a closed
// number.
PeerConnection::~PeerConnection()
{
    readNotifier.setEnabled(false);
    writeNotifier.setEnabled(false);
    if (descriptor >= 0)
        ::close(descriptor);
}

// If the notifier is already waiting, the bytes only join the backlog. This keeps them in order
// behind what is still unsent.
void PeerConnection::write(const QByteArray &bytes)
{
    if (!isOpen() || bytes.isEmpty())
        return;
    outgoing += bytes;
    if (!writeNotifier.isEnabled())
        flush();
}

// closing also stops received from being emitted, while the backlog keeps going out.
void PeerConnection::closeAfterWriting()
{
    if (!isOpen())
        return;
    closing = true;
    if (!writeNotifier.isEnabled())
        flush();
}

// Drains the socket until EAGAIN, since a notifier may report once for several reads' worth of
// data.
void PeerConnection::readAvailable()
{
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t count = ::recv(descriptor, buffer, sizeof buffer, 0);
        if (count > 0) {
            if (!closing)
                emit received(QByteArray(buffer, qsizetype(count)));
            // A slot on received may have reset or closed the connection. Reading then stops
            // rather than using a closed descriptor.
            if (descriptor < 0)
                return;
            continue;
        }
        // A zero read means the peer shut down its sending side. Only reading stops; writing goes
        // on.
        if (count == 0) {
            readEnded = true;
            readNotifier.setEnabled(false);
            emit readFinished();
            return;
        }
        if (errno == EINTR)
            continue;
        // Errors other than EAGAIN drop the connection; EAGAIN just waits for the next
        // notification.
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            fail();
        return;
    }
}

void PeerConnection::writeBacklog()
{
    if (flush())
        emit bytesWritten();
}

// Sends as much of the backlog as the socket takes; false when it failed.
bool PeerConnection::flush()
{
    // MSG_NOSIGNAL makes a peer that is gone show up as an error from send, rather than as
    // SIGPIPE.
    while (outgoingOffset < outgoing.size()) {
        const ssize_t count = ::send(descriptor, outgoing.constData() + outgoingOffset,
                                     size_t(outgoing.size() - outgoingOffset), MSG_NOSIGNAL);
        if (count > 0) {
            outgoingOffset += count;
            continue;
        }
        if (count < 0 && errno == EINTR)
            continue;
        // The buffer is compacted only past 1 MiB sent when more than half is sent. For example,
        // offset 2 MiB of 3 MiB is removed, but offset 1.5 MiB of 4 MiB is not.
        if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // Keep the buffer compact without moving it on every partial send.
            if (outgoingOffset > 1024 * 1024 && outgoingOffset * 2 > outgoing.size()) {
                outgoing.remove(0, outgoingOffset);
                outgoingOffset = 0;
            }
            writeNotifier.setEnabled(true);
            return true;
        }
        // A send returning 0, or a failing one, drops the backlog and closes.
        fail();
        return false;
    }
    outgoing.clear();
    outgoingOffset = 0;
    writeNotifier.setEnabled(false);
    // A close that was waiting for the backlog happens once the last byte has gone out.
    if (closing)
        shutDown();
    return true;
}

void PeerConnection::fail()
{
    outgoing.clear();
    outgoingOffset = 0;
    shutDown();
}

// Sends FIN after the backlog. It is also reached from fail, where the backlog has already been
// dropped.
void PeerConnection::shutDown()
{
    if (descriptor < 0)
        return;
    readNotifier.setEnabled(false);
    writeNotifier.setEnabled(false);
    // Unread input would turn the close into a reset that can destroy what was sent.
    char discard[4096];
    while (::recv(descriptor, discard, sizeof discard, MSG_DONTWAIT) > 0) {
    }
    ::shutdown(descriptor, SHUT_WR);
    closeDescriptor();
}

// A reset is allowed even while a graceful close is waiting.
void PeerConnection::reset()
{
    if (descriptor < 0)
        return;
    readNotifier.setEnabled(false);
    writeNotifier.setEnabled(false);
    outgoing.clear();
    outgoingOffset = 0;
    // Closing with a zero linger time sends RST instead of FIN.
    const linger immediately{1, 0};
    ::setsockopt(descriptor, SOL_SOCKET, SO_LINGER, &immediately, sizeof immediately);
    closeDescriptor();
}

// Setting closing makes isOpen false for good, and closed is emitted at most once.
void PeerConnection::closeDescriptor()
{
    ::close(descriptor);
    descriptor = -1;
    closing = true;
    if (!closedEmitted) {
        closedEmitted = true;
        // Later, so that no caller finds itself deleted in the middle of a write.
        QTimer::singleShot(0, this, &PeerConnection::closed);
    }
}
