#include "http/HttpTorrentMetadata.h"

#include "http/HttpLog.h"
#include "http/HttpRequest.h"
#include "http/HttpResponseHeader.h"
#include "http/TorrentMapping.h"

HttpTorrentMetadata::HttpTorrentMetadata(const HttpRequest &request) : AbstractHttpFile(request)
{
    qCDebug(lcHttp).noquote() << request.toString();
    qCDebug(lcHttp).noquote() << "File path:" << url.path();

    const QString path = torrentMetadataPath(hexToHash(request.torrent()));
    if (!path.isEmpty()) {
        file = std::make_unique<QFile>(path);
        if (!file->open(QIODevice::ReadOnly))
            qCDebug(lcHttp).noquote() << "Cannot open" << path << ':' << file->errorString();
    }
}

HttpTorrentMetadata::~HttpTorrentMetadata() = default;

void HttpTorrentMetadata::readData(QByteArray &out)
{
    if (state >= StateContentReplied) {
        if (file)
            file->close();
        out.clear();
        state = StateHttpReplied;
        return;
    }
    state = StateContentReplied;
    if (!file || !file->isOpen()) {
        out = http404NotFound();
        return;
    }
    // Read first and announce what was read, so the length always matches the body.
    const QByteArray content = file->readAll();
    HttpResponseHeader header(200, "OK");
    header.addValue("Content-Length", QByteArray::number(content.size()));
    header.addClosingFields();
    out = header.toByteArray() + content;
}
