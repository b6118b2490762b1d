#pragma once

#include "torrent/TorrentMaker.h"

#include <QString>
#include <QStringList>

// What every torrent this program publishes carries besides its files and pieces, whether
// its movie is hashed or it is made again from the pieces of an earlier torrent of the same
// bytes: the trackers (in order; an empty entry starts the next tier), the URL seeds as
// they are, the comment, the private flag, this program's creator text, and for each web
// seed base "<base>/<HASH>/<file name>" (webSeedUrl()) in the "url-list" beside the info
// dictionary, so that the info-hash is the same with or without them.
TorrentRecipe publishRecipe(const QStringList &trackers, const QStringList &urlSeeds,
                            const QStringList &bases, const QString &comment, bool isPrivate);
