#include "http/HttpRequestParser.h"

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
