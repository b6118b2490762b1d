#include "torrent/TorrentState.h"

#include <QtGlobal>

#include <iterator>

namespace {

struct StateNames
{
    TorrentState state;
    // For the API, which scripts read.
    const char *word;
    // For the window, translated.
    const char *text;
};

// One row per state, so that the page and the API cannot drift apart.
const StateNames kStates[] = {
    {TorrentState::QueuedForChecking, "checking", QT_TRANSLATE_NOOP("TableModel", "Checking (q)")},
    {TorrentState::Checking, "checking", QT_TRANSLATE_NOOP("TableModel", "Checking")},
    {TorrentState::DownloadingMetadata, "downloading",
     QT_TRANSLATE_NOOP("TableModel", "Download metadata")},
    {TorrentState::Downloading, "downloading", QT_TRANSLATE_NOOP("TableModel", "Downloading")},
    {TorrentState::Finished, "finished", QT_TRANSLATE_NOOP("TableModel", "Finished")},
    {TorrentState::Seeding, "seeding", QT_TRANSLATE_NOOP("TableModel", "Seeding")},
    {TorrentState::Allocating, "allocating", QT_TRANSLATE_NOOP("TableModel", "Allocating")},
    {TorrentState::CheckingResumeData, "checking", QT_TRANSLATE_NOOP("TableModel", "Checking (r)")},
};

const StateNames *namesOf(TorrentState state)
{
    for (const StateNames &names : kStates) {
        if (names.state == state)
            return &names;
    }
    return nullptr;
}

} // namespace

const char *torrentStateWord(TorrentState state, bool paused)
{
    if (paused)
        return "paused";
    const StateNames *names = namesOf(state);
    return names ? names->word : "unknown";
}

const char *torrentStateText(TorrentState state, bool paused)
{
    if (paused)
        return QT_TRANSLATE_NOOP("TableModel", "Paused");
    const StateNames *names = namesOf(state);
    return names ? names->text : nullptr;
}
