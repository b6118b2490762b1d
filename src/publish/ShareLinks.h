#pragma once

#include <QString>
#include <QStringList>

#include <optional>

class ApplicationSettings;

// The three forms of a share link. The hash stays upper case. A name goes into a link
// percent-encoded (its UTF-8 bytes), so that whatever a file is called, the link stays one
// line of printable ASCII that says only what the program means it to: no character of a
// name can end the path, start a query or fragment, or add a parameter. A name of letters,
// digits and the usual punctuation of file names ("-", "_", ".", "(", ")", "&", "+", ...)
// needs no encoding and reads exactly as it always did.

// The name as it goes into the path of an http link and into a vexo link: everything but
// the characters RFC 3986 allows in a path segment is encoded (space, "%", "?", "#",
// brackets, quotes, control characters, non-ASCII).
QString encodedLinkPath(const QString &name);

// "<base>/<hash>/<name>", the base being httpLinkBase() ("http://<host:port>" unless a
// public base is set): the movie is served there (the built-in HTTP server routes on the
// hash and decodes the path).
QString httpLink(const QString &base, const QString &hash, const QString &name);

// "magnet:?xt=urn:btih:<hash>&dn=<name>", without trackers or other parameters. The name
// is encoded as a query value: besides what a path encodes, "&", "=", "+" and ";" too, so
// that it can never add a parameter (a tracker, say) or read as a space.
QString magnetLink(const QString &hash, const QString &name);

// "vexo://<hash>|<name>", the name encoded as in an http link.
QString vexoLink(const QString &hash, const QString &name);

// The export forms, as stored in the "exportLinksType" setting.
enum class LinkForm { Http = 0, Magnet = 1, Vexo = 2 };

// The forms as the command line and the admin API name them ("http", "magnet", "vexo"), in
// the order of their values.
QStringList linkFormNames();
// The form of a name of linkFormNames() (exactly, in lower case); none for any other text.
std::optional<LinkForm> linkFormNamed(const QString &name);
// The name of a form; empty for a value outside the three.
QString linkFormName(LinkForm form);

// Where the links of this server point: the base of http links, and the web seeds a magnet
// link names (none unless the "webSeeds" setting lists some).
struct LinkTargets
{
    QString httpBase;
    QStringList webSeedBases;
};

// The link of one form; empty for a form value outside the three. A magnet link carries
// the web seeds of targets (magnetWebSeedParameters).
QString linkOf(LinkForm form, const LinkTargets &targets, const QString &hash, const QString &name);
// The link of one form for a server reached at "<host>:<port>", without web seeds.
QString linkOf(LinkForm form, const QString &hostAndPort, const QString &hash, const QString &name);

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
