#pragma once

#include <QFlags>

// What removing a torrent takes with it besides the torrent itself and its two files in the
// metadata directory.
enum class RemoveFlag {
    // The downloaded files go too; without it the data stays on disk.
    DeleteFiles = 0x1,
};
Q_DECLARE_FLAGS(RemoveFlags, RemoveFlag)
Q_DECLARE_OPERATORS_FOR_FLAGS(RemoveFlags)
