#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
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
    // exists as anything but a real directory. Each directory it made is appended to
    // created, when given, parents first.
    bool makePath(const QStringList &components, QList<QStringList> *created = nullptr);
    // Removes the directory at components when it is empty.
    bool removeEmptyDirectory(const QStringList &components);

    // A file written under a temporary name beside its target, not yet in place.
    struct StagedFile
    {
        QStringList components;
        QByteArray temporary;
    };
    // Pulls the content from read (bytes placed in the buffer, 0 at the end, negative on
    // error) into a new file beside the target at components, whose parent must exist.
    // Nothing is left behind when it fails. mode is subject to the process umask.
    using Reader = std::function<qint64(char *buffer, qint64 size)>;
    std::optional<StagedFile> stageFile(const QStringList &components, mode_t mode,
                                        const Reader &read);
    // Puts a staged file in place of its target in one step: an existing link, hard link or
    // running program at the target is replaced, never written through.
    bool commit(const StagedFile &file);
    // Removes a staged file that will not be put in place.
    void discard(const StagedFile &file);

    static bool isPlainName(const QString &component);

private:
    // A new descriptor of the directory at components (the root for an empty list), or -1.
    // Directories it made are appended to created, when given.
    int openDirectory(const QStringList &components, bool create,
                      QList<QStringList> *created = nullptr) const;

    QString rootPath;
    int rootFd = -1;
};
