// SPDX-License-Identifier: MIT
#include "shownlatency.h"

#include <QHash>
#include <QSet>

#include <algorithm>

ShownLatency shownLatency(const std::vector<Sighting> &sightings, const QList<QPair<int, qint64>> &sent)
{
    ShownLatency latency;
    latency.screenshots = int(sightings.size());
    if (sightings.size() > 1)
        latency.screenshotIntervalMs = double(sightings.back().atMs - sightings.front().atMs) / (sightings.size() - 1);
    QHash<int, qint64> sentAt;
    for (const auto &[number, atMs] : sent)
        sentAt.insert(number, atMs);
    std::vector<double> framesBehind;
    std::vector<double> milliseconds;
    QSet<int> seen;
    int newestSent = 0;
    qsizetype next = 0;  // into sent, which is in the order of sending
    for (const Sighting &sighting : sightings) {
        // Requires sent in send order and sightings in time order. newestSent then rises to the
        // highest frame number sent by each screenshot's time, without rescanning.
        while (next < sent.size() && sent[next].second <= sighting.atMs)
            newestSent = std::max(newestSent, sent[next++].first);
        // Unreadable screenshots and numbers the camera never sent are skipped, though they still
        // count in screenshots.
        if (sighting.number < 0 || !sentAt.contains(sighting.number))
            continue;
        ++latency.readable;
        // Counted for every readable screenshot: with 42 the newest sent and 40 shown, the value
        // is 2.
        framesBehind.push_back(newestSent - sighting.number);
        // Milliseconds are taken only from the first screenshot that shows a frame, so a frame
        // held on screen adds no later times.
        if (!seen.contains(sighting.number)) {
            seen.insert(sighting.number);
            milliseconds.push_back(double(sighting.atMs - sentAt.value(sighting.number)));
        }
    }
    latency.framesSeen = int(seen.size());
    if (!framesBehind.empty()) {
        latency.framesBehindMedian = median(framesBehind);
        latency.framesBehindP99 = percentile(framesBehind, 0.99);
        latency.millisecondsMedian = median(milliseconds);
        latency.millisecondsP99 = percentile(milliseconds, 0.99);
    }
    return latency;
}
