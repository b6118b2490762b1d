#pragma once

// Where a torrent is in its life, in the engine's own terms: what the transfer page and the
// dashboard's transfer list tell of it. Unknown for a state the engine does not name.
enum class TorrentState {
    QueuedForChecking,
    Checking,
    DownloadingMetadata,
    Downloading,
    Finished,
    Seeding,
    Allocating,
    CheckingResumeData,
    Unknown
};

// The word the JSON API gives a torrent in this state ("checking", "downloading",
// "finished", "seeding", "allocating", "paused", "unknown").
const char *torrentStateWord(TorrentState state, bool paused);
// The state as the transfer page shows it, untranslated (translated in the context
// "TableModel"); null for a state the page does not name.
const char *torrentStateText(TorrentState state, bool paused);
