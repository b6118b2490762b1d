#pragma once

#include <QObject>

class QAction;
class SourceServer;

// Starts and stops the core's HTTP server from the window: the "Start service" and "Stop
// service" actions, each enabled while it can do something, and the restart a new port in
// the options calls for.
class HttpServiceControl : public QObject
{
    Q_OBJECT
public:
    HttpServiceControl(SourceServer &server, QObject *parent = nullptr);
    ~HttpServiceControl() override;

    QAction *startAction() const { return start; }
    QAction *stopAction() const { return stop; }

public slots:
    // The options were applied: the HTTP server restarts when its port changed.
    void settingsChanged();

private:
    void startHttpService();
    void stopHttpService();
    // Shows the server's running state in the actions once its thread has set it.
    void updateActionsSoon();
    void updateActions();

    SourceServer &server;
    QAction *start;
    QAction *stop;
};
