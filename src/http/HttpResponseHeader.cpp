#include "http/HttpResponseHeader.h"

HttpResponseHeader::HttpResponseHeader(int statusCode, const QByteArray &reasonPhrase)
    : statusCode(statusCode), reasonPhrase(reasonPhrase)
{
}

void HttpResponseHeader::addValue(const QByteArray &name, const QByteArray &value)
{
    fields.append({name, value});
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
    QByteArray out = "HTTP/1.1 " + QByteArray::number(statusCode) + ' ' + reasonPhrase + "\r\n";
    for (const auto &field : fields)
        out += field.first + ": " + field.second + "\r\n";
    return out + "\r\n";
}
