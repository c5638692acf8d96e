// SPDX-License-Identifier: MIT
#pragma once

#include <QtGlobal>

// How far the process's resident memory rises from the moment this is made,
// as /proc/self/status reports it. Making it starts a new peak (VmHWM), so
// that an earlier peak of the process does not hide what follows.
class MemoryGrowth
{
public:
    MemoryGrowth();

    // The highest resident size since, less the size at the start.
    qint64 peakBytes() const;
    // The resident size now, less the size at the start.
    qint64 currentBytes() const;
    qint64 startBytes() const { return start; }

private:
    qint64 start;
};
