/*
 * Reads and writes the program's options in config.ini through one QSettings object that lives as
 * long as this one. Getters go to that object on each call, so a value set earlier is seen at
 * once, and they supply the default when a key is absent. Depending on the option, an unusable
 * value is replaced by the default, wrapped into range or passed on as it is. Setters change the
 * values in memory; sync() writes them out and reports a failure, and the destructor calls it a
 * last time.
 */
#include "settings/ApplicationSettings.h"

#include "common/AppPaths.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QHostInfo>
#include <QNetworkInterface>
#include <QSettings>
#include <QStorageInfo>

#include <memory>

namespace {

// These texts are the keys in config.ini. Changing one leaves the value stored under the old text
// unread, and the default applies instead.
const QString kMovieExts = QStringLiteral("MovieExts");
const QString kComment = QStringLiteral("Comment");
const QString kPieceSize = QStringLiteral("PieceSize");
const QString kDownloadDir = QStringLiteral("downloadDir");
const QString kPort = QStringLiteral("port");
const QString kUseWhat = QStringLiteral("useWhat");
const QString kDomainName = QStringLiteral("domainName");
const QString kHttpAddress = QStringLiteral("HttpAddress");
const QString kHttpPort = QStringLiteral("httpport");
const QString kHttpHeaderTimeout = QStringLiteral("httpHeaderTimeout");
const QString kHttpSendTimeout = QStringLiteral("httpSendTimeout");
const QString kHttpMaxConnections = QStringLiteral("httpMaxConnections");
const QString kHttpMaxConnectionsPerAddress = QStringLiteral("httpMaxConnectionsPerAddress");
const QString kLinkBase = QStringLiteral("linkBase");
const QString kWebSeeds = QStringLiteral("webSeeds");
const QString kHttpCorsOrigins = QStringLiteral("httpCorsOrigins");
const QString kHttpDrainSeconds = QStringLiteral("httpDrainSeconds");
const QString kWatchDirectories = QStringLiteral("watchDirectories");
const QString kWatchSettleSeconds = QStringLiteral("watchSettleSeconds");
const QString kWatchPollSeconds = QStringLiteral("watchPollSeconds");
const QString kAdminPort = QStringLiteral("adminPort");
const QString kAdminAddress = QStringLiteral("adminAddress");
const QString kAdminHosts = QStringLiteral("adminHosts");
const QString kXmlCache = QStringLiteral("xmlCache");
const QString kConfigUrl = QStringLiteral("RemoteConfigUrl");
const QString kExportLinksType = QStringLiteral("exportLinksType");
const QString kUseTimeRange = QStringLiteral("useTimeRange");
const QString kTimeRange = QStringLiteral("timeRange");
const QString kUploadLimit = QStringLiteral("singleFileUploadLimit");
const QString kConnectionsLimit = QStringLiteral("singleFileConnectionsLimit");
const QString kSourceLimit = QStringLiteral("singleFileSourceLimit");

// The platform's "largest fixed drive": the largest mounted, writable volume backed by a
// real device. Its root is often not writable by an ordinary user (e.g. "/"), in which
// case the home directory is the sensible place for downloads.
QString largestLocalVolume()
{
    QString candidate;
    qint64 best = 0;
    const auto volumes = QStorageInfo::mountedVolumes();
    for (const QStorageInfo &volume : volumes) {
        if (!volume.isValid() || !volume.isReady() || volume.isReadOnly())
            continue;
        // Leaves out memory file systems and network mounts, whose device is not a path below
        // /dev.
        if (!volume.device().startsWith("/dev/"))
            continue;
        // The first of several volumes of equal size wins, and a size reported as -1 or 0 is not
        // taken.
        if (volume.bytesTotal() > best) {
            best = volume.bytesTotal();
            candidate = volume.rootPath();
        }
    }
    if (candidate.isEmpty() || !QFileInfo(candidate).isWritable())
        candidate = QDir::homePath();
    return candidate;
}

// config.ini in the application directory. A user's first run of an installed copy starts
// from the defaults the installation ships (the movie extensions); without them no file
// would count as a movie, and the extensions have no place in the options page.
QString configFile()
{
    const QString path = applicationDir() + QLatin1String("/config.ini");
    const QString shipped = installedDataDir();
    // An existing config.ini is left alone. When the copy fails the path is returned all the same,
    // and QSettings then starts without stored values.
    if (!shipped.isEmpty() && !QFileInfo::exists(path) &&
        QFile::copy(shipped + QLatin1String("/config.ini.default"), path))
        qInfo() << "Default settings written to" << path;
    return path;
}

// A whole number of at least minimum, or fallback.
int atLeast(const QVariant &value, int minimum, int fallback)
{
    bool ok = false;
    const int number = value.toInt(&ok);
    // A value below the minimum is replaced by the fallback, not raised to the minimum: "0" with
    // minimum 1 and fallback 30 gives 30. An unset value fails the conversion and gives the
    // fallback too.
    return ok && number >= minimum ? number : fallback;
}

// The non-empty, trimmed entries of a comma-separated list. QSettings reads "a,b" as a list
// and "a" as a string; a list entry may itself hold commas when written by hand.
QStringList listOf(const QVariant &value)
{
    QStringList entries;
    const QStringList stored = value.toStringList();
    for (const QString &entry : stored) {
        // A stored list of "a, b" and "c" comes out as "a", "b", "c"; the second split is what
        // separates the first entry.
        for (const QString &part : entry.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
            const QString trimmed = part.trimmed();
            if (!trimmed.isEmpty())
                entries.append(trimmed);
        }
    }
    return entries;
}

bool usableIPv4(const QHostAddress &address)
{
    return address.protocol() == QAbstractSocket::IPv4Protocol && !address.isLoopback();
}

} // namespace

// configFile() runs before QSettings opens the path, so on a first run the shipped defaults are
// already in place when values are read.
ApplicationSettings::ApplicationSettings(QObject *parent)
    : QObject(parent), settings(std::make_unique<QSettings>(configFile(), QSettings::IniFormat))
{
}

ApplicationSettings::~ApplicationSettings()
{
    // QSettings would write pending changes on its own when destroyed, but silently.
    sync();
}

// Empty parts are kept, so an unset value gives a list holding one empty string, not an empty
// list.
QStringList ApplicationSettings::movieExts() const
{
    // A single stored text with commas and a stored list read the same; spaces stay part
    // of an extension.
    return settings->value(kMovieExts)
        .toStringList()
        .join(QLatin1Char(','))
        .toLower()
        .split(QLatin1Char(','), Qt::KeepEmptyParts, Qt::CaseSensitive);
}

QString ApplicationSettings::comment() const
{
    return settings->value(kComment).toString();
}

void ApplicationSettings::setComment(const QString &comment)
{
    settings->setValue(kComment, comment);
}

// An unset or non-numeric value reads as 0, which leaves the choice to the library when handed to
// TorrentCreatorThread::create().
int ApplicationSettings::pieceSize() const
{
    return settings->value(kPieceSize, 0).toInt();
}

QString ApplicationSettings::downloadDir() const
{
    if (settings->contains(kDownloadDir))
        return settings->value(kDownloadDir).toString();
    // The default is worked out on each call and not stored, so it can change with the mounted
    // volumes until the key is set. The slash is added only where missing: "/" gives
    // "/MediaFiles", "/home/u" gives "/home/u/MediaFiles".
    QString root = largestLocalVolume();
    if (!root.endsWith(QLatin1Char('/')))
        root += QLatin1Char('/');
    return root + QLatin1String("MediaFiles");
}

quint16 ApplicationSettings::port() const
{
    // Only the low 16 bits are kept: 70000 reads as 4464. The default stands in for a missing key,
    // not for an unusable value.
    return quint16(settings->value(kPort, 6881).toUInt() & 0xffffu);
}

int ApplicationSettings::useWhat() const
{
    return settings->value(kUseWhat, 0).toInt();
}

void ApplicationSettings::setUseWhat(int useWhat)
{
    settings->setValue(kUseWhat, useWhat);
}

QString ApplicationSettings::domainName() const
{
    return settings->value(kDomainName).toString();
}

void ApplicationSettings::setDomainName(const QString &domainName)
{
    settings->setValue(kDomainName, domainName);
}

QString ApplicationSettings::httpAddress() const
{
    // A stored address wins over detection, even an empty one.
    if (settings->contains(kHttpAddress))
        return settings->value(kHttpAddress).toString();
    if (loopbackOnly())
        return QStringLiteral("127.0.0.1");
    // Debian maps the host name to 127.0.1.1, which no player can reach: prefer the
    // first routable IPv4 address of the name, then of the interfaces.
    const auto named = QHostInfo::fromName(QHostInfo::localHostName()).addresses();
    // fromName() blocks until the name is resolved, and nothing is cached here, so each call
    // without a stored address repeats the lookup.
    for (const QHostAddress &address : named) {
        if (usableIPv4(address))
            return address.toString();
    }
    const auto all = QNetworkInterface::allAddresses();
    for (const QHostAddress &address : all) {
        if (usableIPv4(address))
            return address.toString();
    }
    // Last resort when neither the name nor an interface has a usable address, for instance
    // without a network.
    return QStringLiteral("127.0.0.1");
}

void ApplicationSettings::setHttpAddress(const QString &address)
{
    settings->setValue(kHttpAddress, address);
}

quint16 ApplicationSettings::httpPort() const
{
    return quint16(settings->value(kHttpPort, 3200).toUInt() & 0xffffu);
}

void ApplicationSettings::setHttpPort(quint16 port)
{
    settings->setValue(kHttpPort, int(port));
}

int ApplicationSettings::httpHeaderTimeout() const
{
    return atLeast(settings->value(kHttpHeaderTimeout), 1, 30);
}

int ApplicationSettings::httpSendTimeout() const
{
    return atLeast(settings->value(kHttpSendTimeout), 1, 30);
}

bool ApplicationSettings::watchDirectories() const
{
    return settings->value(kWatchDirectories, true).toBool();
}

int ApplicationSettings::watchSettleSeconds() const
{
    return atLeast(settings->value(kWatchSettleSeconds), 1, 10);
}

int ApplicationSettings::watchPollSeconds() const
{
    return atLeast(settings->value(kWatchPollSeconds), 1, 60);
}

int ApplicationSettings::httpMaxConnections() const
{
    // 0 is a valid value here and also the default, so a negative or malformed entry reads the
    // same as an unset one.
    return atLeast(settings->value(kHttpMaxConnections), 0, 0);
}

int ApplicationSettings::httpMaxConnectionsPerAddress() const
{
    // Unlike the total above, 0 is not accepted here and gives 256.
    return atLeast(settings->value(kHttpMaxConnectionsPerAddress), 1, 256);
}

quint16 ApplicationSettings::adminPort() const
{
    bool ok = false;
    const uint port = settings->value(kAdminPort, 3201).toUInt(&ok);
    // Out of range falls back instead of wrapping as in httpPort(): 70000 gives 3201. 0 is passed
    // on as 0.
    return ok && port <= 0xffffu ? quint16(port) : quint16(3201);
}

QString ApplicationSettings::adminAddress() const
{
    const QString address = settings->value(kAdminAddress).toString().trimmed();
    // A key that is present but blank counts as unset, so the address stays on loopback unless one
    // is named.
    return address.isEmpty() ? QStringLiteral("127.0.0.1") : address;
}

QStringList ApplicationSettings::adminHosts() const
{
    QStringList hosts = listOf(settings->value(kAdminHosts));
    // Lower-cased because host names do not depend on case; a caller has to compare with a
    // lower-case name.
    for (QString &host : hosts)
        host = host.toLower();
    return hosts;
}

QString ApplicationSettings::linkBase() const
{
    // Trimmed on reading as well as on writing, since the file may be edited by hand. The text is
    // not checked here; httpLinkBase() parses it and uses the host and port when it is not valid.
    return settings->value(kLinkBase).toString().trimmed();
}

void ApplicationSettings::setLinkBase(const QString &base)
{
    settings->setValue(kLinkBase, base.trimmed());
}

QStringList ApplicationSettings::webSeeds() const
{
    // "self" is returned as written; webSeedBases() replaces it with the base of the http links.
    return listOf(settings->value(kWebSeeds));
}

void ApplicationSettings::setWebSeeds(const QStringList &bases)
{
    settings->setValue(kWebSeeds, bases);
}

QStringList ApplicationSettings::httpCorsOrigins() const
{
    return listOf(settings->value(kHttpCorsOrigins));
}

int ApplicationSettings::httpDrainSeconds() const
{
    // Here 0 is accepted as a value of its own; negative or malformed entries give 5.
    return atLeast(settings->value(kHttpDrainSeconds), 0, 5);
}

QByteArray ApplicationSettings::xmlCache() const
{
    const QByteArray stored = settings->value(kXmlCache).toByteArray();
    if (stored.isEmpty())
        return QByteArray();
    // qUncompress answers a damaged value with an empty array.
    return qUncompress(stored);
}

void ApplicationSettings::setXmlCache(const QByteArray &data)
{
    // Level -1 is zlib's default compression. qCompress() puts the uncompressed length in front of
    // the data, which qUncompress() needs, so the two must stay a pair.
    settings->setValue(kXmlCache, qCompress(data, -1));
}

QString ApplicationSettings::configUrl() const
{
    return settings->value(kConfigUrl).toString();
}

int ApplicationSettings::exportLinksType() const
{
    // The number is not checked against LinkForm. One outside 0 to 2, cast to the enum, makes
    // linkOf() return an empty link.
    return settings->value(kExportLinksType, 0).toInt();
}

void ApplicationSettings::setExportLinksType(int type)
{
    settings->setValue(kExportLinksType, type);
}

bool ApplicationSettings::useTimeRange() const
{
    return settings->value(kUseTimeRange, false).toBool();
}

void ApplicationSettings::setUseTimeRange(bool use)
{
    settings->setValue(kUseTimeRange, use);
}

QStringList ApplicationSettings::timeRange() const
{
    return settings->value(kTimeRange).toStringList();
}

void ApplicationSettings::setTimeRange(const QStringList &range)
{
    settings->setValue(kTimeRange, range);
}

int ApplicationSettings::singleFileUploadLimit() const
{
    return settings->value(kUploadLimit, 0).toInt();
}

void ApplicationSettings::setSingleFileUploadLimit(int limit)
{
    settings->setValue(kUploadLimit, limit);
}

int ApplicationSettings::singleFileConnectionsLimit() const
{
    // The 20 applies while the key is absent; a stored 0 is returned as 0.
    return settings->value(kConnectionsLimit, 20).toInt();
}

void ApplicationSettings::setSingleFileConnectionsLimit(int limit)
{
    settings->setValue(kConnectionsLimit, limit);
}

int ApplicationSettings::singleFileSourceLimit() const
{
    return settings->value(kSourceLimit, 25).toInt();
}

void ApplicationSettings::setSingleFileSourceLimit(int limit)
{
    settings->setValue(kSourceLimit, limit);
}

QString ApplicationSettings::metadataDir() const
{
    const QString dir = applicationDir() + QLatin1String("/metadata");
    // mkpath() also succeeds when the directory exists, so it can run on each call and the
    // directory appears on first use.
    QDir().mkpath(dir);
    return dir;
}

bool ApplicationSettings::loopbackOnly() const
{
    // The leading "::" picks the free function; without it the method would call itself without
    // end.
    return ::loopbackOnly();
}

void ApplicationSettings::sync()
{
    settings->sync();
    // sync() returns nothing, so the outcome has to be read from status() afterwards.
    if (settings->status() != QSettings::NoError)
        qWarning() << "Could not write" << settings->fileName();
}
