#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>

// The header of a generated response: a status line and fields in the order added, each
// line ended by CR LF, then an empty line.
class HttpResponseHeader
{
public:
    HttpResponseHeader(int statusCode, const QByteArray &reasonPhrase);

    void addValue(const QByteArray &name, const QByteArray &value);
    // The fields every generated answer of the torrent responders ends with.
    void addClosingFields();

    QByteArray toByteArray() const;

private:
    int statusCode;
    QByteArray reasonPhrase;
    QList<QPair<QByteArray, QByteArray>> fields;
};
