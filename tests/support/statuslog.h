// SPDX-License-Identifier: MIT
#pragma once

#include <QStringList>
#include <QTranslator>

// Installed in the application, keeps every status text the window looks up,
// in order, and translates nothing.
class StatusLog : public QTranslator
{
public:
    StatusLog();
    ~StatusLog() override;

    bool isEmpty() const override { return false; }
    QString translate(const char *context, const char *sourceText, const char *disambiguation,
                      int n) const override;

    QStringList texts() const { return seen; }

private:
    mutable QStringList seen;
};
