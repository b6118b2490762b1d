#pragma once

#include "http/AbstractHttpFile.h"

// A responder whose whole answer is known at once: the health check, a preflight, and the
// refusal of requests while the server shuts down.
class HttpFixedAnswer : public AbstractHttpFile
{
public:
    explicit HttpFixedAnswer(QByteArray response);
    ~HttpFixedAnswer() override;

    void readData(QByteArray &out) override;

    // "200 ok" while the server takes players, else "503": what a balancer asks. It needs
    // no token and tells nothing else.
    static QByteArray healthCheck(bool available);

private:
    QByteArray answer;
};
