#include "settings/ApplicationSettings.h"
#include "torrent/TorrentManager.h"

#include <memory>

// The program's one engine, built from the settings store on first use.

namespace {
std::unique_ptr<TorrentManager> engine;
}

TorrentManager *TorrentManager::instance()
{
    if (!engine) {
        const ApplicationSettings *settings = ApplicationSettings::instance();
        engine = std::make_unique<TorrentManager>(settings->downloadDir(), settings->movieExts());
    }
    return engine.get();
}

void TorrentManager::destroyInstance()
{
    engine.reset();
}
