#pragma once

#include "common/FileVersion.h"

#include <QByteArray>
#include <QString>

// Opening a file that must lie inside a directory, whatever links were planted in that
// directory: every component below the root is opened relative to the one before and
// without following a symbolic link, so a link in place of the file or of any directory
// on the way fails the open instead of leading out. The root itself is trusted and may be
// reached through links. Paths are absolute, in the file system's encoding, with "/"
// separators.

// A new descriptor of `path`, opened with `flags` (O_NOFOLLOW and O_CLOEXEC are added);
// -1 with errno set when it cannot be opened, when a component is a link (ELOOP or
// ENOTDIR) or when the path does not lie below root (EXDEV). With an empty root only the
// last component is opened without following a link.
int openBeneath(const QByteArray &encodedRoot, const QByteArray &encodedPath, int flags);

// The version of the regular file at `path` below `root` as openBeneath finds it; invalid
// when it cannot be opened that way or is not a regular file.
FileVersion versionBeneath(const QString &root, const QString &path);
