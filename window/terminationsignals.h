#pragma once

#include <QObject>

class QSocketNotifier;

// Ends the event loop on SIGTERM, SIGINT, SIGHUP and SIGQUIT, so that the
// program ends as when its window is closed. The handler only writes the
// signal's number to a pipe; the loop reads it.
class TerminationSignals : public QObject
{
    Q_OBJECT

public:
    explicit TerminationSignals(QObject *parent = nullptr);
    ~TerminationSignals() override;

signals:
    void received(int signalNumber);

private:
    void readSignal();

    QSocketNotifier *notifier = nullptr;
};
