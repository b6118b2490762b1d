/*
 * Installs itself as Qt's message handler and stores the texts for searching. The handler is
 * static and finds its instance through the file-level pointer, so one capture can be in use at a
 * time.
 */
#include "LogCapture.h"

#include <QMutexLocker>

namespace {
LogCapture *active = nullptr;
QtMessageHandler chained = nullptr;
} // namespace

LogCapture::LogCapture()
{
    active = this;
    // The replaced handler is kept twice: here for restoring, in chained for passing messages on.
    previous = qInstallMessageHandler(&LogCapture::handler);
    chained = previous;
}

LogCapture::~LogCapture()
{
    qInstallMessageHandler(previous);
    active = nullptr;
}

void LogCapture::handler(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if (active) {
        // Qt may call the handler from several threads at once.
        QMutexLocker locker(&active->mutex);
        active->messages.append(text);
    }
    if (chained)
        chained(type, context, text);
}

bool LogCapture::contains(const QString &text) const
{
    QMutexLocker locker(&mutex);
    for (const QString &message : messages) {
        if (message.contains(text))
            return true;
    }
    return false;
}

void LogCapture::clear()
{
    QMutexLocker locker(&mutex);
    messages.clear();
}
