#pragma once

#include <QString>
#include <QtGlobal>

// Shared text formatters of the monitoring pages. Unit texts are translated in the
// context "QObject"; numbers are written by the default QLocale.

// "N bytes" below 1 KiB, then whole KB, MB with 1 decimal, GB with 2, TB with 3.
QString formatSize(qint64 bytes);

// "N KB/S" (whole KiB per second, rounded toward zero) below 1 MiB/s, else "N.N MB/S".
QString formatSpeed(int bytesPerSecond);

// The percentage of `done` in `total` with one decimal and no percent sign (not
// localised); "100" when total / 100 is 0.
QString formatPercent(qint64 done, qint64 total);

// Whether a file or directory exists at `path`.
bool fileExists(const QString &path);
