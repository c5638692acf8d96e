// SPDX-License-Identifier: MIT
#include "memorygrowth.h"

#include <QByteArray>
#include <QFile>

namespace {

// Reads a line such as "VmRSS: 12345 kB" and returns 12345 * 1024; -1 when the file or the field
// is missing.
qint64 statusBytes(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qstrlen(field)).trimmed().split(' ').value(0).toLongLong() * 1024;
    }
    return -1;
}

} // namespace

MemoryGrowth::MemoryGrowth()
{
    // Writing 5 to clear_refs resets the peak to the current resident size.
    QFile clearRefs(QStringLiteral("/proc/self/clear_refs"));
    // When clear_refs cannot be opened, the peak is not reset, and peakBytes may include an
    // earlier peak.
    if (clearRefs.open(QIODevice::WriteOnly))
        clearRefs.write("5");
    start = statusBytes("VmRSS:");
}

qint64 MemoryGrowth::peakBytes() const
{
    return statusBytes("VmHWM:") - start;
}

qint64 MemoryGrowth::currentBytes() const
{
    return statusBytes("VmRSS:") - start;
}
