#pragma once

#include <QElapsedTimer>
#include <QObject>

#include <vector>

class QTimer;

// Measures how long the event loop of the thread it lives in is kept from running: a
// precise timer fires every few milliseconds, and every gap between two firings beyond the
// interval is a stall.
class LagProbe : public QObject
{
public:
    explicit LagProbe(QObject *parent = nullptr);

    void start();
    void stop();

    // The longest stall seen, in milliseconds.
    double longestStallMs() const { return longest; }
    // How many stalls exceeded the limit.
    int stallsOver(double limitMs) const;

private:
    void tick();

    QTimer *timer;
    QElapsedTimer clock;
    qint64 last = 0;
    double longest = 0;
    std::vector<double> stalls;
};
