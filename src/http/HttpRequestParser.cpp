#include "http/HttpRequestParser.h"

#include <QUrl>

namespace {

const QByteArray headerEnd = QByteArrayLiteral("\r\n\r\n");

// A byte position of a Range: one or more ASCII digits and nothing else, within qint64;
// -1 otherwise. toLongLong alone would accept a sign or surrounding spaces, and reading a
// list of ranges ("0-1,5-6") as one number would answer with a part nobody asked for.
qint64 toOffset(QStringView text)
{
    if (text.isEmpty())
        return -1;
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return -1;
    }
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    return ok ? value : -1;
}

bool isWordCharacter(QChar c)
{
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
           (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
           (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('_');
}

// A path of word characters, '-', '.', '~' and '/' that starts with a single '/' and has no
// segment beginning with '.' reads the same before and after URL decoding, so routing can
// skip the URL parser for it; that is the path every share link and player sends.
bool isPlainPath(const QString &path)
{
    if (path.size() < 2 || path.at(0) != QLatin1Char('/') || path.at(1) == QLatin1Char('/'))
        return false;
    QChar previous;
    for (const QChar c : path) {
        if (c == QLatin1Char('.') && previous == QLatin1Char('/'))
            return false;
        if (!isWordCharacter(c) && c != QLatin1Char('/') && c != QLatin1Char('-') &&
            c != QLatin1Char('.') && c != QLatin1Char('~'))
            return false;
        previous = c;
    }
    return true;
}

// Where the first run of torrentNameLength word characters starts; -1 when there is none.
qsizetype torrentNameStart(const QString &path, qsizetype torrentNameLength)
{
    qsizetype run = 0;
    for (qsizetype i = 0; i < path.size(); ++i) {
        run = isWordCharacter(path.at(i)) ? run + 1 : 0;
        if (run == torrentNameLength)
            return i + 1 - torrentNameLength;
    }
    return -1;
}

} // namespace

HttpRequestParser::AppendResult HttpRequestParser::append(const char *data, int length)
{
    if (failed)
        return AppendRequestError;

    int used = 0;
    if (!headerDone) {
        // The end of the header may straddle two reads: look from three bytes back.
        const int before = int(headerBytes.size());
        headerBytes.append(data, length);
        const int end = int(headerBytes.indexOf(headerEnd, qMax(0, before - 3)));
        if (end < 0)
            return headerBytes.size() >= maxHeaderSize ? fail() : AppendRequestPending;
        if (end + 4 > maxHeaderSize)
            return fail();
        used = end + 4 - before;
        headerBytes.truncate(end + 4);
        headerDone = true;
    }

    if (!headerBytes.isEmpty()) {
        // The header text ends at the first NUL byte, if any.
        const int nul = headerBytes.indexOf('\0');
        const QByteArray text = headerBytes.left((nul < 0 ? headerBytes.size() : nul));
        headerBytes.clear();
        if (!header.parse(QString::fromUtf8(text)))
            return fail();
        extractRange();
    }

    bodyBytes += quint64(length - used);
    const quint64 expected = header.contentLength();
    if (bodyBytes == expected)
        return AppendRequestFinished;
    if (bodyBytes > expected)
        return fail();
    return AppendRequestPending;
}

HttpRequestParser::AppendResult HttpRequestParser::fail()
{
    failed = true;
    headerBytes.clear();
    return AppendRequestError;
}

void HttpRequestParser::extractRange()
{
    // Only a single "bytes=first-[last]" with plain decimal positions is understood; a suffix
    // range ("bytes=-n"), a list of ranges, another unit, anything that is not a number or no
    // Range at all asks for the whole file.
    static const QString unit = QStringLiteral("bytes=");
    header.setRange(-1, -1);
    const QString range = header.value(QStringLiteral("Range"));
    const int dash = range.indexOf(QLatin1Char('-'));
    if (!range.startsWith(unit) || dash <= unit.size())
        return;
    const qint64 first = toOffset(QStringView(range).mid(unit.size(), dash - unit.size()));
    const QStringView lastText = QStringView(range).mid(dash + 1);
    const qint64 last = lastText.isEmpty() ? -1 : toOffset(lastText);
    if (first < 0 || (!lastText.isEmpty() && last < 0))
        return;
    header.setRange(first, last);
}

HttpRequestParser::RequestType HttpRequestParser::requestType()
{
    QString path = header.path();
    if (!isPlainPath(path)) {
        const QUrl url = QUrl::fromEncoded(path.toUtf8());
        if (!url.isValid())
            return RequestBad;
        path = url.path(QUrl::FullyDecoded).trimmed();
        if (path.isEmpty())
            return RequestBad;
    }

    constexpr qsizetype torrentNameLength = 40;
    const qsizetype start = torrentNameStart(path, torrentNameLength);
    if (start < 0)
        return RequestBad;
    header.setTorrent(path.mid(start, torrentNameLength));
    return path.endsWith(QLatin1String("/TORRENT")) ? RequestMetadata : RequestContent;
}
