#pragma once

#include "http/AbstractHttpFile.h"
#include "http/FileReader.h"

// Answers a ".../TORRENT" request with the whole .torrent file of the named torrent (200,
// any Range ignored), or the fixed 404 when there is no file (the torrent is unknown) or it
// cannot be opened.
class HttpTorrentMetadata : public AbstractHttpFile
{
public:
    // metadataPath is the .torrent file registered for the torrent the request names, empty
    // when none is.
    HttpTorrentMetadata(const HttpRequest &request, const QString &metadataPath);
    ~HttpTorrentMetadata() override;

    void readData(QByteArray &out) override;

private:
    FileReader file;
};
