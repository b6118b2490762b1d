#pragma once

#include <QJsonObject>
#include <QString>

// The status figures and the file list of ServerStatus as short text for a terminal.
namespace StatusText {

QString summary(const QJsonObject &status);
// One line per file: state, link (or "-" before it is published) and path, under a line
// naming each directory.
QString fileList(const QJsonObject &list);
// "1.5 MiB" and the like.
QString bytes(qint64 count);
// A path or name as a terminal line may show it: control characters (a line feed that
// would start a forged line, a carriage return or escape sequence that would overwrite
// one) and the backslash become C-style escapes ("\n", "\x1b", "\\"); everything else
// stays as it is.
QString printable(const QString &text);

} // namespace StatusText
