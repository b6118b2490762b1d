#pragma once

#include <QByteArray>
#include <QJsonDocument>

// The document as JSON text in which no control character stands raw: besides what the
// JSON writer escapes itself (below U+0020), DEL, the C1 controls U+0080..U+009F and the
// line and paragraph separators U+2028 and U+2029 are written as \u escapes, so that a
// file name printed by a terminal or pasted into a script cannot move the cursor, start an
// escape sequence or break a line. The document reads back exactly the same.
QByteArray jsonText(const QJsonDocument &document,
                    QJsonDocument::JsonFormat format = QJsonDocument::Compact);
