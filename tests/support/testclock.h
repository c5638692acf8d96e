// SPDX-License-Identifier: MIT
#pragma once

#include <QDateTime>

// The recorder's clock, set by the test for as long as the object lives;
// it stands still until moved on.
class TestClock
{
public:
    explicit TestClock(const QDateTime &start);
    ~TestClock();
    TestClock(const TestClock &) = delete;
    TestClock &operator=(const TestClock &) = delete;

    void advance(qint64 milliseconds) { now = now.addMSecs(milliseconds); }
    void set(const QDateTime &time) { now = time; }
    QDateTime time() const { return now; }

private:
    QDateTime now;
};
