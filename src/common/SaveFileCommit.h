#pragma once

#include <QDataStream>

#include <functional>

class QSaveFile;
class QString;

// Finishes a QSaveFile so that its target holds either the previous content or every byte
// written, never less. QSaveFile::commit() alone renames the temporary file over the target
// even when writing out the last buffered bytes failed (a full disk, for one), which leaves
// the target empty or cut short. On failure the target is untouched, the temporary file is
// removed when the QSaveFile goes, and the file's errorString() tells why.
bool commitSaveFile(QSaveFile &file);

// Writes a file through a QDataStream of the given version, atomically as above: write puts
// the content into the stream. False, with a warning naming the path, when it could not be
// written whole.
bool writeDataStreamFile(const QString &path, QDataStream::Version version,
                         const std::function<void(QDataStream &)> &write);
