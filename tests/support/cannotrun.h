// SPDX-License-Identifier: MIT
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

// A test that runs a program, such as ffprobe, cannot run without it.
#define REQUIRE_PROGRAM(program)                                                                    \
    do {                                                                                            \
        if (QStandardPaths::findExecutable(QStringLiteral(program)).isEmpty())                      \
            CANNOT_RUN(QStringLiteral(program " is not installed (scripts/install-deps.sh installs it)")); \
    } while (false)
