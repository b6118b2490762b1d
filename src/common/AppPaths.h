#pragma once

#include <QString>

// The application directory: config.ini, metadata/, torrents/, translations and plugins
// all live below it. Chosen, in order, by setApplicationDirOverride (the --home option),
// the VEXO_HOME environment variable, the executable's directory when it is writable, and
// otherwise the user's data directory (a read-only installation).
QString applicationDir();

// Set by the command line before anything reads the directory; an empty text clears it.
void setApplicationDirOverride(const QString &dir);

// True when VEXO_NETWORK=loopback: listeners bind to 127.0.0.1 and DHT, local peer
// discovery, UPnP, NAT-PMP and non-loopback trackers stay off. Tests, benchmarks and CI
// always set it.
bool loopbackOnly();
