#include "LagProbe.h"

#include <QTimer>
#include <QtDebug>

#include <algorithm>

namespace {
constexpr int kIntervalMs = 5;
// Stalls shorter than this are ordinary scheduling noise and not kept.
constexpr double kKeptStallMs = 20;
} // namespace

LagProbe::LagProbe(QObject *parent) : QObject(parent), timer(new QTimer(this))
{
    timer->setTimerType(Qt::PreciseTimer);
    timer->setInterval(kIntervalMs);
    connect(timer, &QTimer::timeout, this, &LagProbe::tick);
}

void LagProbe::start()
{
    clock.start();
    last = clock.nsecsElapsed();
    timer->start();
}

void LagProbe::stop()
{
    tick();
    timer->stop();
}

void LagProbe::tick()
{
    const qint64 now = clock.nsecsElapsed();
    const double stall = double(now - last) / 1e6 - kIntervalMs;
    last = now;
    longest = std::max(longest, stall);
    if (stall >= kKeptStallMs) {
        stalls.push_back(stall);
        // When it ended, to find its cause in the program's log.
        qInfo("event loop stalled for %.0f ms", stall);
    }
}

int LagProbe::stallsOver(double limitMs) const
{
    return int(std::count_if(stalls.cbegin(), stalls.cend(),
                             [limitMs](double stall) { return stall > limitMs; }));
}
