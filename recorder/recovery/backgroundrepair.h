// SPDX-License-Identifier: MIT
#pragma once

#include <QDir>

#include <atomic>
#include <thread>

// Repairs the folder's unfinished recordings on a thread of its own, so that
// nobody waits for a long file to be copied. It touches only recordings whose
// marker no process holds, never one that is being recorded.
class BackgroundRepair
{
public:
    explicit BackgroundRepair(const QDir &folder);
    // Stops a repair under way, which leaves its file and marker for the next
    // start, and waits for the thread.
    ~BackgroundRepair();
    BackgroundRepair(const BackgroundRepair &) = delete;
    BackgroundRepair &operator=(const BackgroundRepair &) = delete;

    bool isFinished() const { return finished; }

private:
    std::atomic_bool cancelled{false};
    std::atomic_bool finished{false};
    std::thread worker;
};
