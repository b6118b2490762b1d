#pragma once

#include <QString>
#include <QtGlobal>

// The program's log: every qDebug/qInfo/qWarning/qCritical/qFatal line becomes one line
//   2024-05-01 12:00:00.123 warning  text
// (with the logging category before the text when it is not the default one), written to
// stderr and, when a log file is given, appended to that file too. The file is rotated when
// it would grow past maxBytes: the current file becomes "<file>.1" (replacing an older one)
// and a new file is started, so the log never takes more than twice maxBytes.
//
// Safe to call from any thread.
namespace MessageLog {

constexpr qint64 kDefaultMaxBytes = 1024 * 1024;

void install(const QString &logFilePath = QString(), qint64 maxBytes = kDefaultMaxBytes);

// Restores Qt's own handler and closes the file.
void uninstall();

// The text of one log line, without the line end.
QString formatLine(QtMsgType type, const QMessageLogContext &context, const QString &message);

} // namespace MessageLog
