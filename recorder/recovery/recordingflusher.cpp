// SPDX-License-Identifier: MIT
#include "recorder/recovery/recordingflusher.h"

#include <QFile>

#include <fcntl.h>
#include <unistd.h>

#include "recorder/avioutput.h"
#include "recorder/recovery/durablefile.h"
#include "recorder/recovery/recordingmarker.h"

// interval is declared before worker, so run() sees it set when the thread starts.
RecordingFlusher::RecordingFlusher(std::chrono::milliseconds interval)
    : interval(interval)
    , worker([this] { run(); })
{
}

RecordingFlusher::~RecordingFlusher()
{
    close();
}

bool RecordingFlusher::close()
{
    // joinable() is false after the first close, so the destructor's later call skips straight to
    // the result.
    if (worker.joinable()) {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            // quitting is set under the mutex, so the worker cannot miss it between its checks and
            // its wait.
            quitting = true;
        }
        wake.notify_one();
        worker.join();
    }
    return !failed;
}

void RecordingFlusher::follow(const QString &path)
{
    {
        const std::lock_guard<std::mutex> lock(mutex);
        followed = path;
        // Only the latest path counts: several calls before the thread wakes open just the last
        // one.
        followedChanged = true;
    }
    wake.notify_one();
}

void RecordingFlusher::settle(const QString &path, std::unique_ptr<RecordingMarker> marker)
{
    {
        const std::lock_guard<std::mutex> lock(mutex);
        finished.push_back({path, std::move(marker)});
    }
    wake.notify_one();
}

void RecordingFlusher::run()
{
    using Clock = std::chrono::steady_clock;
    int fd = -1;
    Clock::time_point lastSync;
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        // Finished recordings come first, then a path change, and quitting only after both. Every
        // settled recording is therefore handled before close() returns.
        if (!finished.empty()) {
            Finished recording = std::move(finished.front());
            finished.pop_front();
            // The lock is dropped during the syncs, so follow() and settle() never wait for the
            // disk.
            lock.unlock();
            // A file that did not reach the disk keeps its marker, for the next start.
            if (!syncFile(recording.path) || !syncFolderOf(recording.path))
                failed = true;
            else if (recording.marker && isFinishedAvi(recording.path))
                recording.marker->remove();
            lock.lock();
            continue;
        }
        if (followedChanged) {
            followedChanged = false;
            const QByteArray name = QFile::encodeName(followed);
            lock.unlock();
            if (fd >= 0)
                ::close(fd);
            // An empty path leaves no file followed, and a file that cannot be opened counts as a
            // failure.
            fd = name.isEmpty() ? -1 : ::open(name.constData(), O_RDONLY | O_CLOEXEC);
            if (!name.isEmpty() && fd < 0)
                failed = true;
            // The first periodic sync of a newly followed file comes one interval later.
            lastSync = Clock::now();
            lock.lock();
            continue;
        }
        if (quitting)
            break;
        const Clock::time_point due = lastSync + interval;
        if (fd >= 0 && Clock::now() >= due) {
            lock.unlock();
            // What was written before this moment is on the disk once the call returns.
            lastSync = Clock::now();
            if (::fdatasync(fd) != 0)
                failed = true;
            lock.lock();
            continue;
        }
        // Without a file, the thread sleeps until notified; with one, it sleeps until the next
        // sync is due or a notify comes.
        if (fd >= 0)
            wake.wait_until(lock, due);
        else
            wake.wait(lock);
    }
    if (fd >= 0)
        ::close(fd);
}
