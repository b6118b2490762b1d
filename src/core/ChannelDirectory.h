#pragma once

#include <QString>

#include <optional>
#include <sys/types.h>

// The directory that holds the single-instance lock and socket, which must be this user's
// alone: whoever can write into it can take the instance, answer the user's commands and
// read them. It is "<id>" in XDG_RUNTIME_DIR when that is a directory of this user's, else
// "<id>-<uid>" in the temporary directory (shared with other users, hence the checks).
// Made with mode 0700 when missing; one that exists is used only when it is a real
// directory, not a link, that belongs to this user and that no other user may enter.
class ChannelDirectory
{
public:
    explicit ChannelDirectory(const QString &id);

    QString path() const { return dirPath; }

    // Makes the directory when missing and checks it. False when it must not be used, with
    // an operator's explanation in error().
    bool prepare();
    // Checks a socket file in the directory before connecting to it: false when it exists
    // and belongs to another user or others may write to it. A missing one is fine.
    bool checkSocket(const QString &socketPath);
    QString error() const { return errorText; }

    // The user id of the process at the other end of a connected local socket.
    static std::optional<uid_t> peerUid(qintptr descriptor);

private:
    QString dirPath;
    QString errorText;
};
