// SPDX-License-Identifier: MIT
#include "commandrunner.h"

#include <QProcess>

QString CommandResult::describe() const
{
    QString text = commandLine;
    if (!finished)
        text += QStringLiteral(" did not finish");
    else
        text += QStringLiteral(" exited with %1").arg(exitCode);
    // Standard error comes first, and the text is cut to 2000 characters so a chatty program
    // cannot swamp the failure message.
    const QString said = QString::fromLocal8Bit(errorOutput + output).trimmed();
    if (!said.isEmpty())
        text += QStringLiteral(": ") + said.left(2000);
    return text;
}

CommandResult runCommand(const QString &program, const QStringList &arguments, int timeoutMs,
                         const QProcessEnvironment &environment)
{
    CommandResult result;
    result.commandLine = (QStringList{program} + arguments).join(u' ');
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    // When it cannot start, finished stays false, exitCode stays -1 and errorOutput holds Qt's
    // reason.
    if (!process.waitForStarted(timeoutMs)) {
        result.errorOutput = process.errorString().toLocal8Bit();
        return result;
    }
    // Closing its input gives a program that reads standard input an end of file rather than an
    // endless wait.
    process.closeWriteChannel();
    // On a timeout it is killed and finished stays false; what it wrote is still collected below.
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished(5000);
    } else {
        result.finished = process.exitStatus() == QProcess::NormalExit;
        result.exitCode = process.exitCode();
    }
    result.output = process.readAllStandardOutput();
    result.errorOutput = process.readAllStandardError();
    return result;
}

bool isRunning(QProcess &process)
{
    // waitForFinished(0) lets QProcess notice a child that has ended without an event loop, so the
    // state check then sees it.
    return !process.waitForFinished(0) && process.state() == QProcess::Running;
}

void endProcess(QProcess &process, int timeoutMs)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished(timeoutMs);
    }
}
