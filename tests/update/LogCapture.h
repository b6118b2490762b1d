#pragma once

#include <QMutex>
#include <QStringList>
#include <QtGlobal>

// Collects the messages written while it exists, still passing them on to the handler that
// was installed before it (so QtTest's expectations keep working).
class LogCapture
{
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    bool contains(const QString &text) const;
    void clear();

private:
    static void handler(QtMsgType type, const QMessageLogContext &context, const QString &text);

    mutable QMutex mutex;
    QStringList messages;
    QtMessageHandler previous = nullptr;
};
