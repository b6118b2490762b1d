#pragma once

#include <QByteArray>
#include <QTcpServer>
#include <QUrl>

// A minimal HTTP/1.1 server on 127.0.0.1 that answers every request with one configured
// status and body, then closes the connection.
class LocalHttpServer : public QTcpServer
{
    Q_OBJECT
public:
    explicit LocalHttpServer(QObject *parent = nullptr);

    void setResponse(int status, const QByteArray &body);
    QUrl url(const QString &path = QStringLiteral("/config.xml")) const;
    int requestCount() const { return requests; }
    QByteArray lastRequest() const { return last; }

private:
    void answer(QTcpSocket *socket);

    int status = 200;
    QByteArray body;
    int requests = 0;
    QByteArray last;
};
