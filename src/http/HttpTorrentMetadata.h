#pragma once

#include "http/AbstractHttpFile.h"
#include "http/FileReader.h"

// Answers a ".../TORRENT" request with the whole .torrent file of the named torrent (200,
// any Range ignored), or the fixed 404 when the torrent or its file is unknown.
class HttpTorrentMetadata : public AbstractHttpFile
{
public:
    explicit HttpTorrentMetadata(const HttpRequest &request);
    ~HttpTorrentMetadata() override;

    void readData(QByteArray &out) override;

private:
    FileReader file;
};
