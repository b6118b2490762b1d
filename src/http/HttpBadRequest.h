#pragma once

#include "http/AbstractHttpFile.h"

// Answers a request whose path names no torrent with the fixed 400 response.
class HttpBadRequest : public AbstractHttpFile
{
public:
    explicit HttpBadRequest(const HttpRequest &request);
    ~HttpBadRequest() override;

    void readData(QByteArray &out) override;
};
