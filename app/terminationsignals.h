// SPDX-License-Identifier: MIT
#pragma once

#include <QObject>

class QSocketNotifier;

// Ends the event loop on SIGTERM, SIGINT, SIGHUP and SIGQUIT, so that the
// program ends as when its window is closed. The handler only writes a byte
// to a pipe; the event loop reads it and quits. One per process.
class TerminationSignals : public QObject
{
    Q_OBJECT

public:
    explicit TerminationSignals(QObject *parent = nullptr);
    ~TerminationSignals() override;

private:
    void readSignal();

    QSocketNotifier *notifier = nullptr;
};
