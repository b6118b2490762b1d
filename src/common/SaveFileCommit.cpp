#include "common/SaveFileCommit.h"

#include <QSaveFile>

bool commitSaveFile(QSaveFile &file)
{
    // Without commit() the temporary file is discarded when the QSaveFile is destroyed.
    if (!file.isOpen() || !file.flush() || file.error() != QFileDevice::NoError)
        return false;
    return file.commit();
}
