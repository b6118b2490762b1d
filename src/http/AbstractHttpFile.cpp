/*
 * Supplies the defaults a responder falls back on and the fixed 404 answer. With these defaults
 * nothing is taken back and no file piece follows, so a subclass that overrides only readData
 * sends its whole response in chunks. The HEAD flag, set once at construction, decides in
 * fixedAnswer whether a body goes out.
 */
#include "http/AbstractHttpFile.h"

#include "http/HttpLog.h"
#include "http/HttpRequest.h"

AbstractHttpFile::AbstractHttpFile(const HttpRequest &request)
    : requestPath(request.path()), headOnly(request.method() == QLatin1String("HEAD"))
{
}

AbstractHttpFile::~AbstractHttpFile() = default;

qint64 AbstractHttpFile::takeBack(qint64 /*bytes*/)
{
    return 0;
}

AbstractHttpFile::FilePiece AbstractHttpFile::nextPiece()
{
    return {};
}

void AbstractHttpFile::pieceSent(qint64 /*bytes*/) {}

bool AbstractHttpFile::piecesFollow() const
{
    return false;
}

QByteArray AbstractHttpFile::http404NotFound() const
{
    qCDebug(lcHttp).noquote() << "404 Not Found:" << requestPath;
    // Content-Length counts the two body lines, 43 + 42 = 85 bytes, and must change with them.
    return fixedAnswer(QByteArrayLiteral("HTTP/1.1 404 Not Found\r\n"
                                         "Content-Length: 85\r\n"
                                         "Content-Type: text/html\r\n"
                                         "Server: Microsoft-IIS/6.0\r\n"
                                         "\r\n"
                                         "<html><head><title>Not Found</title></head>"
                                         "<body><h1>404 Not Found</h1></body></html>"));
}

QByteArray AbstractHttpFile::fixedAnswer(const QByteArray &answer) const
{
    if (!headOnly)
        return answer;
    // The 4 keeps the empty line that ends the header.
    const qsizetype end = answer.indexOf("\r\n\r\n");
    return end < 0 ? answer : answer.left(end + 4);
}
