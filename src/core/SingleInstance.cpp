#include "core/SingleInstance.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QDeadlineTimer>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QLoggingCategory>
#include <QThread>
#include <QTimer>
#include <QVariant>

#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

Q_LOGGING_CATEGORY(lcChannel, "vexo.channel", QtInfoMsg)

// Wire format: a 32-bit big-endian length, then that many bytes of UTF-8; the receiver
// answers with one acknowledgement byte once the whole message is in, then with an answer
// framed the same way, or closes the connection without one. Senders that only wait for the
// acknowledgement close after it and never see the answer.
constexpr char kAck = '\x06';
constexpr quint32 kMaxMessageBytes = 1024 * 1024;
// A listing of a large library is long; anything beyond this is no answer of ours.
constexpr quint32 kMaxAnswerBytes = 256 * 1024 * 1024;
// A sender that connects and then stalls is dropped after this long.
constexpr int kReceiveTimeoutMs = 10000;
// A copy writes its lock file within moments of creating it.
constexpr std::time_t kLockWriteSeconds = 2;

// A copy killed between creating its lock file and writing into it (a crash, a power cut)
// leaves the file empty or cut short. It names no process, so the lock would never count as
// stale and no copy could start again. Such a file that nobody holds and that has not been
// touched for a while belongs to a copy that is gone.
bool isAbandonedLockFile(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool abandoned = false;
    struct stat st
    {
    };
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
        std::time(nullptr) - st.st_mtime >= kLockWriteSeconds &&
        ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        qint64 pid = 0;
        QString host;
        QString application;
        abandoned = !QLockFile(path).getLockInfo(&pid, &host, &application);
        ::flock(fd, LOCK_UN);
    }
    ::close(fd);
    return abandoned;
}

int remainingMs(const QDeadlineTimer &deadline)
{
    return int(qMax<qint64>(0, deadline.remainingTime()));
}

} // namespace

SingleInstance::SingleInstance(const QString &id, const QString &scope, QObject *parent)
    : QObject(parent), channel(id)
{
    QString name = id;
    if (!scope.isEmpty()) {
        const QByteArray digest =
            QCryptographicHash::hash(scope.toUtf8(), QCryptographicHash::Sha1).toHex();
        name += QLatin1Char('-') + QString::fromLatin1(digest.left(16));
    }
    baseName = channel.path() + QLatin1Char('/') + name;
}

SingleInstance::~SingleInstance()
{
    if (server)
        server->close();
}

QString SingleInstance::serverName() const
{
    return baseName + QLatin1String(".socket");
}

bool SingleInstance::channelIsSound()
{
    if (channel.prepare()) {
        refusalText.clear();
        return true;
    }
    refusalText = channel.error();
    return false;
}

bool SingleInstance::isRunning()
{
    if (server)
        return false;
    if (!channelIsSound())
        return false;
    if (!lockFile) {
        lockFile = std::make_unique<QLockFile>(baseName + QLatin1String(".lock"));
        // A running copy holds its lock for days: only a dead holder makes it stale.
        lockFile->setStaleLockTime(0);
    }
    if (lockFile->tryLock(0)) {
        listen();
        return false;
    }
    if (lockFile->error() == QLockFile::LockFailedError) {
        if (!isAbandonedLockFile(lockFile->fileName()))
            return true;
        qCWarning(lcChannel) << "Taking over the single-instance lock" << lockFile->fileName()
                             << "that a copy left unwritten as it ended";
        if (!lockFile->removeStaleLockFile() || !lockFile->tryLock(0))
            return true;
        listen();
        return false;
    }
    qCWarning(lcChannel) << "Cannot take the single-instance lock" << lockFile->fileName()
                         << "; running without one";
    lockFile.reset();
    listen();
    return false;
}

bool SingleInstance::otherCopyRuns()
{
    if (server || !channelIsSound())
        return false;
    QLockFile probe(baseName + QLatin1String(".lock"));
    probe.setStaleLockTime(0);
    if (probe.tryLock(0))
        return false; // released again as the probe goes
    return probe.error() == QLockFile::LockFailedError && !isAbandonedLockFile(probe.fileName());
}

void SingleInstance::listen()
{
    server = new QLocalServer(this);
    server->setSocketOptions(QLocalServer::UserAccessOption);
    // We hold the lock, so a socket file still there belongs to a copy that died.
    QLocalServer::removeServer(serverName());
    if (!server->listen(serverName())) {
        qCWarning(lcChannel) << "Cannot listen for other copies on" << serverName() << ":"
                             << server->errorString();
        return;
    }
    connect(server, &QLocalServer::newConnection, this, &SingleInstance::acceptConnections);
}

void SingleInstance::acceptConnections()
{
    while (QLocalSocket *socket = server->nextPendingConnection()) {
        // The directory keeps other users out; this holds even when its mode was opened.
        const std::optional<uid_t> peer = ChannelDirectory::peerUid(socket->socketDescriptor());
        if (peer != ::geteuid()) {
            qCWarning(lcChannel).noquote()
                << QStringLiteral("Refused a connection on the command channel from uid %1")
                       .arg(peer ? QString::number(*peer) : QStringLiteral("unknown"));
            socket->abort();
            socket->deleteLater();
            continue;
        }
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readMessage(socket); });
        // Only until the message is in: the answer may take as long as the action it waits
        // for, and the sender keeps its own time limit for it.
        auto *receiveTimer = new QTimer(socket);
        receiveTimer->setObjectName(QStringLiteral("receiveTimer"));
        receiveTimer->setSingleShot(true);
        connect(receiveTimer, &QTimer::timeout, socket, &QLocalSocket::abort);
        receiveTimer->start(kReceiveTimeoutMs);
        readMessage(socket);
    }
}

void SingleInstance::readMessage(QLocalSocket *socket)
{
    if (socket->property("vexoDone").toBool())
        return;
    if (socket->bytesAvailable() < qint64(sizeof(quint32)))
        return;
    QByteArray header = socket->peek(sizeof(quint32));
    quint32 length = 0;
    QDataStream(header) >> length;
    if (length > kMaxMessageBytes) {
        qCWarning(lcChannel) << "Dropping an oversized message from another copy:" << length
                             << "bytes";
        socket->abort();
        return;
    }
    if (socket->bytesAvailable() < qint64(sizeof(quint32)) + length)
        return;
    socket->read(sizeof(quint32));
    const QString message = QString::fromUtf8(socket->read(length));
    socket->setProperty("vexoDone", true);
    if (auto *receiveTimer = socket->findChild<QTimer *>(QStringLiteral("receiveTimer")))
        receiveTimer->stop();
    socket->write(&kAck, 1);
    socket->flush();
    emit messageReceived(message);
    // The last copy of the reply closes the connection, answered or not.
    emit requestReceived(message, SingleInstanceReply(socket));
}

bool SingleInstance::sendMessage(const QString &message, int timeout)
{
    QLocalSocket socket;
    return deliver(socket, message, timeout) == Outcome::Acknowledged;
}

SingleInstance::Outcome SingleInstance::request(const QString &message, int deliveryTimeout,
                                                int answerTimeout, QByteArray *answer)
{
    QLocalSocket socket;
    if (const Outcome delivery = deliver(socket, message, deliveryTimeout);
        delivery != Outcome::Acknowledged)
        return delivery;
    const QDeadlineTimer deadline(qMax(answerTimeout, 0));
    quint32 length = 0;
    bool haveLength = false;
    for (;;) {
        if (!haveLength && socket.bytesAvailable() >= qint64(sizeof(quint32))) {
            QDataStream(socket.read(sizeof(quint32))) >> length;
            if (length > kMaxAnswerBytes)
                return Outcome::Dropped;
            haveLength = true;
        }
        if (haveLength && socket.bytesAvailable() >= qint64(length)) {
            *answer = socket.read(length);
            return Outcome::Answered;
        }
        if (socket.state() != QLocalSocket::ConnectedState)
            return haveLength ? Outcome::Dropped : Outcome::Acknowledged;
        if (deadline.hasExpired())
            return Outcome::AnswerTimedOut;
        socket.waitForReadyRead(qMin(remainingMs(deadline), 1000));
    }
}

SingleInstance::Outcome SingleInstance::deliver(QLocalSocket &socket, const QString &message,
                                                int timeout)
{
    if (server)
        return Outcome::NotDelivered;
    if (!channelIsSound())
        return Outcome::Untrusted;
    const QDeadlineTimer deadline(qMax(timeout, 0));
    // The running copy may still be starting and not yet listening: keep trying.
    for (;;) {
        if (!channel.checkSocket(serverName())) {
            refusalText = channel.error();
            return Outcome::Untrusted;
        }
        socket.connectToServer(serverName());
        if (socket.waitForConnected(qMin(remainingMs(deadline), 500)))
            break;
        if (deadline.hasExpired())
            return Outcome::NotDelivered;
        QThread::msleep(50);
    }
    // Nothing goes out, and no answer is believed, before the other end shows it is ours.
    const std::optional<uid_t> peer = ChannelDirectory::peerUid(socket.socketDescriptor());
    if (peer != ::geteuid()) {
        socket.abort();
        refusalText =
            QStringLiteral("The copy listening on %1 runs as uid %2, not as this user; "
                           "not talking to it")
                .arg(serverName(), peer ? QString::number(*peer) : QStringLiteral("(unknown)"));
        return Outcome::Untrusted;
    }
    const QByteArray payload = message.toUtf8();
    QByteArray frame;
    QDataStream(&frame, QIODevice::WriteOnly) << quint32(payload.size());
    frame += payload;
    socket.write(frame);
    while (socket.bytesToWrite() > 0) {
        if (!socket.waitForBytesWritten(remainingMs(deadline)))
            return Outcome::NotDelivered;
    }
    while (socket.bytesAvailable() < 1) {
        if (deadline.hasExpired() || !socket.waitForReadyRead(remainingMs(deadline)))
            return Outcome::NotDelivered;
    }
    char receipt = 0;
    return socket.read(&receipt, 1) == 1 && receipt == kAck ? Outcome::Acknowledged
                                                            : Outcome::NotDelivered;
}
