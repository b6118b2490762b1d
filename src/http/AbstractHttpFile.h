#pragma once

#include <QByteArray>
#include <QString>

class HttpRequest;

// A responder: produces the bytes of one HTTP response, one chunk at a time. The
// connection calls readData right after construction and again each time the previous
// chunk has been written completely, until readData gives an empty chunk; then it closes.
// Before each later chunk it asks for a piece of a file the system can send by itself
// (nextPiece); while there is one, it sends that instead and asks again.
class AbstractHttpFile
{
public:
    // Bytes of an open file that follow what the responder gave so far.
    struct FilePiece
    {
        int descriptor = -1;
        qint64 offset = 0;
        qint64 size = 0;
    };

    enum State {
        StateInitial = 0,        // nothing produced yet
        StateHeaderSent = 2,     // the response header was produced; body chunks follow
        StateSourceDry = 4,      // the file gave no more bytes although some remain
        StateContentReplied = 5, // the whole response has been produced
        StateHttpReplied = 6,    // the empty chunk was returned; the file is closed
    };

    explicit AbstractHttpFile(const HttpRequest &request);
    AbstractHttpFile(const AbstractHttpFile &) = delete;
    AbstractHttpFile &operator=(const AbstractHttpFile &) = delete;
    virtual ~AbstractHttpFile();

    // Replaces out with the next bytes to send; an empty out ends the response.
    virtual void readData(QByteArray &out) = 0;
    // Whether the chunk readData gave last holds the response's final bytes: the next call
    // ends the response.
    bool isComplete() const { return state >= StateContentReplied; }

    // The client does not take the last bytes of the chunk readData gave last, and the
    // connection would rather not hold them: the responder takes back up to bytes of them
    // (from the chunk's end) that it can produce again, to give them in a later chunk.
    // Returns how many it took back; none by default.
    virtual qint64 takeBack(qint64 bytes);

    // The piece of a file to send next, if the answer goes on with one; none (size 0) by
    // default, and then readData gives the next chunk.
    virtual FilePiece nextPiece();
    // bytes of the piece nextPiece gave were handed to the system.
    virtual void pieceSent(qint64 bytes);
    // Whether the first chunk is followed at once by pieces: it then waits to travel
    // with them.
    virtual bool piecesFollow() const;

    // The fixed answer for a torrent that is not registered or whose file cannot be opened.
    QByteArray http404NotFound() const;

protected:
    // The header of a fixed answer (status line, fields and the empty line) for a HEAD
    // request, the whole answer otherwise.
    QByteArray fixedAnswer(const QByteArray &answer) const;

    // The path of the request line as sent, for the log.
    QString requestPath;
    // A HEAD request: the answer has the status line and header fields of a GET, and no
    // body.
    const bool headOnly;
    int state = StateInitial;
};
