#pragma once

#include "http/AbstractHttpFile.h"
#include "http/FileReader.h"

class HttpResponseHeader;
class OpenFileTable;
class PublishedMovie;
class SentByteCounter;

// Streams a movie file: the whole file (200) or the byte range that Range asked for (206),
// in chunks of at most bodyChunkSize bytes; 416 for a range that starts past the end; the
// fixed 404 when there is no file (the torrent is unknown) or it cannot be opened. The
// first chunk travels together with the response header. A body longer than one chunk is
// sent by the system straight from its cache, in pieces of at most pieceSize bytes, all
// but its last lastPieceSize bytes, which are copied as a chunk.
//
// The movie is read from disk when the request arrives, and only when the file found is
// the very one that was hashed (same device, inode, size and modification time) and lies
// inside its published directory, reached through no symbolic link. Should the file be
// replaced, deleted, truncated or rewritten while it is being sent, the response ends
// early (the client gets fewer bytes than announced, never bytes of another version); the
// next request gets 404 until the movie is hashed again.
class HttpTorrentFile : public AbstractHttpFile
{
public:
    // One chunk of this size at most is in memory per connection. Half a megabyte keeps
    // the per-chunk cost (a read, a check, a write) small next to the copying.
    static constexpr qint64 bodyChunkSize = 512 * 1024;
    // Pieces are handed to the socket by reference, and pages the socket still holds would
    // show a rewrite to the client. So the file is checked before every piece (which checks
    // the one before it, too), and the answer's last bytes are a copy read after the last
    // piece and checked after the read: a file that changes while it is sent never
    // completes the answer, which ends short instead. The copy and a check per piece cost
    // little next to a megabyte that is not copied.
    static constexpr qint64 pieceSize = 1024 * 1024;
    static constexpr qint64 lastPieceSize = 64 * 1024;
    // After the client left part of a chunk untaken, chunks start again from what it took,
    // no smaller than this, and double with every chunk it takes whole.
    static constexpr qint64 minimumChunkSize = 64 * 1024;

    // movie is the one registered for the torrent the request names, null when none is; it
    // is served only while it is the file that was hashed. Body bytes are added to sent
    // once the chunk that holds them has been written; it must outlive the responder. With
    // a table, the movie is shared with the other responses reading it unchanged.
    HttpTorrentFile(const HttpRequest &request, std::shared_ptr<const PublishedMovie> movie,
                    SentByteCounter &sent, OpenFileTable *openFiles = nullptr);
    ~HttpTorrentFile() override;

    void readData(QByteArray &out) override;
    // The bytes are read from the file again for the next chunk.
    qint64 takeBack(qint64 bytes) override;
    FilePiece nextPiece() override;
    void pieceSent(qint64 bytes) override;
    bool piecesFollow() const override;

private:
    // Writes the response header and the first chunk of the body into out.
    void startResponse(QByteArray &out);
    // Writes the response header into out and chooses the bytes the body will carry.
    void writeResponseHeader(QByteArray &out);
    // Whether the body chosen is long enough to go in pieces.
    bool sendsInPieces() const;
    void appendWithFirstChunkRoom(const HttpResponseHeader &response, QByteArray &out) const;
    // Appends the next chunk of the body to out.
    void readChunk(QByteArray &out);
    void countLastChunk();

    qint64 offset1 = -1;
    qint64 offset2 = -1;
    qint64 remaining = -1;
    // Where the next chunk starts in the file.
    qint64 position = 0;
    // Body bytes of the chunk given last, counted as sent once the next one is asked for.
    qint64 lastChunk = 0;
    qint64 chunkSize = bodyChunkSize;
    bool growChunks = true;
    // The body goes in pieces sent from the file, then its last bytes as a chunk.
    bool inPieces = false;
    FileReader file;
    SentByteCounter &sent;
};
