#include "http/HttpResponseHeader.h"

namespace {

// Room for the status line and every field the responders add, so that the text is
// allocated once.
constexpr qsizetype expectedHeaderSize = 256;

} // namespace

HttpResponseHeader::HttpResponseHeader(int statusCode, QByteArrayView reasonPhrase)
{
    text.reserve(expectedHeaderSize);
    text.append("HTTP/1.1 ");
    text.append(QByteArray::number(statusCode));
    text.append(' ');
    text.append(reasonPhrase);
    text.append("\r\n");
}

void HttpResponseHeader::addValue(QByteArrayView name, QByteArrayView value)
{
    text.append(name);
    text.append(": ");
    text.append(value);
    text.append("\r\n");
}

void HttpResponseHeader::addNumber(QByteArrayView name, qint64 value)
{
    // Digits written in place: a number field costs no string of its own.
    char digits[24];
    char *end = digits + sizeof digits;
    char *begin = end;
    const bool negative = value < 0;
    quint64 magnitude = negative ? 0 - quint64(value) : quint64(value);
    do {
        *--begin = char('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (negative)
        *--begin = '-';
    addValue(name, QByteArrayView(begin, end - begin));
}

void HttpResponseHeader::addClosingFields()
{
    addValue("Accept-Ranges", "bytes");
    addValue("Content-Type", "text/plain");
    addValue("Server", "Nginx");
    addValue("Connection", "Close");
}

QByteArray HttpResponseHeader::toByteArray() const
{
    QByteArray out;
    appendTo(out);
    return out;
}

void HttpResponseHeader::appendTo(QByteArray &out) const
{
    out.append(text);
    out.append("\r\n");
}
