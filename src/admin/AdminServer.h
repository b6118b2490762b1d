#pragma once

#include "admin/AdminAccess.h"
#include "admin/AdminApi.h"
#include "admin/AdminReplyQueue.h"

#include <QAbstractHttpServer>
#include <QString>

#include <memory>
#include <optional>

class AdminTcpServer;
class SourceServer;

// The admin listener: the dashboard page, the JSON API under /api and the metrics, on an
// address and port of its own ("adminAddress", "adminPort"), apart from the players' HTTP
// server. Every request passes AdminAccess first. A front end over the services, like the
// window: made once the services are, on their thread.
class AdminServer : public QAbstractHttpServer
{
    Q_OBJECT
public:
    explicit AdminServer(SourceServer &core, QObject *parent = nullptr);
    ~AdminServer() override;

    // Reads the token (making it at the first start) and listens as the settings say;
    // with "adminPort" 0 nothing listens. Returns false when the listener was wanted and
    // could not be opened; the reason is in the log.
    bool start();

    bool isListening() const;
    quint16 port() const;
    // "http://<address>:<port>/"; empty when not listening.
    QString dashboardAddress() const;
    // The same with "#token=<token>", for the operator: a browser sends no fragment to any
    // server, and the page takes the token from it. Empty when not listening.
    QString signInAddress() const;

protected:
    bool handleRequest(const QHttpServerRequest &request, QTcpSocket *socket) override;
    // The answer to a browser without the token: how to open the dashboard, in English and
    // Chinese.
    static AdminReply signInPage();
    void missingHandler(const QHttpServerRequest &request, QTcpSocket *socket) override;

private:
    // Writes the answer to the request that just came on socket, in its turn.
    void send(const QHttpServerRequest &request, QTcpSocket *socket, const AdminReply &reply);
    // The dashboard's file at path; none for a path of the API.
    std::optional<AdminReply> page(const QByteArray &method, const QString &path) const;

    SourceServer &core;
    AdminApi api;
    AdminReplyQueue replies;
    AdminTcpServer *listener = nullptr;
    std::optional<AdminAccess> access;
    QString address;
};
