// Unpacks arbitrary bytes as an update archive and checks that nothing appeared outside the
// destination and no link was created inside it.
#include "FuzzSupport.h"

#include "update/ExtractArchive.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    silenceLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The archive and its destination share this directory, so an entry that climbs one level out
    // of dest shows up in the listing below. The directory goes with its contents on return, so
    // the next input starts empty.
    QTemporaryDir root;
    if (!root.isValid())
        return 0;
    const QString archive = root.filePath("input.zip");
    {
        // The inner block closes the file, which flushes it before the extractor opens it.
        QFile file(archive);
        if (!file.open(QIODevice::WriteOnly))
            return 0;
        file.write(reinterpret_cast<const char *>(data), qint64(size));
    }
    const QString destination = root.filePath("dest");
    // The result is ignored, as a damaged archive may be refused; what counts is what is left on
    // disk.
    extractArchive(archive, destination);

    const QStringList top =
        QDir(root.path())
            .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    // The list comes sorted by name, and dest may be missing.
    if (top != QStringList{"dest", "input.zip"} && top != QStringList{"input.zip"})
        std::abort();
    QDirIterator it(destination,
                    QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo entry(it.next());
        if (entry.isSymLink() || entry.fileName().startsWith(".vexo-"))
            std::abort();
    }
    return 0;
}
