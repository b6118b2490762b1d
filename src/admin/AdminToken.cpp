/*
 * Loads the admin token from its file or makes a new one, and compares what a request brings with
 * it. loadOrCreate takes a stored token that isUsable accepts, after closing the file to other
 * users; otherwise writeNewToken replaces the file. The replacement is written under a temporary
 * name and renamed, so a failed write leaves the old file as it was.
 */
#include "admin/AdminToken.h"

#include <QDebug>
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
    QFile file(path);
    if (file.open(QIODevice::ReadOnly)) {
        // Trimming takes off the line end that writeNewToken adds, which isUsable would refuse.
        const QByteArray stored = file.read(1024).trimmed();
        file.close();
        if (isUsable(stored)) {
            const QByteArray native = QFile::encodeName(path);
            struct stat info
            {
            };
            // The mask picks the bits of group and others: 0644 leaves 044 and is narrowed, 0600
            // leaves 0 and stays. If narrowing fails, no token is returned, and the listener stays
            // off.
            if (::stat(native.constData(), &info) == 0 && (info.st_mode & 077) != 0) {
                if (::chmod(native.constData(), 0600) != 0) {
                    *error = QStringLiteral("Cannot restrict %1 to its owner: %2")
                                 .arg(path, systemError());
                    return std::nullopt;
                }
                qWarning().noquote() << "Others could read" << path << "- now only you can";
            }
            return AdminToken(stored);
        }
        qWarning().noquote() << path << "holds no usable token; a new one is made";
    }
    const std::optional<QByteArray> created = writeNewToken(path, error);
    if (!created)
        return std::nullopt;
    qInfo().noquote() << "New admin token written to" << path;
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
