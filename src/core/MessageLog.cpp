/*
 * Takes over Qt's message handling: handler formats a message as one line, writes it to stderr and
 * appends it to the log file, which rotate replaces once it is full. install chooses the file and
 * hooks the handler in, uninstall undoes both. They share one LogState, whose mutex guards the
 * file and its byte count.
 */
#include "core/MessageLog.h"

#include <QDateTime>
#include <QFile>

#include <cstdio>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

namespace {

struct LogState
{
    std::mutex mutex;
    QByteArray path;
    std::FILE *file = nullptr;
    qint64 size = 0;
    qint64 maxBytes = MessageLog::kDefaultMaxBytes;
    QtMessageHandler previous = nullptr;
    bool installed = false;
};

LogState &state()
{
    static LogState instance;
    return instance;
}

const char *typeName(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return "debug   ";
    case QtInfoMsg:
        return "info    ";
    case QtWarningMsg:
        return "warning ";
    case QtCriticalMsg:
        return "critical";
    case QtFatalMsg:
        return "fatal   ";
    }
    return "        ";
}

// Caller holds the mutex. Plain stdio on purpose: Qt's file classes may log themselves. A
// log the program creates is the user's alone: it names the folders and clients served.
void openFile(LogState &log)
{
    // The mode applies only when the file is created; an existing log keeps its permissions.
    const int fd = ::open(log.path.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    log.file = fd >= 0 ? ::fdopen(fd, "ab") : nullptr;
    if (!log.file) {
        if (fd >= 0)
            ::close(fd);
        // Written straight to stderr: a qWarning here would enter handler again and wait for the
        // mutex this thread already holds.
        std::fprintf(stderr, "cannot open the log file %s\n", log.path.constData());
        return;
    }
    // An existing log is continued, so the count starts at its present length.
    std::fseek(log.file, 0, SEEK_END);
    log.size = std::ftell(log.file);
}

// The caller holds the mutex and has a file open. If reopening fails, file stays null and logging
// goes on to stderr alone.
void rotate(LogState &log)
{
    std::fclose(log.file);
    log.file = nullptr;
    const QByteArray old = log.path + ".1";
    std::remove(old.constData());
    std::rename(log.path.constData(), old.constData());
    openFile(log);
}

void handler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // Formatted before the lock is taken, so other threads wait only for the writing.
    const QByteArray line = MessageLog::formatLine(type, context, message).toLocal8Bit() + '\n';
    LogState &log = state();
    std::lock_guard<std::mutex> lock(log.mutex);
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    std::fflush(stderr);
    if (!log.file)
        return;
    // With maxBytes 1000 and size 980, a line of 20 bytes still fits and one of 21 rotates. An
    // empty file is not rotated, so an overlong line is written as it is.
    if (log.size > 0 && log.size + line.size() > log.maxBytes)
        rotate(log);
    if (!log.file)
        return;
    std::fwrite(line.constData(), 1, size_t(line.size()), log.file);
    std::fflush(log.file);
    log.size += line.size();
}

} // namespace

namespace MessageLog {

QString formatLine(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    QString text = message;
    // One event, one line: embedded line ends would split it.
    text.replace(QLatin1Char('\r'), QLatin1String("\\r"));
    text.replace(QLatin1Char('\n'), QLatin1String("\\n"));
    QString line = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz"));
    line += QLatin1Char(' ') + QLatin1String(typeName(type)) + QLatin1Char(' ');
    if (context.category && qstrcmp(context.category, "default") != 0)
        line += QLatin1String(context.category) + QLatin1String(": ");
    return line + text;
}

void install(const QString &logFilePath, qint64 maxBytes)
{
    LogState &log = state();
    {
        std::lock_guard<std::mutex> lock(log.mutex);
        if (log.file)
            std::fclose(log.file);
        log.file = nullptr;
        log.size = 0;
        log.maxBytes = maxBytes > 0 ? maxBytes : kDefaultMaxBytes;
        log.path = QFile::encodeName(logFilePath);
        if (!log.path.isEmpty())
            openFile(log);
    }
    // A second install only changes the file. Hooking in again would store this handler as
    // previous, and uninstall would then restore it instead of Qt's.
    if (!log.installed) {
        log.previous = qInstallMessageHandler(handler);
        log.installed = true;
    }
}

void uninstall()
{
    LogState &log = state();
    if (log.installed) {
        qInstallMessageHandler(log.previous);
        log.installed = false;
    }
    std::lock_guard<std::mutex> lock(log.mutex);
    if (log.file)
        std::fclose(log.file);
    log.file = nullptr;
    log.path.clear();
}

} // namespace MessageLog
