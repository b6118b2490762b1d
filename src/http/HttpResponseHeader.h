#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QtGlobal>

// The header of a generated response: a status line and fields in the order added, each
// line ended by CR LF, then an empty line. The text is written into one buffer as fields
// are added, because a short range answer is cheap enough that building its header out of
// separate strings would show in the cost of a request.
class HttpResponseHeader
{
public:
    HttpResponseHeader(int statusCode, QByteArrayView reasonPhrase);

    void addValue(QByteArrayView name, QByteArrayView value);
    // A field whose value is a decimal number.
    void addNumber(QByteArrayView name, qint64 value);
    // The fields every generated answer of the torrent responders ends with.
    void addClosingFields();

    QByteArray toByteArray() const;

    // Bytes of the finished header, final empty line included.
    qsizetype size() const { return text.size() + 2; }

    // Adds the finished header, final empty line included, to out.
    void appendTo(QByteArray &out) const;

private:
    QByteArray text;
};
