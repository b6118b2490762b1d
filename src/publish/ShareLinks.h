#pragma once

#include <QString>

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

// "http://<host:port>/<hash>/<name>": the built-in HTTP server serves the movie there (it
// routes on the hash and decodes the path).
QString httpLink(const QString &hostAndPort, const QString &hash, const QString &name);

// "magnet:?xt=urn:btih:<hash>&dn=<name>", without trackers or other parameters. The name
// is encoded as a query value: besides what a path encodes, "&", "=", "+" and ";" too, so
// that it can never add a parameter (a tracker, say) or read as a space.
QString magnetLink(const QString &hash, const QString &name);

// "vexo://<hash>|<name>", the name encoded as in an http link.
QString vexoLink(const QString &hash, const QString &name);

// The export forms, as stored in the "exportLinksType" setting.
enum class LinkForm { Http = 0, Magnet = 1, Vexo = 2 };

// The link of one form; empty for a form value outside the three.
QString linkOf(int form, const QString &hostAndPort, const QString &hash, const QString &name);

// "<host>:<port>" of HTTP links from the settings: the domain name when "useWhat" is not 0,
// otherwise the HTTP address; the HTTP server's port in decimal.
QString linkHostAndPort(const ApplicationSettings &settings);
