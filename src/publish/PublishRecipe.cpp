/*
 * Fills a recipe with the values given by the caller and the shared creator text, and leaves web
 * seed URLs to a callback that is set only when there are bases.
 */
#include "publish/PublishRecipe.h"

#include "publish/ShareLinks.h"
#include "publish/TorrentCreatorThread.h"

TorrentRecipe publishRecipe(const QStringList &trackers, const QStringList &urlSeeds,
                            const QStringList &bases, const QString &comment, bool isPrivate)
{
    TorrentRecipe recipe;
    recipe.trackers = trackers;
    recipe.urlSeeds = urlSeeds;
    recipe.creator = TorrentCreatorThread::creatorText();
    recipe.comment = comment;
    recipe.isPrivate = isPrivate;
    // Each base names the movie by the info-hash, known only once every piece is hashed.
    if (!bases.isEmpty()) {
        // Captures the list by value, since the callback runs after this function has returned;
        // two bases give two URLs, in the order of the bases.
        recipe.webSeedList = [bases](const QString &hex, const QString &name) {
            QStringList urls;
            for (const QString &base : bases)
                urls.append(webSeedUrl(base, hex, name));
            return urls;
        };
    }
    return recipe;
}
