#include "update/ConfinedDirectory.h"

#include <QByteArray>
#include <QDebug>
#include <QFile>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

// Owns one file descriptor.
class Fd
{
public:
    explicit Fd(int fd = -1) : fd(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;

    int get() const { return fd; }
    int release() { return std::exchange(fd, -1); }
    // Closes what is held before taking over the new descriptor, so other must not be the one
    // already held.
    void reset(int other = -1)
    {
        if (fd >= 0)
            ::close(fd);
        fd = other;
    }

private:
    int fd;
};

constexpr qint64 kBlockSize = 102400;

QString errnoText()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// write may accept less than asked, so the rest is offered again: if 60000 of 102400 bytes are
// taken, the next call asks for 42400. An interrupted call is repeated with nothing advanced.
bool writeAll(int fd, const char *data, qint64 size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size_t(size));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        size -= written;
    }
    return true;
}

} // namespace

ConfinedDirectory::ConfinedDirectory(const QString &root) : rootPath(root)
{
    rootFd = ::open(QFile::encodeName(root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (rootFd < 0)
        qWarning() << "Can't open directory" << root << errnoText();
}

ConfinedDirectory::~ConfinedDirectory()
{
    if (rootFd >= 0)
        ::close(rootFd);
}

bool ConfinedDirectory::isPlainName(const QString &component)
{
    return !component.isEmpty() && component != QLatin1String(".") &&
           component != QLatin1String("..") && !component.contains(QLatin1Char('/')) &&
           !component.contains(QChar(0));
}

int ConfinedDirectory::openDirectory(const QStringList &components, bool create,
                                     QList<QStringList> *created) const
{
    if (rootFd < 0)
        return -1;
    Fd current(::fcntl(rootFd, F_DUPFD_CLOEXEC, 0));
    for (int depth = 0; depth < components.size(); ++depth) {
        const QString &component = components.at(depth);
        if (current.get() < 0 || !isPlainName(component))
            return -1;
        const QByteArray name = QFile::encodeName(component);
        if (create) {
            if (::mkdirat(current.get(), name.constData(), 0777) == 0) {
                if (created)
                    created->append(components.mid(0, depth + 1));
            } else if (errno != EEXIST) {
                qWarning() << "Can't create directory" << component << "in" << rootPath
                           << errnoText();
                return -1;
            }
        }
        const int next = ::openat(current.get(), name.constData(),
                                  O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) {
            qWarning() << "Refusing path through" << component << "in" << rootPath << errnoText();
            return -1;
        }
        current.reset(next);
    }
    return current.release();
}

bool ConfinedDirectory::makePath(const QStringList &components, QList<QStringList> *created)
{
    Fd directory(openDirectory(components, true, created));
    return directory.get() >= 0;
}

bool ConfinedDirectory::removeEmptyDirectory(const QStringList &components)
{
    if (components.isEmpty() || !isPlainName(components.last()))
        return false;
    Fd parent(openDirectory(components.mid(0, components.size() - 1), false));
    return parent.get() >= 0 &&
           ::unlinkat(parent.get(), QFile::encodeName(components.last()).constData(),
                      AT_REMOVEDIR) == 0;
}

std::optional<ConfinedDirectory::StagedFile>
ConfinedDirectory::stageFile(const QStringList &components, mode_t mode, const Reader &read)
{
    if (components.isEmpty() || !isPlainName(components.last()))
        return std::nullopt;
    Fd directory(openDirectory(components.mid(0, components.size() - 1), false));
    if (directory.get() < 0)
        return std::nullopt;

    QByteArray temporary;
    Fd file;
    for (int attempt = 0; attempt < 16 && file.get() < 0; ++attempt) {
        temporary =
            ".vexo-" + QByteArray::number(QRandomGenerator::global()->generate(), 16) + ".part";
        file.reset(::openat(directory.get(), temporary.constData(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode & 0777));
        if (file.get() < 0 && errno != EEXIST)
            break;
    }
    if (file.get() < 0) {
        qWarning() << "Can't create a file in" << rootPath << errnoText();
        return std::nullopt;
    }

    QByteArray buffer(kBlockSize, Qt::Uninitialized);
    bool ok = true;
    for (;;) {
        const qint64 count = read(buffer.data(), buffer.size());
        if (count == 0)
            break;
        if (count < 0 || !writeAll(file.get(), buffer.constData(), count)) {
            ok = false;
            break;
        }
    }
    if (ok && ::close(file.release()) != 0)
        ok = false;
    file.reset();
    if (!ok) {
        ::unlinkat(directory.get(), temporary.constData(), 0);
        return std::nullopt;
    }
    return StagedFile{components, temporary};
}

bool ConfinedDirectory::commit(const StagedFile &file)
{
    Fd directory(openDirectory(file.components.mid(0, file.components.size() - 1), false));
    const QByteArray name = QFile::encodeName(file.components.last());
    if (directory.get() >= 0 && ::renameat(directory.get(), file.temporary.constData(),
                                           directory.get(), name.constData()) == 0)
        return true;
    qWarning() << "Can't replace" << file.components.join(QLatin1Char('/')) << "in" << rootPath
               << errnoText();
    if (directory.get() >= 0)
        ::unlinkat(directory.get(), file.temporary.constData(), 0);
    return false;
}

void ConfinedDirectory::discard(const StagedFile &file)
{
    Fd directory(openDirectory(file.components.mid(0, file.components.size() - 1), false));
    if (directory.get() >= 0)
        ::unlinkat(directory.get(), file.temporary.constData(), 0);
}
