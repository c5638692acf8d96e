// SPDX-License-Identifier: MIT
#include "ffmpegrun.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "measure.h"
#include "streamserver.h"

// Passed to posix_spawn, so ffmpeg gets this process's environment.
extern char **environ;

namespace {
constexpr int TimeoutSeconds = 300;

struct SingleRun
{
    bool ok = false;
    double wallSeconds = 0;  // from the connection to the exit
    double cpuSeconds = 0;
    QString problem;
};

double seconds(const timeval &time)
{
    return double(time.tv_sec) + double(time.tv_usec) / 1e6;
}

SingleRun runOnce(const std::vector<QByteArray> &frames, int count, const QString &logPath)
{
    SingleRun run;
    StreamServer server(frames, -1, 0);
    if (!server.start()) {
        run.problem = QStringLiteral("the camera could not listen on 127.0.0.1");
        return run;
    }
    const QByteArray url = "http://127.0.0.1:" + QByteArray::number(server.port()) + "/?action=stream";
    const QByteArray frameCount = QByteArray::number(count);
    // posix_spawn does not search PATH, so ffmpeg is run by the full path found here. The path is
    // empty when no ffmpeg is found, and the spawn then fails.
    const QByteArray program = QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).toLocal8Bit();
    // The argument list ends in nullptr. url and frameCount hold the strings it points into, and
    // they live until the spawn.
    std::vector<const char *> arguments {"ffmpeg", "-hide_banner", "-nostats", "-nostdin", "-threads", "1",
                                         "-i", url.constData(), "-frames:v", frameCount.constData(),
                                         "-f", "null", "-", nullptr};

    const QByteArray log = logPath.toLocal8Bit();
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    // stdin reads /dev/null. stdout goes to the log, truncated each run. stderr is a copy of
    // stdout, so ffmpeg's messages end up in the log that a failure reads back.
    posix_spawn_file_actions_addopen(&files, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, log.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&files, STDOUT_FILENO, STDERR_FILENO);
    pid_t child = 0;
    const int spawned = posix_spawn(&child, program.constData(), &files, nullptr,
                                    const_cast<char *const *>(arguments.data()), environ);
    posix_spawn_file_actions_destroy(&files);
    if (spawned != 0) {
        run.problem = QStringLiteral("ffmpeg could not be started");
        return run;
    }

    int status = 0;
    rusage usage {};
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(TimeoutSeconds);
    pid_t ended = 0;
    // Polls without blocking every 200 µs, so the exit time is taken close to the exit. wait4 also
    // fills usage with the child's CPU time.
    while ((ended = wait4(child, &status, WNOHANG, &usage)) == 0) {
        if (Clock::now() > deadline) {
            kill(child, SIGKILL);
            // After SIGKILL, a blocking wait reaps the child.
            ended = wait4(child, &status, 0, &usage);
            run.problem = QStringLiteral("ffmpeg did not finish in %1 s").arg(TimeoutSeconds);
            break;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    // The exit time is taken before server.finish(), so the server's teardown is not counted.
    const Clock::time_point exited = Clock::now();
    server.finish();
    if (!run.problem.isEmpty())
        return run;
    // A run fails if ffmpeg did not exit normally with status 0, or if the camera never accepted a
    // connection. The last 300 bytes of the log give the reason.
    if (ended != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || !server.accepted()) {
        QFile output(logPath);
        output.open(QIODevice::ReadOnly);
        run.problem = QStringLiteral("ffmpeg failed: %1")
                          .arg(QString::fromLocal8Bit(output.readAll().right(300)).simplified());
        return run;
    }
    run.ok = true;
    // Wall time counts from the camera's accept, so ffmpeg's start-up before it connects is left
    // out.
    run.wallSeconds = millisecondsBetween(server.acceptedAt(), exited) / 1000.0;
    run.cpuSeconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    return run;
}
}

bool ffmpegAvailable()
{
    return !QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty();
}

FfmpegResult runFfmpeg(const std::vector<QByteArray> &frames, int count, const QString &workFolder)
{
    FfmpegResult result;
    const QString logPath = QDir(workFolder).filePath(QStringLiteral("ffmpeg.log"));
    const SingleRun baseline = runOnce(frames, 1, logPath);
    // The full run is made only if the one-frame run worked; otherwise the baseline's problem is
    // reported.
    const SingleRun full = baseline.ok ? runOnce(frames, count, logPath) : baseline;
    if (!full.ok) {
        result.problem = full.problem;
        return result;
    }
    const int extraFrames = count - 1;
    // For example, with count 2000, a full run of 10.0 s and a baseline of 0.2 s, 1999 frames in
    // 9.8 s give about 204 fps. CPU works the same way: (8.0 - 0.3) s × 1000 / 1999 gives about
    // 3.85 ms per frame.
    const double wall = full.wallSeconds - baseline.wallSeconds;
    // wall is 0 or less when the full run took no longer than the one-frame run.
    if (extraFrames <= 0 || wall <= 0) {
        result.problem = QStringLiteral("too few frames to tell ffmpeg's rate");
        return result;
    }
    result.ok = true;
    result.framesPerSecond = extraFrames / wall;
    result.cpuMillisecondsPerFrame = (full.cpuSeconds - baseline.cpuSeconds) * 1000.0 / extraFrames;
    return result;
}
