/*
 * Helpers that let the publishing tests set up configuration, run a torrent creation and inspect
 * its outcome. Settings reach the program through config.ini in the application directory, so a
 * test writes them before the code that reads them starts. Results are checked from two sides:
 * libtorrent inside the test process, and a Python script in a child process that reports the
 * file's fields as JSON.
 */
#include "PublishTestSupport.h"
#include "TestServices.h"

#include "common/AppPaths.h"
#include "publish/TorrentCreatorThread.h"
#include "settings/ApplicationSettings.h"

#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTest>

namespace vexo::test {

namespace {

// The reader runs on the system interpreter, which carries the packaged bindings.
const char *const kReaderScript = R"PY(
import sys, json, hashlib
import libtorrent as lt
data = lt.bdecode(open(sys.argv[1], 'rb').read())
info = data[b'info']
out = {
    'v1': b'pieces' in info and b'meta version' not in info,
    'single': b'files' not in info and b'length' in info,
    'name': info[b'name'].decode('utf-8'),
    'creator': data.get(b'created by', b'').decode('utf-8'),
    'comment': data.get(b'comment', b'').decode('utf-8'),
    'tiers': [[u.decode('utf-8') for u in t] for t in data.get(b'announce-list', [])],
    'pieceLength': info[b'piece length'],
    'files': ['/'.join(p.decode('utf-8') for p in f[b'path']) for f in info.get(b'files', [])],
}
if len(sys.argv) > 2:
    length = info[b'piece length']
    pieces = info[b'pieces']
    ok = True
    with open(sys.argv[2], 'rb') as f:
        i = 0
        while True:
            block = f.read(length)
            if not block:
                break
            ok = ok and hashlib.sha1(block).digest() == pieces[20 * i:20 * i + 20]
            i += 1
    out['piecesMatch'] = ok and 20 * i == len(pieces)
print(json.dumps(out))
)PY";

} // namespace

void writePublishConfig(const QString &movieExts, int pieceSizeKiB, const QString &comment,
                        const QString &downloadDir)
{
    vexo::test::resetSettings();
    QSettings config(applicationDir() + "/config.ini", QSettings::IniFormat);
    // A string holding commas, such as "avi,mkv", is quoted in the INI file, so it reads back as
    // one string and not as a list.
    config.setValue("MovieExts", movieExts);
    config.setValue("PieceSize", pieceSizeKiB);
    config.setValue("Comment", comment);
    config.setValue("downloadDir", downloadDir);
    config.sync();
}

void writeConfigValue(const QString &key, const QVariant &value)
{
    vexo::test::resetSettings();
    QSettings config(applicationDir() + "/config.ini", QSettings::IniFormat);
    config.setValue(key, value);
    config.sync();
}

QMap<QString, QString> publishedMovies(const QSignalSpy &spy)
{
    QMap<QString, QString> movies;
    // Argument 0 is the hash and argument 2 the movie path. QMap sorts by key, so the emission
    // order is lost and keys() comes out in path order.
    for (const QList<QVariant> &arguments : spy)
        movies.insert(arguments.at(2).toString(), arguments.at(0).toString());
    return movies;
}

std::shared_ptr<lt::torrent_info> loadTorrent(const QString &path)
{
    // With an error_code the constructor reports a bad file here instead of throwing.
    lt::error_code ec;
    auto info = std::make_shared<lt::torrent_info>(path.toStdString(), ec);
    return ec ? nullptr : info;
}

QJsonObject readTorrentIndependently(const QString &torrentPath, const QString &contentPath)
{
    const QString python =
        QStandardPaths::findExecutable(QStringLiteral("python3"), {QStringLiteral("/usr/bin")});
    if (python.isEmpty())
        return {};
    // After -c, sys.argv[1] is the torrent and sys.argv[2] the content; without the latter the
    // script skips hashing. A 50000-byte movie in 16 KiB pieces gives four blocks, so "pieces"
    // must hold exactly 80 bytes.
    QStringList args{QStringLiteral("-c"), QString::fromUtf8(kReaderScript), torrentPath};
    if (!contentPath.isEmpty())
        args << contentPath;
    QProcess process;
    process.start(python, args);
    // waitForFinished is also false when the process could not start.
    if (!process.waitForFinished(60000) || process.exitCode() != 0) {
        qWarning() << "torrent reader failed:" << process.readAllStandardError();
        return {};
    }
    return QJsonDocument::fromJson(process.readAllStandardOutput()).object();
}

bool runCreation(TorrentCreatorThread &thread, const QString &source, const QString &target,
                 const QStringList &trackers, int pieceSize)
{
    thread.create(source, target, trackers, {}, QStringLiteral("comment"), false, pieceSize);
    // True means only that the thread ended; callers ask succeeded() for the outcome.
    return thread.wait(QDeadlineTimer(120000));
}

} // namespace vexo::test
