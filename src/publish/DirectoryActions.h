#pragma once

#include "publish/ShareLinks.h"

#include <QString>

class Publisher;

// What an operator's directory action did, in a sentence for them; `done` is false when
// the action was refused and the sentence says why. Paths in it are as given: a front end
// that prints them to a terminal makes them printable.
struct DirectoryActionReport
{
    bool done = false;
    QString text;
};

// The operator's actions on the published directories, checked and reported the same way
// wherever they come from: the window's pages and menus, the command line of another copy
// and the admin API.
class DirectoryActions
{
public:
    // The publisher must outlive the actions.
    explicit DirectoryActions(Publisher &publisher) : publisher(publisher) {}

    DirectoryActionReport publish(const QString &dir);
    // A directory gone from the disk is left as it is: a rescan would empty its list.
    DirectoryActionReport rescan(const QString &dir);
    DirectoryActionReport remove(const QString &dir);
    // The links of one published directory or, with an empty dir, of all of them.
    DirectoryActionReport exportLinks(LinkForm form, const QString &dir);

    // Why a path that arrives from elsewhere is refused: a relative one means something only
    // to whoever sent it. Empty for an absolute path.
    static QString relativePathRefusal(const QString &dir);

private:
    // "Not published: <dir>" for a directory that is not; empty for one that is.
    QString unpublishedRefusal(const QString &dir) const;

    Publisher &publisher;
};
