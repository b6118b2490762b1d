#pragma once

#include <QList>
#include <QObject>

class QSocketNotifier;

// Turns SIGINT and SIGTERM into an orderly end of the event loop.
//
// The handler itself only writes the signal number into a pipe (nothing else is safe inside
// a signal handler); the services' thread reads it back, logs "Catching SIGTERM, exiting cleanly"
// (or SIGINT), emits caught() and ends the event loop with 0, so the ordinary shutdown runs.
// The kernel resets the signal to its default action as it delivers it, so a second signal
// of the same kind ends the process at once, e.g. when the shutdown hangs.
//
// One watcher per process.
class UnixSignalWatcher : public QObject
{
    Q_OBJECT
public:
    explicit UnixSignalWatcher(QObject *parent = nullptr);
    ~UnixSignalWatcher() override;

    // Installs the handler for signalNumber; false (and a warning) when that fails.
    bool watch(int signalNumber);

    static QString signalName(int signalNumber);

signals:
    void caught(int signalNumber);

private:
    void readSignals();

    QSocketNotifier *notifier = nullptr;
    QList<int> watched;
};
