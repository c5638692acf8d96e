// SPDX-License-Identifier: MIT
#include "measure.h"

#include <QFile>

#include <sys/resource.h>

#include <algorithm>
#include <cmath>

// Subtracting first keeps steady_clock's integer ticks exact, and only the difference becomes
// double milliseconds: 1500000 ns gives 1.5.
double millisecondsBetween(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// Takes the vector by value, so sorting leaves the caller's data alone. An empty list gives 0.0,
// not NotMeasured.
double median(std::vector<double> values)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    if (values.size() % 2 == 1)
        return values[middle];
    // An even count averages the two middle values: {4,1,3,2} sorts to {1,2,3,4}, middle is 2,
    // result (2+3)/2 = 2.5.
    return (values[middle - 1] + values[middle]) / 2.0;
}

double percentile(std::vector<double> values, double fraction)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    // The rank is 1-based and the clamp keeps it in [1, n]. For example, fraction 0.5 over 4
    // values gives rank 2 and returns the second smallest, and fraction 0 is lifted to rank 1.
    const auto rank = static_cast<size_t>(std::ceil(fraction * double(values.size())));
    return values[std::clamp<size_t>(rank, 1, values.size()) - 1];
}

double processCpuSeconds()
{
    // Zero-initialised, so if getrusage fails the sum is 0 rather than garbage.
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval &time) { return double(time.tv_sec) + double(time.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

namespace {
// Returns the first number after the label, or -1 if the file cannot be opened or no line starts
// with the label. "VmRSS:\t  12345 kB" trims to "12345 kB" and yields 12345; a token that is not a
// number converts to 0.
qint64 statusKiB(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray prefix(field);
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}
}

qint64 residentKiB()
{
    return statusKiB("VmRSS:");
}

qint64 peakResidentKiB()
{
    return statusKiB("VmHWM:");
}

void resetPeakResident()
{
    QFile clearRefs(QStringLiteral("/proc/self/clear_refs"));
    // If clear_refs cannot be opened nothing is written and the peak keeps counting from earlier.
    if (clearRefs.open(QIODevice::WriteOnly))
        clearRefs.write("5");
}

CallCost medianCostPerCall(const std::function<void()> &work, int repetitions, double batchMilliseconds)
{
    // The first call is a warm-up and the second only estimates the cost per call.
    work();
    const Clock::time_point probeStart = Clock::now();
    work();
    // The 1e-4 ms floor keeps the division finite. For a 20 ms batch, a 0.5 ms estimate gives 40
    // calls, while the floor would give 200000, clamped to 100000.
    const double estimate = std::max(millisecondsBetween(probeStart, Clock::now()), 1e-4);
    const int batch = std::clamp(int(batchMilliseconds / estimate), 1, 100000);

    std::vector<double> wall;
    std::vector<double> cpu;
    for (int repetition = 0; repetition < repetitions; ++repetition) {
        const double cpuStart = processCpuSeconds();
        const Clock::time_point start = Clock::now();
        for (int i = 0; i < batch; ++i)
            work();
        wall.push_back(millisecondsBetween(start, Clock::now()) / batch);
        // Process CPU seconds become milliseconds per call, so time spent by other threads during
        // the batch is included.
        cpu.push_back((processCpuSeconds() - cpuStart) * 1000.0 / batch);
    }
    // With zero repetitions both vectors stay empty and both medians come out 0.0.
    return {median(wall), median(cpu)};
}
