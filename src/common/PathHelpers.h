#pragma once

#include <QString>
#include <QStringView>

// A path cut at its last separator (any character of separators): the directory that holds
// the last element, and that element's name, the text after the separator. A name in the
// root keeps the root as its directory ("/a" is "a" in "/"). Without a separator the whole
// path is the name and the directory is null.
struct PathSplit
{
    QString dir;
    QString name;
};
PathSplit splitPath(const QString &path, QStringView separators = u"/");

// File name of a path: the text after the last native separator, once "/" has become the
// native separator; empty when the path has no separator.
QString fileNameOf(const QString &path);

// Directory part of a path: the text before the last native separator (the root for a name
// in the root); empty when there is none.
QString dirOf(const QString &path);

// Suffix of a name: the text after the last "."; empty when there is none.
QString suffixOf(const QString &name);

// The canonical form of the directory a path names: absolute (a relative path is taken
// from this process's working directory), symbolic links, "." and ".." resolved, no
// doubled or trailing separator. Empty when the path names no existing directory.
QString canonicalDirectory(const QString &path);

// The path made absolute against this process's working directory and cleaned ("." and
// ".." resolved lexically, no doubled or trailing separator) without asking the disk: the
// form a path that no longer exists is compared in.
QString cleanAbsolutePath(const QString &path);
