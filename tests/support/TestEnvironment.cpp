/*
 * Points the program at a temporary home directory through environment variables, and gives tests
 * helpers that write repeatable pseudo-random files, read files back and look up their permission
 * bits.
 */
#include "TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

namespace vexo::test {

TestEnvironment::TestEnvironment()
{
    qputenv("VEXO_HOME", dir.path().toUtf8());
    qputenv("VEXO_NETWORK", "loopback");
    qputenv("VEXO_NO_EDITOR", "1");
}

bool writeRandomFile(const QString &path, qint64 size, quint32 seed)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QByteArray block(64 * 1024, Qt::Uninitialized);
    // Zero would stay zero under the xor and shift steps below and fill the file with zero bytes,
    // so 1 replaces it.
    quint32 state = seed ? seed : 1;
    qint64 left = size;
    while (left > 0) {
        const int n = int(qMin<qint64>(left, block.size()));
        for (int i = 0; i < n; ++i) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            block[i] = char(state & 0xff);
        }
        if (file.write(block.constData(), n) != n)
            return false;
        left -= n;
    }
    return true;
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    // A file that cannot be opened gives the same result as an empty one.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

int fileMode(const QString &path)
{
    struct stat info
    {
    };
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    return int(info.st_mode & 07777);
}

} // namespace vexo::test
