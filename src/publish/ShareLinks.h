#pragma once

#include <QString>

class ApplicationSettings;

// The three forms of a share link. Every placeholder is filled with plain text: no
// percent-encoding, no escaping. Players of the service parse exactly these forms, so a
// name with spaces or non-ASCII letters goes into the link unchanged and the hash stays
// upper case.

// "http://<host:port>/<hash>/<name>": the built-in HTTP server serves the movie there.
QString httpLink(const QString &hostAndPort, const QString &hash, const QString &name);

// "magnet:?xt=urn:btih:<hash>&dn=<name>", without trackers or other parameters.
QString magnetLink(const QString &hash, const QString &name);

// "vexo://<hash>|<name>".
QString vexoLink(const QString &hash, const QString &name);

// The export forms, as stored in the "exportLinksType" setting.
enum class LinkForm { Http = 0, Magnet = 1, Vexo = 2 };

// The link of one form; empty for a form value outside the three.
QString linkOf(int form, const QString &hostAndPort, const QString &hash, const QString &name);

// "<host>:<port>" of HTTP links from the settings: the domain name when "useWhat" is not 0,
// otherwise the HTTP address; the HTTP server's port in decimal.
QString linkHostAndPort(const ApplicationSettings &settings);
