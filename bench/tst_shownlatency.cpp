// SPDX-License-Identifier: MIT
#include <QTest>

#include <cmath>

#include "shownlatency.h"

using SentFrames = QList<QPair<int, qint64>>;
using Sightings = std::vector<Sighting>;

// The frame shown against the frame sent, from the camera's log and the
// numbers read from screenshots.
class tst_ShownLatency : public QObject
{
    Q_OBJECT

private slots:
    // Each row pairs the camera's log, as (frame number, milliseconds when sent), with sightings,
    // as (milliseconds of the screenshot, number read from it). In "a frame late", the screenshot
    // at 160 ms shows 1 while frame 2 went out at 150 ms, so it is one frame behind, and 160 − 100
    // gives 60 ms.
    void figures_data()
    {
        QTest::addColumn<SentFrames>("sent");
        QTest::addColumn<Sightings>("sightings");
        QTest::addColumn<ShownLatency>("expected");

        const SentFrames everyFifty {{1, 100}, {2, 150}, {3, 200}, {4, 250}};
        // NaN marks a figure with nothing to measure; it is compared by isnan in figures(), since
        // NaN never equals itself.
        const double none = qQNaN();
        // Frames behind median and p99, ms median and p99, screenshots, readable, frames seen, interval.
        QTest::newRow("shown as sent, the same millisecond")
            << everyFifty << Sightings {{100, 1}, {150, 2}, {200, 3}} << ShownLatency {0, 0, 0, 0, 3, 3, 3, 50};
        QTest::newRow("a frame late")
            << everyFifty << Sightings {{160, 1}, {210, 2}, {260, 3}} << ShownLatency {1, 1, 60, 60, 3, 3, 3, 50};
        // Each screenshot counts for frames behind; only a frame's first for its time.
        QTest::newRow("a frame shown on several screenshots")
            << everyFifty << Sightings {{120, 1}, {140, 1}, {170, 1}, {180, 2}}
            << ShownLatency {0, 1, 25, 30, 4, 4, 2, 20};
        // −1 is unreadable and 7 was never sent, so only 1 at 120 ms (20 ms late) and 2 at 160 ms
        // (10 ms late) are counted as readable, giving a median of 15.
        QTest::newRow("unreadable and unknown numbers left out")
            << everyFifty << Sightings {{100, -1}, {120, 1}, {130, 7}, {160, 2}}
            << ShownLatency {0, 0, 15, 20, 4, 2, 2, 20};
        QTest::newRow("nothing readable")
            << everyFifty << Sightings {{100, -1}, {110, -1}} << ShownLatency {none, none, none, none, 2, 0, 0, 10};
        QTest::newRow("no screenshots")
            << everyFifty << Sightings {} << ShownLatency {none, none, none, none, 0, 0, 0, none};
    }

    void figures()
    {
        QFETCH(SentFrames, sent);
        QFETCH(Sightings, sightings);
        QFETCH(ShownLatency, expected);

        const ShownLatency latency = shownLatency(sightings, sent);
        // NaN is matched by isnan, anything else by exact equality. On a mismatch, the comma
        // operator logs the figure's name and both values before yielding false, so a failing
        // QVERIFY says which figure was wrong.
        const auto check = [](const char *name, double actual, double wanted) {
            const bool same = std::isnan(wanted) ? std::isnan(actual) : actual == wanted;
            return same || (qWarning("%s: %g, not %g", name, actual, wanted), false);
        };
        QVERIFY(check("frames behind median", latency.framesBehindMedian, expected.framesBehindMedian));
        QVERIFY(check("frames behind p99", latency.framesBehindP99, expected.framesBehindP99));
        QVERIFY(check("ms median", latency.millisecondsMedian, expected.millisecondsMedian));
        QVERIFY(check("ms p99", latency.millisecondsP99, expected.millisecondsP99));
        QVERIFY(check("ms between screenshots", latency.screenshotIntervalMs, expected.screenshotIntervalMs));
        // The counts are integers and are compared exactly.
        QCOMPARE(latency.screenshots, expected.screenshots);
        QCOMPARE(latency.readable, expected.readable);
        QCOMPARE(latency.framesSeen, expected.framesSeen);
    }
};

// Runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(tst_ShownLatency)
#include "tst_shownlatency.moc"
