#pragma once

#include <QStandardPaths>
#include <QString>
#include <QTest>

// For a test that cannot run here (a tool missing, a mount refused): a
// visible skip with its reason, but a failure under CI, which installs and
// allows everything the tests need.
inline bool runningUnderCi()
{
    return qEnvironmentVariable("CI") == QLatin1String("true");
}

#define CANNOT_RUN(reason)                                                                          \
    do {                                                                                            \
        const QString cannotRunReason = (reason);                                                   \
        if (runningUnderCi())                                                                       \
            QFAIL(qPrintable(QStringLiteral("cannot run under CI: ") + cannotRunReason));           \
        QSKIP(qPrintable(cannotRunReason));                                                         \
    } while (false)

// For a test that runs a program, such as ffprobe, from the PATH.
#define NEEDS_PROGRAM(name)                                                                         \
    do {                                                                                            \
        if (QStandardPaths::findExecutable(QStringLiteral(name)).isEmpty())                         \
            CANNOT_RUN(QStringLiteral(name " is not installed (scripts/install-deps.sh installs it)")); \
    } while (false)
