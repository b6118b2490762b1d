/*
 * Turns byte counts, rates and progress into display text by dividing by binary units. The first
 * threshold above the value picks the unit, so the tests must run from small to large.
 */
#include "models/Formatters.h"

#include <QFileInfo>
#include <QLocale>
#include <QObject>

namespace {
constexpr qint64 KiB = Q_INT64_C(1) << 10;
constexpr qint64 MiB = Q_INT64_C(1) << 20;
constexpr qint64 GiB = Q_INT64_C(1) << 30;
constexpr qint64 TiB = Q_INT64_C(1) << 40;
} // namespace

QString formatSize(qint64 bytes)
{
    const QLocale locale;
    if (bytes < KiB)
        return QObject::tr("%1 bytes").arg(locale.toString(bytes));
    // Integer division drops the remainder here, so 1536 bytes read as 1 KB, whereas 1572864 bytes
    // keep their fraction and read as 1.5 MB.
    if (bytes < MiB)
        return QObject::tr("%1 KB").arg(locale.toString(bytes / KiB));
    if (bytes < GiB)
        return QObject::tr("%1 MB").arg(locale.toString(double(bytes) / MiB, 'f', 1));
    if (bytes < TiB)
        return QObject::tr("%1 GB").arg(locale.toString(double(bytes) / GiB, 'f', 2));
    return QObject::tr("%1 TB").arg(locale.toString(double(bytes) / TiB, 'f', 3));
}

QString formatSpeed(int bytesPerSecond)
{
    const QLocale locale;
    if (bytesPerSecond < MiB)
        return QObject::tr("%1 KB/S").arg(locale.toString(bytesPerSecond / int(KiB)));
    return QObject::tr("%1 MB/S").arg(locale.toString(double(bytesPerSecond) / MiB, 'f', 1));
}

QString formatPercent(qint64 done, qint64 total)
{
    // Totals from 0 to 99 stop here, which keeps a zero total out of the division below.
    if (quint64(total) / 100 == 0)
        return QStringLiteral("100");
    return QString::number(double(done) / (double(total) / 100.0), 'f', 1);
}

bool fileExists(const QString &path)
{
    return QFileInfo::exists(path);
}
