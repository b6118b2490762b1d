#pragma once

#include <QString>
#include <QStringList>

// The application directory: config.ini, metadata/, torrents/, translations and plugins
// all live below it. Chosen, in order, by setApplicationDirOverride (the --home option),
// the VEXO_HOME environment variable, the executable's directory when it is writable and
// not an installed copy, and otherwise the user's data directory. An installed copy never
// writes beside its binary, not even when run by a user who could (root and /usr/bin).
QString applicationDir();

// Creates the application directory when it is missing (with its parents), open to the user
// alone (mode 0700): it holds the admin token, the engine's state and the log. A directory
// that exists is left as the operator made it. False, with the reason in error, when it is
// missing and cannot be made.
bool makeApplicationDir(QString *error);

// The files an installation ships beside the binary's prefix (translations, the default
// config.ini): "<prefix>/share/vexo-source-server" seen from "<prefix>/bin". Empty when the
// program runs from its build tree, which has no such directory.
QString installedDataDir();

// Where a shipped file is looked for, in order: the application directory, so that an update
// or the operator can replace it, then the installed data directory when there is one.
QStringList shippedFileDirs();

// Set by the command line before anything reads the directory; an empty text clears it.
void setApplicationDirOverride(const QString &dir);

// True when VEXO_NETWORK=loopback: listeners bind to 127.0.0.1 and DHT, local peer
// discovery, UPnP, NAT-PMP and non-loopback trackers stay off. Tests, benchmarks and CI
// always set it.
bool loopbackOnly();
