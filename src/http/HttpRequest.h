#pragma once

#include <QList>
#include <QPair>
#include <QString>

// One parsed HTTP request header, plus the byte range it asks for. The range is kept apart
// from the client's header fields, so a client cannot override it by sending fields of the
// same names.
class HttpRequest
{
public:
    // Parses the header text (without the final empty line). Lines end with CR LF; a line
    // that begins with white space continues the previous one. The request line, white
    // space collapsed, is "method path HTTP/d.d"; every other line is a name and a value
    // split at the first colon. Returns false, and leaves the request invalid, otherwise.
    bool parse(const QString &text);
    bool isValid() const { return valid; }

    QString method() const { return requestMethod; }
    QString path() const { return requestPath; }
    QString version() const { return requestVersion; }

    // The first field of that name (case ignored), empty when there is none.
    QString value(const QString &name) const;

    // Content-Length as an unsigned number; 0 when absent or not a number.
    quint64 contentLength() const;

    // The header as received, normalised to one line per field, for the log.
    QString toString() const;

    // First and last byte asked for by Range; -1 when absent or open-ended.
    qint64 offset1() const { return rangeFirst; }
    qint64 offset2() const { return rangeLast; }
    void setRange(qint64 offset1, qint64 offset2);

private:
    bool valid = false;
    QString requestMethod;
    QString requestPath;
    QString requestVersion;
    QList<QPair<QString, QString>> fields;
    qint64 rangeFirst = -1;
    qint64 rangeLast = -1;
};
