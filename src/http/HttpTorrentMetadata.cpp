/*
 * Answers in two calls of readData: the first puts the header and the whole body into one buffer,
 * the second closes the file and hands back an empty buffer to end the response. The constructor
 * opens the file, and whether that worked decides between the 200 and the fixed 404.
 */
#include "http/HttpTorrentMetadata.h"

#include "http/HttpLog.h"
#include "http/HttpRequest.h"
#include "http/HttpResponseHeader.h"

HttpTorrentMetadata::HttpTorrentMetadata(const HttpRequest &request, const QString &metadataPath)
    : AbstractHttpFile(request)
{
    qCDebug(lcHttp).noquote() << request.toString();
    qCDebug(lcHttp).noquote() << "File path:" << requestPath;

    if (!metadataPath.isEmpty() && !file.open(metadataPath))
        qCDebug(lcHttp).noquote() << "Cannot open" << metadataPath << ':' << file.errorString();
}

HttpTorrentMetadata::~HttpTorrentMetadata() = default;

void HttpTorrentMetadata::readData(QByteArray &out)
{
    if (state >= StateContentReplied) {
        file.close();
        out.clear();
        state = StateHttpReplied;
        return;
    }
    state = StateContentReplied;
    if (!file.isOpen()) {
        out = http404NotFound();
        return;
    }
    // .torrent files are small: read whole, and announce what was read, so that the length
    // always matches the body.
    QByteArray content(file.version().size(), Qt::Uninitialized);
    const qint64 got = file.read(content.data(), content.size(), 0);
    content.resize(got < 0 ? 0 : got);
    HttpResponseHeader header(200, "OK");
    // The file is read even when headOnly is set, because this length must be that of the body
    // left out.
    header.addNumber("Content-Length", content.size());
    header.addClosingFields();
    out = header.toByteArray();
    if (!headOnly)
        out += content;
}
