#include "window/HttpServiceControl.h"

#include "core/SourceServer.h"
#include "http/TcpServerThread.h"

#include <QAction>
#include <QCoreApplication>
#include <QTimer>

namespace {

// The HTTP service's running flag is set by its own thread; the actions show it as read
// this long after a start or stop request.
constexpr int kActionRefreshDelayMs = 500;

} // namespace

HttpServiceControl::HttpServiceControl(SourceServer &server, QObject *parent)
    : QObject(parent), server(server)
{
    // The window's texts keep the context they are translated in.
    start = new QAction(QCoreApplication::translate("MainWindow", "Start service"), this);
    start->setObjectName(QStringLiteral("startAction"));
    stop = new QAction(QCoreApplication::translate("MainWindow", "Stop service"), this);
    stop->setObjectName(QStringLiteral("stopAction"));
    connect(start, &QAction::triggered, this, &HttpServiceControl::startHttpService);
    connect(stop, &QAction::triggered, this, &HttpServiceControl::stopHttpService);
    // The core may have started the HTTP server just before.
    updateActionsSoon();
}

HttpServiceControl::~HttpServiceControl() = default;

void HttpServiceControl::startHttpService()
{
    server.startHttpService();
    updateActionsSoon();
}

void HttpServiceControl::stopHttpService()
{
    server.stopHttpService();
    updateActionsSoon();
}

void HttpServiceControl::settingsChanged()
{
    server.applySettings();
    updateActionsSoon();
}

void HttpServiceControl::updateActionsSoon()
{
    QTimer::singleShot(kActionRefreshDelayMs, this, &HttpServiceControl::updateActions);
}

void HttpServiceControl::updateActions()
{
    const bool running = server.httpServer().isRunning();
    start->setEnabled(!running);
    stop->setEnabled(running);
}
