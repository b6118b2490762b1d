#pragma once

class QSaveFile;

// Finishes a QSaveFile so that its target holds either the previous content or every byte
// written, never less. QSaveFile::commit() alone renames the temporary file over the target
// even when writing out the last buffered bytes failed (a full disk, for one), which leaves
// the target empty or cut short. On failure the target is untouched, the temporary file is
// removed when the QSaveFile goes, and the file's errorString() tells why.
bool commitSaveFile(QSaveFile &file);
