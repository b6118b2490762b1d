#include "admin/AdminToken.h"

#include "admin/AdminLog.h"

#include <QFile>
#include <QRandomGenerator>

#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Must be a multiple of 4, since newToken fills whole 32-bit words: 32 bytes are 8 words and
// become 64 hex digits.
constexpr int randomBytes = 32;

QString systemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

QByteArray newToken()
{
    std::array<quint32, randomBytes / 4> words{};
    QRandomGenerator::system()->fillRange(words.data(), words.size());
    return QByteArray(reinterpret_cast<const char *>(words.data()), randomBytes).toHex();
}

// Writes a new token into a fresh file that only the user can read: the mode is set when
// the file is created, so there is no moment when others could open it.
std::optional<QByteArray> writeNewToken(const QString &path, QString *error)
{
    const QByteArray native = QFile::encodeName(path);
    // In the same directory as the target, so that the rename stays within one file system. A
    // leftover of an interrupted run is removed first, because O_EXCL refuses a file that exists.
    const QByteArray temporary = native + ".new";
    ::unlink(temporary.constData());
    const int fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        *error = QStringLiteral("Cannot create %1: %2").arg(path, systemError());
        return std::nullopt;
    }
    const QByteArray token = newToken();
    const QByteArray line = token + '\n';
    // A short write counts as a failure. fsync comes before the rename, so that the final name
    // does not come to stand for data that has not reached the disk.
    const bool written =
        ::write(fd, line.constData(), std::size_t(line.size())) == line.size() && ::fsync(fd) == 0;
    ::close(fd);
    if (!written || ::rename(temporary.constData(), native.constData()) != 0) {
        *error = QStringLiteral("Cannot write %1: %2").arg(path, systemError());
        ::unlink(temporary.constData());
        return std::nullopt;
    }
    return token;
}

} // namespace

// Both letter cases pass, but matches compares bytes: a token stored in capitals must be sent in
// capitals. 31 digits are refused, 32 are enough.
bool AdminToken::isUsable(QByteArrayView text)
{
    if (text.size() < minimumLength)
        return false;
    for (const char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            return false;
    }
    return true;
}

std::optional<AdminToken> AdminToken::loadOrCreate(const QString &path, QString *error)
{
    const QByteArray native = QFile::encodeName(path);
    // Not through a link: the token is the file itself, in the user's own directory.
    const int fd = ::open(native.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
        struct stat info
        {
        };
        std::array<char, 1024> buffer{};
        const bool opened = ::fstat(fd, &info) == 0;
        const ssize_t count = opened ? ::read(fd, buffer.data(), buffer.size()) : -1;
        ::close(fd);
        const QByteArray stored =
            QByteArray(buffer.data(), count > 0 ? qsizetype(count) : 0).trimmed();
        if (!opened || !S_ISREG(info.st_mode) || !isUsable(stored)) {
            qCWarning(lcAdmin).noquote() << path << "holds no usable token; a new one is made";
        } else if (info.st_uid != ::geteuid() || (info.st_mode & 077) != 0) {
            // Whoever could read it may still hold it: narrowing the mode would not take it
            // back from them.
            qCWarning(lcAdmin).noquote()
                << path << "was open to other users; it is replaced by a new token, and the "
                << "dashboard address of before no longer opens the dashboard";
        } else {
            return AdminToken(stored);
        }
    } else if (errno != ENOENT) {
        qCWarning(lcAdmin).noquote()
            << path << "cannot be read (" + systemError() + "); a new token is made";
    }
    const std::optional<QByteArray> created = writeNewToken(path, error);
    if (!created)
        return std::nullopt;
    qCInfo(lcAdmin).noquote() << "New admin token written to" << path;
    return AdminToken(*created);
}

bool AdminToken::matches(QByteArrayView candidate) const
{
    // The length is no secret (every token has 64 digits); the digits are.
    if (candidate.size() != token.size() || token.isEmpty())
        return false;
    // volatile keeps the compiler from ending the loop at the first difference.
    volatile unsigned char difference = 0;
    // Each pair adds its differing bits: 'a' (0x61) against 'b' (0x62) gives 0x03, which no later
    // pair can clear. With an empty token the loop would not run and an empty candidate would
    // match, hence the test above.
    for (qsizetype i = 0; i < token.size(); ++i)
        difference = difference | static_cast<unsigned char>(token.at(i) ^ candidate.at(i));
    return difference == 0;
}
