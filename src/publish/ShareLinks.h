#pragma once

#include <QString>
#include <QStringList>

class ApplicationSettings;

// The three forms of a share link. Every placeholder is filled with plain text: no
// percent-encoding, no escaping. Players of the service parse exactly these forms, so a
// name with spaces or non-ASCII letters goes into the link unchanged and the hash stays
// upper case.

// "<base>/<hash>/<name>", the base being httpLinkBase(): the movie is served there.
QString httpLink(const QString &base, const QString &hash, const QString &name);

// "magnet:?xt=urn:btih:<hash>&dn=<name>", without trackers or other parameters.
QString magnetLink(const QString &hash, const QString &name);

// "vexo://<hash>|<name>".
QString vexoLink(const QString &hash, const QString &name);

// The export forms, as stored in the "exportLinksType" setting.
enum class LinkForm { Http = 0, Magnet = 1, Vexo = 2 };

// Where the links of this server point: the base of http links, and the web seeds a magnet
// link names (none unless the "webSeeds" setting lists some).
struct LinkTargets
{
    QString httpBase;
    QStringList webSeedBases;
};

// The link of one form; empty for a form value outside the three. A magnet link carries
// the web seeds of targets (magnetWebSeedParameters).
QString linkOf(int form, const LinkTargets &targets, const QString &hash, const QString &name);
// The link of one form for a server reached at "<host>:<port>", without web seeds.
QString linkOf(int form, const QString &hostAndPort, const QString &hash, const QString &name);

// "<host>:<port>" of HTTP links from the settings: the domain name when "useWhat" is not 0,
// otherwise the HTTP address; the HTTP server's port in decimal.
QString linkHostAndPort(const ApplicationSettings &settings);

// The base of http links: the "linkBase" setting when it holds a valid base URL (a public
// address in front of one or several servers), otherwise "http://<host>:<port>".
QString httpLinkBase(const ApplicationSettings &settings);

// The bases of the "webSeeds" setting, "self" read as httpLinkBase(), in the order given,
// each once; entries that are no valid base URL are left out.
QStringList webSeedBases(const ApplicationSettings &settings);

LinkTargets linkTargets(const ApplicationSettings &settings);

// Where a web seed under base serves a movie: "<base>/<hash>/<name>", the name
// percent-encoded as one path segment so that the URL stays one request line.
QString webSeedUrl(const QString &base, const QString &hash, const QString &name);

// What a magnet link adds for its web seeds: "&ws=<web seed URL>" for each base and
// "&xs=<first base>/<hash>/TORRENT", each value percent-encoded as a query value; empty
// without bases.
QString magnetWebSeedParameters(const QStringList &bases, const QString &hash, const QString &name);
