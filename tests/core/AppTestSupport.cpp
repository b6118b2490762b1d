#include "AppTestSupport.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QSettings>
#include <QTcpServer>
#include <QTcpSocket>

namespace vexo::test {

quint16 freeTcpPort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

void writeConfig(const QString &home, quint16 httpPort, quint16 torrentPort)
{
    QDir().mkpath(home);
    QSettings config(home + QLatin1String("/config.ini"), QSettings::IniFormat);
    config.setValue(QStringLiteral("httpport"), httpPort);
    config.setValue(QStringLiteral("port"), torrentPort);
    config.setValue(QStringLiteral("MovieExts"), QStringLiteral("avi"));
    config.setValue(QStringLiteral("HttpAddress"), QStringLiteral("127.0.0.1"));
    config.sync();
}

HttpAnswer httpGet(quint16 port, const QByteArray &path, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(int(deadline.remainingTime())))
        return {};
    socket.write("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    QByteArray response;
    while (!deadline.hasExpired()) {
        if (socket.state() != QAbstractSocket::ConnectedState && socket.bytesAvailable() == 0)
            break;
        socket.waitForReadyRead(int(qMin<qint64>(deadline.remainingTime(), 200)));
        response += socket.readAll();
    }
    response += socket.readAll();
    const int headerEnd = int(response.indexOf("\r\n\r\n"));
    if (headerEnd < 0)
        return {};
    return {response.left(int(response.indexOf("\r\n"))), response.mid(headerEnd + 4)};
}

} // namespace vexo::test
