#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <sys/types.h>

// A directory that is written into without ever leaving it. Every path component below the
// root is opened relative to its parent and without following symbolic links, so neither a
// link already present in the tree nor one planted while we work can redirect a write to a
// place outside. Paths are given as lists of plain names ("..", "." and names holding "/"
// are refused).
class ConfinedDirectory
{
public:
    // Opens the root itself; the root may be reached through links, it is trusted.
    explicit ConfinedDirectory(const QString &root);
    ~ConfinedDirectory();
    ConfinedDirectory(const ConfinedDirectory &) = delete;
    ConfinedDirectory &operator=(const ConfinedDirectory &) = delete;

    bool isOpen() const { return rootFd >= 0; }

    // Creates the directory and any missing parents below the root. Fails when a component
    // exists as anything but a real directory.
    bool makePath(const QStringList &components);

    // Pulls the content from read (bytes placed in the buffer, 0 at the end, negative on
    // error) into a regular file at components, whose parent must exist. The data goes to a
    // temporary name beside the target, which is replaced only once everything was written:
    // an existing link, hard link or running program at the target is never written through.
    // mode is subject to the process umask.
    using Reader = std::function<qint64(char *buffer, qint64 size)>;
    bool writeFile(const QStringList &components, mode_t mode, const Reader &read);

    static bool isPlainName(const QString &component);

private:
    // A new descriptor of the directory at components (the root for an empty list), or -1.
    int openDirectory(const QStringList &components, bool create) const;

    QString rootPath;
    int rootFd = -1;
};
