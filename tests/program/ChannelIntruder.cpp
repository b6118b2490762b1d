// What another local user (or the test, as root) does to a user's command channel, run as
// that user by the channel tests:
//   where                        prints the socket path this user's copy of the program
//                                uses for the application directory VEXO_HOME
//   squat SOCKET ANSWER REPORT   makes the directories on the way to SOCKET open to all,
//                                holds the lock beside it, listens on SOCKET open to all and
//                                answers every message with ANSWER, noting each message
//                                received in the file REPORT; ends after two minutes
//   stale SOCKET                 the same places, but the lock names a process that has
//                                ended and the socket is a file left behind
//   send SOCKET MESSAGE          hands MESSAGE over as a copy of the program would; exit
//                                code 0 only when it was received
#include "common/AppPaths.h"
#include "core/SingleInstance.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QProcess>
#include <QTimer>

#include <cstdio>
#include <sys/stat.h>

namespace {

QString lockPathOf(const QString &socketPath)
{
    QString path = socketPath;
    path.replace(QLatin1String(".socket"), QLatin1String(".lock"));
    return path;
}

QByteArray frame(const QByteArray &payload)
{
    QByteArray bytes;
    QDataStream(&bytes, QIODevice::WriteOnly) << quint32(payload.size());
    return bytes + payload;
}

bool makeOpenPlaces(const QString &socketPath)
{
    ::umask(0);
    return QDir().mkpath(QFileInfo(socketPath).path());
}

int squat(const QString &socketPath, const QByteArray &answer, const QString &report)
{
    if (!makeOpenPlaces(socketPath))
        return 2;
    QLockFile lock(lockPathOf(socketPath));
    if (!lock.tryLock(0))
        return 2;
    QLocalServer server;
    server.setSocketOptions(QLocalServer::WorldAccessOption);
    QLocalServer::removeServer(socketPath);
    if (!server.listen(socketPath))
        return 2;
    QObject::connect(&server, &QLocalServer::newConnection, &server, [&] {
        while (QLocalSocket *socket = server.nextPendingConnection()) {
            QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            QObject::connect(socket, &QLocalSocket::readyRead, socket, [=] {
                if (socket->bytesAvailable() < 4)
                    return;
                quint32 length = 0;
                QDataStream(socket->peek(4)) >> length;
                if (socket->bytesAvailable() < 4 + qint64(length))
                    return;
                const QByteArray message = socket->readAll().mid(4);
                QFile file(report);
                if (file.open(QIODevice::Append))
                    file.write("received: " + message.toPercentEncoding() + '\n');
                file.close();
                socket->write("\x06", 1);
                socket->write(frame(answer));
                socket->flush();
                socket->disconnectFromServer();
            });
        }
    });
    std::fputs("ready\n", stdout);
    std::fflush(stdout);
    QTimer::singleShot(120000, qApp, &QCoreApplication::quit);
    return QCoreApplication::exec();
}

int stale(const QString &socketPath)
{
    if (!makeOpenPlaces(socketPath))
        return 2;
    QProcess ended;
    ended.start(QStringLiteral("/bin/true"));
    if (!ended.waitForStarted(30000))
        return 2;
    const qint64 endedPid = ended.processId();
    if (!ended.waitForFinished(30000))
        return 2;
    const QString lockPath = lockPathOf(socketPath);
    QByteArray content;
    {
        QLockFile own(lockPath);
        if (!own.tryLock(0))
            return 2;
        QFile written(lockPath);
        if (!written.open(QIODevice::ReadOnly))
            return 2;
        content = written.readAll();
    }
    content.replace(0, content.indexOf('\n'), QByteArray::number(endedPid));
    QFile lock(lockPath);
    QFile leftover(socketPath);
    return lock.open(QIODevice::WriteOnly) && lock.write(content) == content.size() &&
                   leftover.open(QIODevice::WriteOnly)
               ? 0
               : 2;
}

int send(const QString &socketPath, const QByteArray &message)
{
    QLocalSocket socket;
    socket.connectToServer(socketPath);
    if (!socket.waitForConnected(5000)) {
        std::printf("not connected: %s\n", qPrintable(socket.errorString()));
        return 1;
    }
    socket.write(frame(message));
    socket.waitForBytesWritten(5000);
    while (socket.bytesAvailable() < 1 && socket.state() == QLocalSocket::ConnectedState)
        socket.waitForReadyRead(5000);
    if (socket.read(1) != "\x06") {
        std::puts("not received");
        return 1;
    }
    std::puts("received");
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments().mid(1);
    const QString mode = arguments.value(0);
    if (mode == QLatin1String("where") && arguments.size() == 1) {
        std::printf(
            "%s\n",
            qPrintable(SingleInstance(QStringLiteral("vorlane"), applicationDir()).serverName()));
        return 0;
    }
    if (mode == QLatin1String("squat") && arguments.size() == 4)
        return squat(arguments.at(1), arguments.at(2).toUtf8(), arguments.at(3));
    if (mode == QLatin1String("stale") && arguments.size() == 2)
        return stale(arguments.at(1));
    if (mode == QLatin1String("send") && arguments.size() == 3)
        return send(arguments.at(1), arguments.at(2).toUtf8());
    std::fputs("usage: where | squat SOCKET ANSWER REPORT | stale SOCKET | send SOCKET MESSAGE\n",
               stderr);
    return 2;
}
