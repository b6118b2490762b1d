#pragma once

#include <QtGlobal>

// The soft limit on open files (descriptors) of this process; 0 when it cannot be read.
quint64 openFileLimit();

// Raises the soft limit on open files to the hard limit (or to the kernel's ceiling when
// the hard limit is unlimited). Every client of the HTTP server, every peer of the torrent
// engine and every file it seeds takes a descriptor, and the 1,024 a process gets by
// default run out under load. Returns the soft limit in force afterwards; a limit that
// cannot be raised stays as it is.
quint64 raiseOpenFileLimit();
