/*
 * Holds one settings store and one engine per process in function-local statics, built on demand
 * and dropped by the reset functions. References handed out earlier dangle after a reset.
 */
#include "TestServices.h"

#include "settings/ApplicationSettings.h"
#include "torrent/TorrentManager.h"

#include <memory>

namespace vexo::test {

namespace {

std::unique_ptr<ApplicationSettings> &settingsSlot()
{
    static std::unique_ptr<ApplicationSettings> store;
    return store;
}

std::unique_ptr<TorrentManager> &engineSlot()
{
    static std::unique_ptr<TorrentManager> engine;
    return engine;
}

} // namespace

ApplicationSettings &settings()
{
    auto &store = settingsSlot();
    if (!store)
        store = std::make_unique<ApplicationSettings>();
    return *store;
}

void resetSettings()
{
    settingsSlot().reset();
}

TorrentManager &engine()
{
    auto &engine = engineSlot();
    // Directory and extensions are passed on once, when the engine is built; to pass on settings
    // changed later, call resetEngine() first.
    if (!engine)
        engine = std::make_unique<TorrentManager>(settings().downloadDir(), settings().movieExts());
    return *engine;
}

void resetEngine()
{
    engineSlot().reset();
}

} // namespace vexo::test
