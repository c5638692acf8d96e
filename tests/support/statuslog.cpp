// SPDX-License-Identifier: MIT
#include "statuslog.h"

#include <QCoreApplication>

StatusLog::StatusLog()
{
    // Once installed, each tr() lookup in the application passes through translate().
    QCoreApplication::installTranslator(this);
}

StatusLog::~StatusLog()
{
    QCoreApplication::removeTranslator(this);
}

QString StatusLog::translate(const char *context, const char *sourceText, const char *, int) const
{
    static const QStringList statusTexts{"connecting...", "stoped", "socket error!", "invalid port!",
                                         "record error!"};
    // Keeps only the texts of context Widget that are among these five, spelled exactly as listed.
    // Returning an empty string makes Qt show the source text unchanged.
    if (qstrcmp(context, "Widget") == 0 && statusTexts.contains(QLatin1String(sourceText)))
        seen.append(QLatin1String(sourceText));
    return QString();
}
