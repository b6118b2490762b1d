#pragma once

#include <QByteArray>
#include <QString>

namespace vexo::test {

// A TCP port on 127.0.0.1 that nobody listens on right now (the system's choice).
quint16 freeTcpPort();

// Writes config.ini in `home` with the HTTP port, the first BitTorrent port and "avi" as the
// movie extension, so that parallel tests never share a port.
void writeConfig(const QString &home, quint16 httpPort, quint16 torrentPort);

struct HttpAnswer
{
    QByteArray statusLine;
    QByteArray body;
};

// A GET of `path` on 127.0.0.1:port, read until the server closes the connection (it does
// after every answer). An empty status line when nothing answered within the time limit.
HttpAnswer httpGet(quint16 port, const QByteArray &path, int timeoutMs = 30000);

} // namespace vexo::test
