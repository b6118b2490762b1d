#pragma once

#include "http/OpenFile.h"

#include <QByteArray>
#include <QHash>
#include <QString>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <memory>
#include <vector>

// The movies the server reads, by path, so that requests for a movie that was read a
// moment ago share its descriptor instead of opening, examining and closing the file each
// time; short ranges make that most of the work of a request. A file is shared only while
// its path still names exactly the version that was opened (same file, size and
// modification time); otherwise it is opened anew and the responses that hold the old one
// finish with it. Besides the responses that read it, the table holds a file open for
// keepOpen after its last request, and at most keptFiles of them, so that a file deleted
// or replaced on disk releases its space shortly after its last reader. Used on the
// thread of one of the server's I/O loops only, each loop having a table of its own; it
// must be held by a shared pointer.
class OpenFileTable : public std::enable_shared_from_this<OpenFileTable>
{
public:
    static constexpr std::chrono::seconds keepOpen{1};
    static constexpr std::size_t keptFiles = 8;

    explicit OpenFileTable(boost::asio::io_context &ioContext);
    OpenFileTable(const OpenFileTable &) = delete;
    OpenFileTable &operator=(const OpenFileTable &) = delete;
    ~OpenFileTable();

    enum Freshness {
        // The file as the table last saw it, when it has it: the caller checks the path
        // after reading and opens it again as it is now when it changed.
        AsLastSeen,
        // The file the path names now.
        AsItIsNow,
    };

    // The open file for the path (in the file system's encoding), opened below root when
    // one is given (see OpenFile::open); null, with the system's text in error, when it
    // cannot be opened.
    std::shared_ptr<const OpenFile> open(const QByteArray &encodedPath,
                                         const QByteArray &encodedRoot, Freshness freshness,
                                         QString &error);

private:
    using Clock = std::chrono::steady_clock;

    struct Kept
    {
        std::shared_ptr<const OpenFile> file;
        Clock::time_point lastUse;
    };

    void keep(const std::shared_ptr<const OpenFile> &file);
    void release(const OpenFile *file);
    void releaseUnused();
    void scheduleRelease();
    void forgetClosed();

    QHash<QByteArray, std::weak_ptr<const OpenFile>> files;
    // Closed files are forgotten once the table has grown to this size.
    qsizetype sweepAt = 64;
    std::vector<Kept> kept;
    boost::asio::steady_timer releaseTimer;
    bool releasePending = false;
};
