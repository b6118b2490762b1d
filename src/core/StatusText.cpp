/*
 * Turns JSON objects into the text of a status summary and of a file list. Both walk the object
 * they are given and add line after line, while small helpers format durations, byte counts and
 * the state of a directory. A key that is absent or holds another type reads as 0, an empty string
 * or an empty container, so incomplete input still gives text. Paths and file links go through
 * printable(), which keeps each of them on its own line. Nothing is kept between calls.
 */
#include "core/StatusText.h"

#include <QJsonArray>
#include <QStringList>

#include <algorithm>

namespace {

// Splits seconds into days and a clock time: 93784 is one day with 7384 s left, shown as "1d
// 02:03:04". Below one day the day part is dropped, so 59 gives "00:00:59".
QString duration(qint64 seconds)
{
    const qint64 days = seconds / 86400;
    const QString time = QStringLiteral("%1:%2:%3")
                             .arg((seconds / 3600) % 24, 2, 10, QLatin1Char('0'))
                             .arg((seconds / 60) % 60, 2, 10, QLatin1Char('0'))
                             .arg(seconds % 60, 2, 10, QLatin1Char('0'));
    return days > 0 ? QStringLiteral("%1d %2").arg(days).arg(time) : time;
}

qint64 number(const QJsonObject &object, const char *key)
{
    // The figure passes through a double, so whole numbers stay exact up to 2^53; a missing key
    // gives 0.
    return qint64(object.value(QLatin1String(key)).toDouble());
}

// How a directory follows its disk, as the status and the list show it beside the directory.
QString following(const QJsonObject &dir)
{
    const QString watch = dir.value(QLatin1String("watch")).toString();
    const QString compared = dir.value(QLatin1String("lastCompared")).toString();
    // One arg() call with several strings fills its markers in a single pass, so a "%2" that
    // happens to be inside a value is printed and not replaced.
    return QStringLiteral("%1, %2 changes waiting, %3")
        .arg(StatusText::printable(watch), QString::number(number(dir, "changesWaiting")),
             compared.isEmpty()
                 ? QStringLiteral("not compared yet")
                 : QStringLiteral("last compared %1").arg(StatusText::printable(compared)));
}

} // namespace

namespace StatusText {

QString bytes(qint64 count)
{
    static const char *const units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    double value = double(count);
    int unit = 0;
    // Divides by 1024 until the value is below it or the last unit is reached: 1572864 becomes
    // 1536, then 1.5, shown as "1.5 MiB". The limit of 4 keeps the index inside the table, so 5
    // PiB reads "5120.0 TiB". A negative count never enters the loop and is shown in plain bytes.
    while (value >= 1024 && unit < 4) {
        value /= 1024;
        ++unit;
    }
    // Bytes are printed from the integer, without a decimal. Rounding comes after the unit is
    // chosen, so 1048575 shows as "1024.0 KiB" and not "1.0 MiB".
    return unit == 0
               ? QStringLiteral("%1 B").arg(count)
               : QStringLiteral("%1 %2").arg(value, 0, 'f', 1).arg(QLatin1String(units[unit]));
}

QString printable(const QString &text)
{
    const auto isControl = [](QChar c) {
        return c.category() == QChar::Other_Control || c == QChar::LineSeparator ||
               c == QChar::ParagraphSeparator;
    };
    // Text with nothing to escape is returned as it is. The backslash counts here too: unless it
    // is doubled, a name holding a backslash and an "n" would look the same as one holding a line
    // feed.
    if (!std::any_of(text.cbegin(), text.cend(),
                     [&](QChar c) { return isControl(c) || c == QLatin1Char('\\'); }))
        return text;
    QString shown;
    shown.reserve(text.size() + 8);
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '\\':
            shown += QLatin1String("\\\\");
            // Inside the switch, continue goes on to the next character of the loop, past the code
            // below that would add this one a second time.
            continue;
        case '\n':
            shown += QLatin1String("\\n");
            continue;
        case '\r':
            shown += QLatin1String("\\r");
            continue;
        case '\t':
            shown += QLatin1String("\\t");
            continue;
        }
        if (!isControl(c))
            shown += c;
        else if (c.unicode() < 0x100)
            shown += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else
            shown += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
    }
    return shown;
}

QString summary(const QJsonObject &status)
{
    const QJsonObject http = status.value(QLatin1String("http")).toObject();
    const QJsonObject bt = status.value(QLatin1String("bittorrent")).toObject();
    QStringList lines;
    lines << QStringLiteral("vexo-source-server %1, up %2")
                 .arg(status.value(QLatin1String("version")).toString(),
                      duration(number(status, "uptimeSeconds")));
    lines << QStringLiteral("Application directory: %1")
                 .arg(printable(status.value(QLatin1String("applicationDir")).toString()));
    // "links" is this server's host and port, or a whole public base URL.
    QString links = http.value(QLatin1String("links")).toString();
    // A bare host and port has no "://" and gets the http scheme here; a whole base URL keeps its
    // own.
    if (!links.contains(QLatin1String("://")))
        links.prepend(QLatin1String("http://"));
    // The address is the one the server is bound to: none while it is stopped.
    const QString address = http.value(QLatin1String("address")).toString();
    lines << QStringLiteral("HTTP: %1port %2%3, links %4/")
                 .arg(address.isEmpty() ? QString() : address + QLatin1Char(' '))
                 .arg(number(http, "port"))
                 .arg(http.value(QLatin1String("running")).toBool() ? QString()
                                                                    : QStringLiteral(" (stopped)"))
                 .arg(links);
    lines << QStringLiteral("BitTorrent: port %1").arg(number(bt, "port"));
    const QString dashboard = status.value(QLatin1String("dashboard")).toString();
    lines << QStringLiteral("Dashboard: %1")
                 .arg(dashboard.isEmpty() ? QStringLiteral("off") : dashboard);

    const QJsonArray directories = status.value(QLatin1String("directories")).toArray();
    lines << QStringLiteral("Published directories: %1").arg(directories.size());
    for (const QJsonValue &value : directories) {
        const QJsonObject dir = value.toObject();
        // Counts are turned into strings because the arg() overload that takes several values
        // accepts only strings, and its single pass leaves a "%1" in a path alone. The part about
        // following the disk appears only when the object has a "watch" key.
        lines << QStringLiteral("  %1: %2 published, %3 to publish, %4 failed%5")
                     .arg(printable(dir.value(QLatin1String("path")).toString()),
                          QString::number(number(dir, "published")),
                          QString::number(number(dir, "toPublish")),
                          QString::number(number(dir, "failed")),
                          dir.contains(QLatin1String("watch")) ? "; " + following(dir) : QString());
    }
    const QJsonObject hashing = status.value(QLatin1String("hashing")).toObject();
    // A missing "hashing" key also reads as an empty object, so it too means that nothing is being
    // hashed.
    if (hashing.isEmpty())
        lines << QStringLiteral("Hashing: nothing");
    else
        lines << QStringLiteral("Hashing: %1 (%2%)")
                     .arg(printable(hashing.value(QLatin1String("file")).toString()),
                          QString::number(number(hashing, "percent")));
    lines << QStringLiteral("Torrents seeding: %1 of %2, peers connected: %3")
                 .arg(number(bt, "seeding"))
                 .arg(number(bt, "torrents"))
                 .arg(number(bt, "peers"));
    lines << QStringLiteral("HTTP connections: %1").arg(number(http, "connections"));
    lines << QStringLiteral("Upload rate: %1/s over BitTorrent, %2/s over HTTP")
                 .arg(bytes(number(bt, "uploadRate")), bytes(number(http, "uploadRate")));
    lines << QStringLiteral("Sent: %1 over BitTorrent, %2 over HTTP; received %3")
                 .arg(bytes(number(bt, "uploadedBytes")), bytes(number(http, "sentBytes")),
                      bytes(number(bt, "downloadedBytes")));
    // join() puts line feeds only between lines; the one added here ends the last line.
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

QString fileList(const QJsonObject &list)
{
    QString text;
    for (const QJsonValue &dirValue : list.value(QLatin1String("directories")).toArray()) {
        const QJsonObject dir = dirValue.toObject();
        // The heading is written before the files are looked at, so a directory without files
        // still gets its line.
        text += printable(dir.value(QLatin1String("path")).toString()) + QLatin1String(":\n");
        for (const QJsonValue &fileValue : dir.value(QLatin1String("files")).toArray()) {
            const QJsonObject file = fileValue.toObject();
            const QString link = file.value(QLatin1String("link")).toString();
            // The width of -9 pads the state on the right to nine columns, so a six-letter state
            // gets three spaces; a longer one is not cut and shifts its link to the right. The
            // link and path follow in a second arg() call, filled together.
            text += QStringLiteral("  %1  %2  %3\n")
                        .arg(file.value(QLatin1String("state")).toString(), -9)
                        .arg(link.isEmpty() ? QStringLiteral("-") : printable(link),
                             printable(file.value(QLatin1String("path")).toString()));
        }
    }
    return text;
}

} // namespace StatusText
