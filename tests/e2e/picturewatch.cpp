// SPDX-License-Identifier: MIT
#include "picturewatch.h"

#include <QImage>
#include <QTest>

#include "framemarks.h"
#include "monitorwindow.h"

// Each poll takes a fresh screenshot and notes its time, so the stamp check covers the span from
// watched->since through this very picture.
bool watchPicture(const MonitorWindow &monitor, const std::function<bool(int)> &enough, Watched *watched,
                  int timeoutMs)
{
    return QTest::qWaitFor([&] {
        const QImage picture = monitor.picture();
        const QTime taken = QTime::currentTime();
        const int number = readFrameNumber(picture);
        // A negative number means no camera frame; it counts as unreadable only once a frame has
        // been recorded, so the blank picture before connecting is not counted.
        if (number < 0) {
            if (!watched->numbers.isEmpty())
                ++watched->unreadable;
        } else if (watched->last() != number) {
            watched->numbers.append(number);
            if (!hasTimeStamp(picture, watched->since, taken))
                ++watched->unstamped;
        }
        // The predicate also sees -1, so a caller that waits for number >= 0 stops at the first
        // camera frame.
        return enough(number);
    }, timeoutMs);
}
