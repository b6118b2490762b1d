/*
 * Turns header text into a request line and a list of fields, and answers lookups from that list.
 * Parsing first joins continued lines, then checks the request line, then splits the fields. The
 * byte range is not read here: it is set from outside through setRange once parsing has succeeded.
 */
#include "http/HttpRequest.h"

#include <QStringList>

namespace {

// "HTTP/" followed by a digit, a point and a digit.
bool isHttpVersion(const QString &text)
{
    const auto isDigit = [](QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); };
    return text.size() == 8 && text.startsWith(QLatin1String("HTTP/")) && isDigit(text.at(5)) &&
           text.at(6) == QLatin1Char('.') && isDigit(text.at(7));
}

} // namespace

// Results are stored only after every line has passed, so a failure leaves the default, invalid
// request. The reset also clears the range, so setRange has to come after parse.
bool HttpRequest::parse(const QString &text)
{
    *this = HttpRequest();

    QStringList lines;
    const QStringList rawLines = text.split(QStringLiteral("\r\n"));
    for (const QString &line : rawLines) {
        if (line.isEmpty())
            continue;
        if (line.at(0).isSpace()) {
            // A continuation with no line before it has nothing to join and is dropped.
            if (!lines.isEmpty())
                lines.last() += QLatin1Char(' ') + line.trimmed();
            continue;
        }
        lines.append(line);
    }
    if (lines.isEmpty())
        return false;

    // Exactly three parts are required, so a path containing a space makes four and is refused.
    const QStringList requestLine = lines.takeFirst().simplified().split(QLatin1Char(' '));
    if (requestLine.size() != 3 || !isHttpVersion(requestLine.at(2)))
        return false;

    QList<QPair<QString, QString>> parsedFields;
    for (const QString &line : std::as_const(lines)) {
        // Only the first colon separates: "Host: a:80" gives the name "Host" and the value "a:80".
        const int colon = line.indexOf(QLatin1Char(':'));
        if (colon < 0)
            return false;
        parsedFields.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
    }

    requestMethod = requestLine.at(0);
    requestPath = requestLine.at(1);
    requestVersion = requestLine.at(2);
    fields = parsedFields;
    valid = true;
    return true;
}

QString HttpRequest::value(const QString &name) const
{
    for (const auto &field : fields) {
        if (field.first.compare(name, Qt::CaseInsensitive) == 0)
            return field.second;
    }
    return QString();
}

quint64 HttpRequest::contentLength() const
{
    bool ok = false;
    const uint length = value(QStringLiteral("content-length")).toUInt(&ok);
    return ok ? length : 0;
}

QString HttpRequest::toString() const
{
    QString out = requestMethod + QLatin1Char(' ') + requestPath + QLatin1Char(' ') +
                  requestVersion + QStringLiteral("\r\n");
    for (const auto &field : fields)
        out += field.first + QStringLiteral(": ") + field.second + QStringLiteral("\r\n");
    return out + QStringLiteral("\r\n");
}

void HttpRequest::setRange(qint64 offset1, qint64 offset2)
{
    rangeFirst = offset1;
    rangeLast = offset2;
}
