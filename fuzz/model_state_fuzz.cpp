// Loads arbitrary bytes as the list of published directories and checks that whatever the
// reader keeps is a usable list (keys present and distinct) that survives being saved and
// loaded again unchanged.
#include "FuzzSupport.h"

#include "publish/ModelState.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

// Every input is written, read, saved and read again: in memory when the machine has a
// memory file system, since saving waits for the disk and would cut the rate a hundredfold.
QTemporaryDir *workDir()
{
    static QTemporaryDir dir(QFileInfo(QStringLiteral("/dev/shm")).isWritable()
                                 ? QStringLiteral("/dev/shm/vexo-fuzz-XXXXXX")
                                 : QDir::tempPath() + QStringLiteral("/vexo-fuzz-XXXXXX"));
    return &dir;
}

bool same(const PublishedDirectoryRecord &a, const PublishedDirectoryRecord &b)
{
    return a.key == b.key && a.dirPath == b.dirPath && a.directories == b.directories &&
           a.movieFiles == b.movieFiles;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    silenceLog();
    if (!workDir()->isValid())
        std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString input = workDir()->filePath(QStringLiteral("model.state"));
    {
        QFile file(input);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            std::abort();
        file.write(reinterpret_cast<const char *>(data), qint64(size));
    }
    bool opened = false;
    const QList<PublishedDirectoryRecord> records = readModelState(input, &opened);
    if (!opened)
        std::abort();

    QSet<QString> keys;
    for (const PublishedDirectoryRecord &record : records) {
        if (record.key.isEmpty() || keys.contains(record.key))
            std::abort();
        keys.insert(record.key);
    }

    const QString copy = workDir()->filePath(QStringLiteral("copy.state"));
    if (!writeModelState(copy, records))
        std::abort();
    const QList<PublishedDirectoryRecord> again = readModelState(copy);
    if (again.size() != records.size())
        std::abort();
    for (qsizetype i = 0; i < records.size(); ++i) {
        if (!same(records.at(i), again.at(i)))
            std::abort();
    }
    return 0;
}
