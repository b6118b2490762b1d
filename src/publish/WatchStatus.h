#pragma once

#include <QDateTime>
#include <QString>

// How a published directory follows its disk, as the publisher knows it now.
struct WatchStatus
{
    enum class Mode {
        // "watchDirectories" is off: only the operator's rescans change the list.
        Off,
        // inotify sees every change.
        Watching,
        // A stat-only scan every pollSeconds: inotify cannot see all of it.
        Polling,
        // Gone from the disk as a whole; its movies wait for it to come back.
        Unavailable,
    };

    Mode mode = Mode::Off;
    int pollSeconds = 0;
    // Files being written and a rescan waiting.
    int changesWaiting = 0;
    // Invalid before the first comparison with the disk.
    QDateTime lastCompared;

    // The mode in the words of the status, the API and the metrics, the same in every
    // language: "watching", "polling every 60 s", "unavailable" or "off".
    QString modeText() const
    {
        switch (mode) {
        case Mode::Watching:
            return QStringLiteral("watching");
        case Mode::Polling:
            return QStringLiteral("polling every %1 s").arg(pollSeconds);
        case Mode::Unavailable:
            return QStringLiteral("unavailable");
        case Mode::Off:
            break;
        }
        return QStringLiteral("off");
    }
};
