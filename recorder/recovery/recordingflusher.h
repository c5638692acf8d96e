// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

class RecordingMarker;

// Puts recordings on the disk from a thread of its own, so that the event
// loop never waits for the disk. The open recording is synced (fdatasync)
// every interval, so that a power cut costs at most the last interval and
// the sync's own time. A finished recording is synced, then its folder, and
// then its marker goes, if both syncs succeeded and the file is a finished
// AVI; otherwise the marker stays for the next start's repair.
class RecordingFlusher
{
public:
    explicit RecordingFlusher(std::chrono::milliseconds interval = std::chrono::seconds(1));
    // Settles every finished recording handed over, then ends the thread.
    ~RecordingFlusher();
    // The same as the destructor; true when every sync succeeded.
    bool close();
    // Whether a sync failed so far, from any thread.
    bool hasFailed() const { return failed; }
    RecordingFlusher(const RecordingFlusher &) = delete;
    RecordingFlusher &operator=(const RecordingFlusher &) = delete;

    // The open recording to sync periodically; an empty path: none.
    void follow(const QString &path);
    // A recording that was finished and closed.
    void settle(const QString &path, std::unique_ptr<RecordingMarker> marker);

private:
    struct Finished
    {
        QString path;
        std::unique_ptr<RecordingMarker> marker;
    };

    void run();

    const std::chrono::milliseconds interval;
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Finished> finished;
    QString followed;
    bool followedChanged = false;
    bool quitting = false;
    std::atomic_bool failed{false};
    std::thread worker;
};
